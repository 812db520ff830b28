// The host application side of the API: the host object with its plugin loader and
// interface registry, call contexts, progress and the logger. Host applications (the command
// line, the integration tests) use it.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/tq_api.h"

namespace ofd {
struct Limits;
}

class TQ_API TQLogger : public ITQLogger {
 public:
  // Lines at or below level are written (kError < kInfo < kDebug); -1 writes nothing.
  void SetLevel(int level) { level_ = level; }
  int GetLevel() const { return level_; }
  // Lines go to stream (stderr when null); a file opened here is closed by the logger.
  bool OpenFile(const char* path);
  void SetStream(FILE* stream) { stream_ = stream; }
  // Keeps every line in memory as well (tests read them back).
  void SetKeepLines(bool keep) { keep_ = keep; }
  std::vector<std::string> Lines() const;
  void ClearLines();
  ~TQLogger() override;

  void Log(int level, const char* fmt, va_list args) override;
  // Lines at or below the level are written, and every line is kept while lines are kept.
  bool IsEnabled(int level) const override { return keep_ || level <= level_; }

 private:
  mutable std::mutex mutex_;
  int level_ = kError;
  FILE* stream_ = nullptr;
  FILE* owned_ = nullptr;
  bool keep_ = false;
  std::vector<std::string> lines_;
};

// Progress with a cancel flag and an optional observer.
class TQ_API TQProgress : public ITQApiProgress {
 public:
  using Observer = std::function<void(const char* name, int pos, int max)>;
  void Begin(const char* name, const char* text, int minimum, int maximum) override;
  void SetPos(int pos, const char* text, int reserved) override;
  void End() override;
  bool IsCanceled() override { return canceled_.load(); }
  void Cancel() { canceled_ = true; }
  void SetObserver(Observer o) { observer_ = std::move(o); }
  int Position() const { return pos_; }
  int Maximum() const { return max_; }
  bool Begun() const { return begun_; }
  bool Ended() const { return ended_; }

 private:
  std::atomic<bool> canceled_{false};
  Observer observer_;
  std::string name_;
  int pos_ = 0, max_ = 0;
  bool begun_ = false, ended_ = false;
};

class TQHost;

// A call context. It belongs to the host that made it (CreateContext, or constructed with that
// host), which finds it again from the interface pointer the plugin passes back.
class TQ_API TQContext : public ITQApiContext {
 public:
  explicit TQContext(TQHost* host);
  ~TQContext() override;

  IG_Document* GetDocument() override { return attached_ ? attached_ : owned_.get(); }
  void SetError(TQErrorCode code, const char* message) override;
  void SetErrorInfo(TQErrorCode code, const char* message) override;
  ITQApiProgress* GetProgress() override { return progress_; }
  ITQApiDevManager* GetDevManager() override;

  // The document this context owns (opened or created by the document manager).
  void SetOwnedDocument(std::unique_ptr<IG_Document> doc);
  std::unique_ptr<IG_Document> TakeOwnedDocument();
  // A document owned elsewhere, made this context's document.
  void AttachDocument(IG_Document* doc) { attached_ = doc; }
  void SetProgress(ITQApiProgress* p) { progress_ = p ? p : &ownProgress_; }

  TQErrorCode LastErrorCode() const { return lastCode_; }
  const std::string& LastErrorMessage() const { return lastMessage_; }
  // Every reported error, in order, as "SetError" or "SetErrorInfo" with code and message.
  struct Report {
    std::string via;
    TQErrorCode code;
    std::string message;
  };
  const std::vector<Report>& Reports() const { return reports_; }
  void ClearErrors();

 private:
  TQHost* host_;
  std::unique_ptr<IG_Document> owned_;
  IG_Document* attached_ = nullptr;
  TQProgress ownProgress_;
  ITQApiProgress* progress_ = &ownProgress_;
  std::unique_ptr<ITQApiDevManager> devManager_;
  TQErrorCode lastCode_ = 0;
  std::string lastMessage_;
  std::vector<Report> reports_;
};

