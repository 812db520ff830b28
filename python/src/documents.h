// The Python module's host side: one host with its plugin for the process, documents opened
// from paths or from memory, the reading operations, and a batch reader whose threads never
// touch Python.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/tq_host.h"

namespace billtally_py {

// A failure with the host's code and message.
struct Failure {
  TQErrorCode code = 0;
  std::string message;
};

// Thrown by the operations; the bindings turn it into billtally.Error.
struct FailureError {
  Failure failure;
};

// A document to read: a path (bytes as the file system names it) or the document itself,
// either borrowed (data, size: the caller keeps it alive) or owned.
struct Source {
  bool memory = false;
  std::string path;  // when !memory
  const char* data = nullptr;
  size_t size = 0;
  std::string owned;
  bool isOwned = false;
  const char* Data() const { return isOwned ? owned.data() : data; }
  size_t Size() const { return isOwned ? owned.size() : size; }
  // Copies borrowed bytes, for a source read after its caller has returned.
  void Own() {
    if (memory && !isOwned) {
      owned.assign(data, size);
      isOwned = true;
      data = nullptr;
    }
  }
};

struct HostOptions {
  std::string pluginFolder;  // "" : plugins/ beside the host library
  int logLevel = ITQLogger::kError;
  std::string logFile;
};

// The process's host with the invoice plugin loaded, made on first use.
class Host {
 public:
  // Options for the host made on first use; false when it is made already.
  static bool Configure(const HostOptions& options);
  static Host& Get();  // throws FailureError when no invoice plugin loads
  static bool Started();

  TQHost& host() { return host_; }
  ITQApiInvoice_Dev* Invoice() const { return invoice_; }
  // The invoice interface for the type of ctx's document (PDFs are type 3), as the command
  // picks it; the OFD one when there is none for it.
  ITQApiInvoice_Dev* InvoiceFor(ITQApiContext* ctx) const;

  // A context holding the opened document; throws FailureError.
  TQContext* Open(const Source& source);
  // Like Open, the failure returned instead of thrown (null context).
  TQContext* TryOpen(const Source& source, Failure& failure);
  void Close(TQContext*& ctx);

  // The document's "Invoices" array; null with failure set when it cannot be read. A document
  // read with some of its pages unreadable says so in *warning.
  TQSharedPtr<TQJson> ReadInvoices(const Source& source, const TQSharedPtr<TQJson>& params, Failure& failure,
                                   std::string* warning = nullptr);

 private:
  explicit Host(const HostOptions& options);
  HostOptions options_;
  TQHost host_;
  ITQApiInvoice_Dev* invoice_ = nullptr;
};

// RAII for an opened document.
class OpenedDocument {
 public:
  explicit OpenedDocument(const Source& source) : ctx_(Host::Get().Open(source)) {}
  ~OpenedDocument() { Host::Get().Close(ctx_); }
  OpenedDocument(const OpenedDocument&) = delete;
  OpenedDocument& operator=(const OpenedDocument&) = delete;
  TQContext* ctx() const { return ctx_; }

 private:
  TQContext* ctx_;
};

// The operations of the commands for one document. Each throws FailureError.
TQSharedPtr<TQJson> CheckDocument(const Source& source);  // {"IsInvoice", "Pages"}
TQSharedPtr<TQJson> InfoRecord(const Source& source);
std::string InvoiceXml(const Source& source);
TQSharedPtr<TQJson> MetaRecord(const Source& source);

// Reads documents on its own threads, in submission order: Submit adds one, Next waits for the
// oldest not yet taken. Threads start with the first Submit; the destructor stops them after
// the documents they are reading.
class BatchReader {
 public:
  BatchReader(int jobs, TQSharedPtr<TQJson> params);
  ~BatchReader();
  BatchReader(const BatchReader&) = delete;
  BatchReader& operator=(const BatchReader&) = delete;
  int Jobs() const { return jobs_; }
  void Submit(Source source);  // the source must own its bytes (Source::Own)
  size_t Pending();
  struct Result {
    TQSharedPtr<TQJson> invoices;  // null when failed
    Failure failure;
    std::string warning;  // read, but some pages could not be
    size_t worker = 0;    // the thread that read it
  };
  // The result of the oldest pending document; false when none is pending.
  bool Next(Result& result);
  // Hands a result's tree back to the thread that made it, to be freed there before its next
  // document: a free on another thread takes the lock of the maker's malloc arena, against the
  // maker allocating.
  void Recycle(Result& result);

 private:
  struct Slot {
    Source source;
    Result result;
    bool done = false;
  };
  void Work(size_t worker);
  int jobs_;
  TQSharedPtr<TQJson> params_;
  std::mutex mutex_;
  std::condition_variable workReady_, resultReady_;
  std::deque<std::unique_ptr<Slot>> slots_;  // pending, oldest first
  size_t base_ = 0;                          // sequence number of slots_.front()
  size_t nextToTake_ = 0;                    // sequence number of the next slot to read
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::vector<std::vector<TQSharedPtr<TQJson>>> trash_;  // by worker: trees to free there
};

int ResolveJobs(int requested);

}  // namespace billtally_py
