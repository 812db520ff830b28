/*
 * Implements the host that plugins and the document engine call back into. LoadPlugins opens each
 * library and runs its init function, which can register interfaces that FindInterface later looks
 * up. Each context enters itself in the host's table while it lives, so an interface pointer
 * handed back by a plugin can be turned into the full context. A context reaches its document and
 * signature services through a device manager made on demand. The registry and the context table
 * have separate locks, and a host must outlive its contexts.
 */
#include "runtime/tq_host.h"

#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "host/tq_util.h"
#include "ofd/limits.h"

// ---- TQLogger ---------------------------------------------------------------------------

bool TQLogger::OpenFile(const char* path) {
  // Opened before anything is changed, so a path that cannot be opened leaves the current stream
  // in use.
  FILE* f = std::fopen(path, "a");
  if (!f) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Closed under the lock, so no other thread is in the middle of writing to it. A stream given to
  // SetStream is not owned and stays open.
  if (owned_) std::fclose(owned_);
  owned_ = f;
  stream_ = f;
  return true;
}

TQLogger::~TQLogger() {
  if (owned_) std::fclose(owned_);
}

std::vector<std::string> TQLogger::Lines() const {
  // A copy is returned under the lock, so the caller can go through it while other threads log.
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void TQLogger::ClearLines() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

void TQLogger::Log(int level, const char* fmt, va_list args) {
  // Leaves before the costly formatting when the line is neither kept nor written. A kept line
  // above the level passes here and is held back from the stream by the second level test.
  if (!keep_ && level > level_) return;
  CCA_String line;
  line.FormatV(fmt, args);
  static const char* const kNames[] = {"error", "info", "debug"};
  const char* name = level >= 0 && level <= 2 ? kNames[level] : "log";
  std::lock_guard<std::mutex> lock(mutex_);
  if (keep_) lines_.push_back(std::string(name) + ": " + line.str());
  if (level <= level_) {
    FILE* out = stream_ ? stream_ : stderr;
    std::fprintf(out, "billtally %s: %s\n", name, line.c_str());
    // Flushed line by line, so the last lines are in the file even when the process crashes
    // afterwards.
    std::fflush(out);
  }
}

// ---- TQProgress -------------------------------------------------------------------------

void TQProgress::Begin(const char* name, const char* text, int minimum, int maximum) {
  (void)text;
  // The name is copied because SetPos and End pass it to the observer again later. A cancel
  // request is not reset here, so one made before Begin still holds.
  name_ = name ? name : "";
  pos_ = minimum;
  max_ = maximum;
  begun_ = true;
  ended_ = false;
  if (observer_) observer_(name_.c_str(), pos_, max_);
}

void TQProgress::SetPos(int pos, const char* text, int) {
  (void)text;
  pos_ = pos;
  if (observer_) observer_(name_.c_str(), pos_, max_);
}

void TQProgress::End() {
  ended_ = true;
  // The observer sees the full position at the end, even when the work stopped reporting earlier.
  pos_ = max_;
  if (observer_) observer_(name_.c_str(), pos_, max_);
}

// ---- TQContext --------------------------------------------------------------------------

namespace {

class HostDom : public ITQApiDom {
 public:
  explicit HostDom(TQHost* host) : host_(host) {}
  IG_Document* AttachDomDocument(ITQApiContext* ctx, IG_Document* dom, TQSharedPtr<TQJson>) override {
    // The pointer is looked up, not cast, so one that is no live context of this host gives null.
    TQContext* c = host_ ? host_->ContextOf(ctx) : nullptr;
    if (!c || !dom) return nullptr;
    // The context does not take ownership: the document must stay alive for as long as it is
    // attached.
    c->AttachDocument(dom);
    return dom;
  }

 private:
  TQHost* host_;
};

class HostDevManager : public ITQApiDevManager {
 public:
  HostDevManager(TQHost* host, TQContext* ctx) : host_(host), ctx_(ctx), dom_(host) {}
  ITQApiDom* GetDomInterface() override { return &dom_; }
  ITQApiSign* GetSignInterface() override {
    // Made on the first request and then reused. The manager owns it, so the pointer is good only
    // while the context lives.
    if (!sign_ && host_) sign_ = host_->MakeSign(ctx_);
    return sign_.get();
  }

 private:
  TQHost* host_;
  TQContext* ctx_;
  HostDom dom_;
  std::unique_ptr<ITQApiSign> sign_;
};

}  // namespace

TQContext::TQContext(TQHost* host) : host_(host) {
  // Done in the constructor, so a context made without CreateContext is found as well.
  if (host_) host_->AddContext(this);
}

TQContext::~TQContext() {
  if (host_) host_->RemoveContext(this);
}

void TQContext::SetError(TQErrorCode code, const char* message) {
  lastCode_ = code;
  lastMessage_ = message ? message : "";
  // This and SetErrorInfo differ only in the recorded name; either one replaces the last error,
  // while the reports keep the whole sequence.
  reports_.push_back({"SetError", code, lastMessage_});
}

void TQContext::SetErrorInfo(TQErrorCode code, const char* message) {
  lastCode_ = code;
  lastMessage_ = message ? message : "";
  reports_.push_back({"SetErrorInfo", code, lastMessage_});
}

void TQContext::ClearErrors() {
  lastCode_ = 0;
  lastMessage_.clear();
  reports_.clear();
}

ITQApiDevManager* TQContext::GetDevManager() {
  if (!devManager_) devManager_ = std::make_unique<HostDevManager>(host_, this);
  return devManager_.get();
}

void TQContext::SetOwnedDocument(std::unique_ptr<IG_Document> doc) {
  // GetDocument prefers an attached document, so one left here would hide the new owned one.
  attached_ = nullptr;
  owned_ = std::move(doc);
}

std::unique_ptr<IG_Document> TQContext::TakeOwnedDocument() { return std::move(owned_); }

// ---- TQHost -----------------------------------------------------------------------------

TQHost::TQHost(ServicesFactory makeServices) : limits_(std::make_unique<ofd::Limits>()) {
  // Runs in the body, when all members are constructed, so the factory gets a host it can already
  // use. Without a factory there is no document manager, signature service or converter.
  if (makeServices) services_ = makeServices(*this);
}

// Assigned into the existing object, so references from DocumentLimits stay valid.
void TQHost::SetDocumentLimits(const ofd::Limits& limits) { *limits_ = limits; }

// Unloaded in the body, while the registry and its mutex still exist, because a plugin may
// unregister its interfaces as it shuts down.
TQHost::~TQHost() { UnloadPlugins(); }

TQContext* TQHost::CreateContext(int) { return new TQContext(this); }

void TQHost::AddContext(TQContext* ctx) {
  std::lock_guard<std::mutex> lock(contextsMutex_);
  contexts_[ctx] = ctx;
}

void TQHost::RemoveContext(TQContext* ctx) {
  std::lock_guard<std::mutex> lock(contextsMutex_);
  contexts_.erase(ctx);
}

TQContext* TQHost::ContextOf(ITQApiContext* ctx) const {
  if (!ctx) return nullptr;
  std::lock_guard<std::mutex> lock(contextsMutex_);
  // The pointer serves as a key and is not dereferenced, so a context already released can be
  // asked for without touching its memory.
  auto it = contexts_.find(ctx);
  return it == contexts_.end() ? nullptr : it->second;
}

void TQHost::ReleaseContext(ITQApiContext** ctx) {
  if (!ctx || !*ctx) return;
  // The context's destructor takes it out of the host's table.
  delete *ctx;
  *ctx = nullptr;
}

void TQHost::ReleaseContext(TQContext** ctx) {
  if (!ctx || !*ctx) return;
  delete *ctx;
  *ctx = nullptr;
}

// This host opens OFD only: there is no converter from other formats.
ITQApiConverter* TQHost::GetConverter(int fromType, int toType) {
  if (fromType == TQ_DOC_OTHER && toType == TQ_DOC_OFD) return services_.pdfToOfd.get();
  return nullptr;
}

TQErrorCode TQHost::RegisterInterface(ITQApiPlugin* plugin, ITQApi_DevInterface* iface) {
  if (!iface) return TQ_ERR_INVALID;
  std::lock_guard<std::mutex> lock(mutex_);
  registry_.push_back({plugin, iface});
  return TQ_OK;
}

void TQHost::UnregisterInterface(ITQApiPlugin* plugin, ITQApi_DevInterface* iface) {
  {
    // The lock covers the removal only. The delete follows outside it, so an interface whose
    // destructor calls the host does not deadlock on this non-recursive mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(registry_.begin(), registry_.end(),
                           [&](const Registration& r) { return r.iface == iface && r.plugin == plugin; });
    if (it == registry_.end()) return;
    registry_.erase(it);
  }
  delete iface;  // the host owns registered interfaces
}

