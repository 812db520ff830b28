// Shared pieces of the billtally command: options, the host session, input expansion, the
// parallel batch runner and the progress bar.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/read_file.h"
#include "runtime/tq_host.h"

namespace cli {

class StagedFile;

struct GlobalOptions {
  std::string pluginFolder;
  int jobs = 0;       // 0: all cores
  int progress = -1;  // -1 auto (a terminal), 0 off, 1 on
  // The plugin's own log lines are shown only when asked for (-v, --log-level): by default
  // standard error carries the command's messages alone.
  int logLevel = -1;
  std::string logFile;
};

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;

// One host with its plugins loaded, for the life of a command.
class Session {
 public:
  explicit Session(const GlobalOptions& options);
  // False (with a message on stderr) when no invoice plugin could be loaded.
  bool Start(bool needDocuments = true);
  TQHost& Host() { return host_; }
  ITQApiInvoice_Dev* Invoice() const { return invoice_; }
  // The invoice interface registered for the type of ctx's document (PDFs are type 3); the
  // OFD one when there is none for it.
  ITQApiInvoice_Dev* Invoice(ITQApiContext* ctx) const;
  const GlobalOptions& Options() const { return options_; }

  // A context holding the document at path. Null with a message in error when it cannot be
  // opened.
  using Opened = TQOpenedDocument;
  Opened Open(const std::string& path) { return TQOpenDocumentFile(host_, path); }
  void Close(TQContext*& ctx) { TQCloseDocument(host_, ctx); }

 private:
  GlobalOptions options_;
  TQHost host_;
  ITQApiInvoice_Dev* invoice_ = nullptr;
};

// The .ofd files named by args: files as given, directories walked (sorted) for *.ofd.
// Names that do not exist are kept, so that their failure is reported in order. A folder that
// cannot be read is reported on standard error ("billtally: cannot read the folder ...") and
// counted in *unreadable; the walk goes on with the rest. Walked files that are the file
// `skip` names (the command's own output) are left out.
std::vector<std::string> ExpandInputs(const std::vector<std::string>& args, int* unreadable = nullptr,
                                      const std::string& skip = std::string());

int ResolveJobs(int requested, size_t inputs);

// Progress bar on stderr over a batch of files; each worker reports its file's fraction.
// Workers never wait for the bar: a frame is drawn by whoever finds it free, at most one per
// 50 ms, and the last file always draws the final frame.
class ProgressBar {
 public:
  ProgressBar(size_t total, bool enabled);
  ~ProgressBar();
  bool Enabled() const { return enabled_; }
  void SetFraction(size_t slot, double fraction);
  void FileDone();
  void Finish();
  // Runs print with the bar taken off the line, then draws it again: messages on standard
  // error do not land in the middle of the bar.
  void Interrupt(const std::function<void()>& print);

 private:
  void Draw(bool force);
  bool enabled_;
  size_t total_;
  std::atomic<size_t> done_{0};
  std::mutex mutex_;
  // The fraction of the file each worker is reading; workers beyond the first
  // fractionCount_ are counted only when their files are done.
  size_t fractionCount_;
  std::unique_ptr<std::atomic<double>[]> fractions_;
  double lastDrawn_ = -1;
  std::chrono::steady_clock::time_point lastDrawTime_{};
  bool finished_ = false;
};

bool ShouldShowProgress(int setting, size_t inputs);

// Output to a file, or standard output for "" and "-", gathered in memory and written in
// large blocks: a batch makes a few writes instead of one per document. What is gathered is
// written out at least every 50 ms, so a reader of a pipe still sees the results come.
// A file is written through a StagedFile: it replaces the old file only at Commit.
inline constexpr const char* kNoInputs = "billtally: no .ofd or .pdf files found in the given inputs\n";

class OutputSink {
 public:
  explicit OutputSink(const std::string& path);
  ~OutputSink();
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;
  // False when the file could not be created; Error() tells why.
  bool ok() const { return file_ != nullptr; }
  std::string Error() const;
  void Write(std::string_view text);
  // Writes out what is gathered; false when any write so far has failed.
  bool Flush();
  // Flushes and puts the file in place of the old one (standard output: flushes). False with
  // the cause in *error; an old file then stays as it was.
  bool Commit(std::string* error);
  // Commit, and when it fails says on standard error what could not be written and that an
  // old file stays as it was.
  bool CommitOrReport();

 private:
  std::unique_ptr<StagedFile> staged_;
  std::string path_;
  static constexpr size_t kFlushBytes = 64 << 10;
  static constexpr std::chrono::milliseconds kFlushAfter{50};
  FILE* file_ = nullptr;
  bool owned_ = false;
  bool failed_ = false;
  std::string buffer_;
  std::chrono::steady_clock::time_point lastFlush_;
};

// Runs work(index, slot) for every index in [0, count) on jobs threads; slot is the worker
// number (0..jobs-1). emit(index) is called in index order as soon as every earlier index is
// done, on the thread that finished the work, under a lock.
void RunOrdered(size_t count, int jobs, const std::function<void(size_t index, size_t slot)>& work,
                const std::function<void(size_t index)>& emit);

std::string JsonEscape(const std::string& s);
std::string ErrorCodeText(TQErrorCode code);

}  // namespace cli