// Services a document engine supplies to the host: the document manager and the signature
// service. The host is handed them when it is made.
struct TQDocumentServices {
  std::unique_ptr<ITQApiDocumentManager> documentManager;
  // Signature service for one context; null when the engine has none.
  std::function<std::unique_ptr<ITQApiSign>(TQContext*)> makeSign;
  // GetConverter(3, 2): PDF to OFD; null when the engine has none.
  std::unique_ptr<ITQApiConverter> pdfToOfd;
};
// The OFD engine's services (ofd_manager.cpp); they find contexts through host.
TQ_API TQDocumentServices MakeOfdDocumentServices(TQHost& host);

class TQ_API TQHost : public ITQApi_Dev {
 public:
  using ServicesFactory = TQDocumentServices (*)(TQHost& host);
  explicit TQHost(ServicesFactory makeServices = MakeOfdDocumentServices);
  ~TQHost() override;
  TQHost(const TQHost&) = delete;
  TQHost& operator=(const TQHost&) = delete;

  ITQLogger* GetLogger() override { return &logger_; }
  TQLogger& Logger() { return logger_; }
  ITQApiDocumentManager* GetDocumentManager() override { return services_.documentManager.get(); }
  // A new context of this host, released with ReleaseContext.
  TQContext* CreateContext(int flags) override;
  void ReleaseContext(ITQApiContext** ctx) override;
  void ReleaseContext(TQContext** ctx);
  ITQApiConverter* GetConverter(int fromType, int toType) override;
  TQErrorCode RegisterInterface(ITQApiPlugin* plugin, ITQApi_DevInterface* iface) override;
  void UnregisterInterface(ITQApiPlugin* plugin, ITQApi_DevInterface* iface) override;

  // Loads every plugin of folder (default: "plugins/" beside the host library). Returns the
  // number of plugins initialised; failures are described in errors.
  int LoadPlugins(const std::string& folder = std::string(), std::vector<std::string>* errors = nullptr);
  // Calls TQUninitPlugin of every loaded plugin and unloads them.
  void UnloadPlugins();
  static std::string DefaultPluginFolder();

  struct Registration {
    ITQApiPlugin* plugin;
    ITQApi_DevInterface* iface;
  };
  std::vector<Registration> Registrations() const;
  ITQApi_DevInterface* FindInterface(uint8_t kind, TQDocType docType) const;
  ITQApiInvoice_Dev* GetInvoiceInterface(TQDocType docType = TQ_DOC_OFD) const;

  std::unique_ptr<ITQApiSign> MakeSign(TQContext* ctx);

  // The context behind an interface pointer, when it is a live context of this host; null for
  // any other pointer.
  TQContext* ContextOf(ITQApiContext* ctx) const;

  // The bounds documents opened by this host are read with, the per-document budget among
  // them (ofd/limits.h). Set before documents are opened; those open keep the bounds they
  // were opened with.
  void SetDocumentLimits(const ofd::Limits& limits);
  const ofd::Limits& DocumentLimits() const { return *limits_; }

 private:
  friend class TQContext;
  void AddContext(TQContext* ctx);
  void RemoveContext(TQContext* ctx);

  struct LoadedPlugin {
    void* handle = nullptr;
    std::string path;
    ITQApiPlugin* plugin = nullptr;
    TQUninitPluginFn uninit = nullptr;
  };
  TQLogger logger_;
  std::unique_ptr<ofd::Limits> limits_;
  TQDocumentServices services_;
  mutable std::mutex mutex_;
  std::vector<Registration> registry_;
  std::vector<LoadedPlugin> plugins_;
  mutable std::mutex contextsMutex_;
  // Every live context of this host, by the interface pointer callers hold.
  std::unordered_map<const ITQApiContext*, TQContext*> contexts_;
};