std::vector<TQHost::Registration> TQHost::Registrations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registry_;
}

ITQApi_DevInterface* TQHost::FindInterface(uint8_t kind, TQDocType docType) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The earliest registration wins when several share kind and document type.
  for (const auto& r : registry_)
    if (r.iface->GetInterfaceKind() == kind && r.iface->GetInterfaceDocType() == docType) return r.iface;
  return nullptr;
}

ITQApiInvoice_Dev* TQHost::GetInvoiceInterface(TQDocType docType) const {
  return static_cast<ITQApiInvoice_Dev*>(FindInterface(TQ_INTERFACE_INVOICE, docType));
}

std::unique_ptr<ITQApiSign> TQHost::MakeSign(TQContext* ctx) {
  return services_.makeSign ? services_.makeSign(ctx) : nullptr;
}

std::string TQHost::DefaultPluginFolder() {
  CCA_String dir = GetDllPath("tqofdapi");
  return dir.str() + "plugins/";
}

int TQHost::LoadPlugins(const std::string& folderArg, std::vector<std::string>* errors) {
  std::string folder = folderArg.empty() ? DefaultPluginFolder() : folderArg;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    if (errors) errors->push_back("cannot open plugin folder " + folder + ": " + std::strerror(errno));
    return 0;
  }
  std::vector<std::string> files;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    // The size test leaves out a file named just ".so"; versioned names such as "a.so.1" do not
    // match either.
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) files.push_back(name);
  }
  closedir(dir);
  // readdir gives no fixed order. Sorting makes the load order repeatable, and with it which of
  // two matching interfaces FindInterface returns.
  std::sort(files.begin(), files.end());
  int loaded = 0;
  for (const std::string& name : files) {
    std::string path = folder + name;
    // RTLD_NOW makes an unresolved symbol fail here, not in a later call; RTLD_LOCAL keeps the
    // equally named entry points of the plugins apart.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      if (errors) errors->push_back(std::string("cannot load ") + path + ": " + dlerror());
      continue;
    }
    auto init = reinterpret_cast<TQInitPluginFn>(dlsym(handle, "TQInitPlugin"));
    auto uninit = reinterpret_cast<TQUninitPluginFn>(dlsym(handle, "TQUninitPlugin"));
    if (!init || !uninit) {
      if (errors) errors->push_back(path + " is not a plugin (no TQInitPlugin/TQUninitPlugin)");
      dlclose(handle);
      continue;
    }
    ITQApiPlugin* plugin = nullptr;
    TQErrorCode code = init(this, &plugin);
    if (TQFailed(code)) {
      if (errors) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "0x%X", code);
        errors->push_back(path + ": TQInitPlugin failed with " + buf);
      }
      // Called before dlclose, while the function's code is still mapped; the same order holds in
      // UnloadPlugins.
      uninit(nullptr);
      dlclose(handle);
      continue;
    }
    plugins_.push_back({handle, path, plugin, uninit});
    ++loaded;
  }
  return loaded;
}

void TQHost::UnloadPlugins() {
  while (!plugins_.empty()) {
    // The last plugin loaded goes first, so a plugin can rely on those loaded before it until it
    // is gone.
    LoadedPlugin p = plugins_.back();
    plugins_.pop_back();
    p.uninit(p.plugin);
    dlclose(p.handle);
  }
}
