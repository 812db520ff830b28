/*
 * Builds the process's single host on demand and runs every reading operation through it.
 * Configure has to come before the first successful Get, which loads the plugin, makes one warm-up
 * call and then keeps the host for good. The single-document operations open a source, ask the
 * interface chosen for its type and throw FailureError on failure. BatchReader instead queues
 * sources in slots that worker threads fill through ReadInvoices, while Next hands results out in
 * submission order however the reads finish.
 */
#include "documents.h"

#include <algorithm>

#include "runtime/document_kind.h"
#include "runtime/read_file.h"

namespace billtally_py {

namespace {

// Guards g_options and g_host. Get holds it while the Host constructor runs, so nothing called
// from that constructor may call Get, Configure or Started: the mutex is not recursive.
std::mutex g_hostMutex;
HostOptions g_options;
Host* g_host = nullptr;  // lives as long as the process: plugins stay loaded until exit

}  // namespace

bool Host::Configure(const HostOptions& options) {
  std::lock_guard<std::mutex> lock(g_hostMutex);
  // A Get that failed leaves g_host null, so other options can still be set and the start tried
  // again.
  if (g_host) return false;
  g_options = options;
  return true;
}

bool Host::Started() {
  std::lock_guard<std::mutex> lock(g_hostMutex);
  return g_host != nullptr;
}

// Does not throw when the plugin is missing: a null invoice_ is the sign that Get turns into a
// FailureError.
Host::Host(const HostOptions& options) : options_(options) {
  TQLogger& log = host_.Logger();
  log.SetLevel(options.logLevel);
  if (!options.logFile.empty() && !log.OpenFile(options.logFile.c_str()))
    log.SetStream(nullptr);  // standard error, as the command falls back to
  std::vector<std::string> errors;
  int n = host_.LoadPlugins(options.pluginFolder, &errors);
  invoice_ = n > 0 ? host_.GetInvoiceInterface(TQ_DOC_OFD) : nullptr;
  if (!invoice_ || !host_.GetDocumentManager()) {
    invoice_ = nullptr;
    return;
  }
  // The plugin loads its template catalogue on the first reading call of an object, which must
  // not run concurrently with another: make that call now, quietly, before any thread reads.
  int level = log.GetLevel();
  log.SetLevel(-1);
  ITQApiContext* warm = host_.CreateContext(0);
  invoice_->CheckInvoice(warm, nullptr);
  host_.ReleaseContext(&warm);
  log.SetLevel(level);
}

Host& Host::Get() {
  std::lock_guard<std::mutex> lock(g_hostMutex);
  if (g_host) return *g_host;
  // Held by unique_ptr until the plugin is known to be there: the throw below then destroys this
  // host, and the next Get starts afresh.
  auto host = std::unique_ptr<Host>(new Host(g_options));
  if (!host->invoice_) {
    std::string folder = g_options.pluginFolder.empty() ? TQHost::DefaultPluginFolder() : g_options.pluginFolder;
    throw FailureError{{TQ_ERR_NOT_FOUND, "the invoice plugin is not available (looked in " + folder +
                                              "); reinstall billtally or pass plugins= to billtally.configure "
                                              "with the folder that holds libbilltally.so"}};
  }
  g_host = host.release();
  return *g_host;
}

TQContext* Host::TryOpen(const Source& source, Failure& failure) {
  // As the command: only regular files are read, the common case with one open, fstat, read
  // and close; anything unusual takes the engine's own file reader.
  TQOpenedDocument opened = source.memory ? TQOpenDocumentBytes(host_, source.Data(), source.Size())
                                          : TQOpenDocumentFile(host_, source.path);
  if (!opened.ctx) failure = {opened.code, opened.error};
  return opened.ctx;
}

TQContext* Host::Open(const Source& source) {
  Failure failure;
  TQContext* ctx = TryOpen(source, failure);
  if (!ctx) throw FailureError{failure};
  return ctx;
}

void Host::Close(TQContext*& ctx) { TQCloseDocument(host_, ctx); }

ITQApiInvoice_Dev* Host::InvoiceFor(ITQApiContext* ctx) const {
  ITQApiInvoice_Dev* forType = TQInvoiceInterfaceFor(host_, ctx);
  return forType ? forType : invoice_;
}

// Reports through failure instead of throwing for std::exception, so that the context is closed on
// both outcomes and a worker thread can go on to its next document.
TQSharedPtr<TQJson> Host::ReadInvoices(const Source& source, const TQSharedPtr<TQJson>& params, Failure& failure,
                                       std::string* warning) {
  TQContext* ctx = TryOpen(source, failure);
  if (!ctx) return nullptr;
  TQSharedPtr<TQJson> invoices;
  try {
    TQInvoiceReading read = TQReadInvoices(InvoiceFor(ctx), ctx, params);
    if (read.failed())
      failure = {read.code, read.error};
    else
      invoices = read.invoices;
    if (warning) *warning = read.warning;
  } catch (const std::exception& e) {
    failure = {TQ_ERR_INVALID, e.what()};
    // Copying the warning can throw after invoices was set; null is how callers recognise a
    // failure.
    invoices.reset();
  }
  Close(ctx);
  return invoices;
}

TQSharedPtr<TQJson> CheckDocument(const Source& source) {
  Host& host = Host::Get();
  // Closes the document on leaving the function, also when a call below throws.
  OpenedDocument opened(source);
  ITQApiInvoice_Dev* inv = host.InvoiceFor(opened.ctx());
  auto obj = TQJson::NewObject();
  obj->SetBool("IsInvoice", inv->IsInvoice(opened.ctx()));
  auto pages = obj->AddArray("Pages");
  IG_Document* doc = opened.ctx()->GetDocument();
  for (int i = 0; i < doc->GetPageCount(); ++i) {
    IG_PageManager pm(doc, i);
    auto p = pages->AddArrayObject(-1);
    p->SetInt("Index", i);
    p->SetInt("PageClass", inv->CheckInvoice(opened.ctx(), pm.GetPage()));
    InvoiceTypeInfo t = inv->GetInvoiceType(opened.ctx(), i, nullptr);
    p->SetString("InvoiceMainType", CCA_String(TQInvoiceKindName(t.MainType)));
    p->SetInt("MainType", t.MainType);
    p->SetInt("PageType", t.PageType);
    p->SetInt("SpeciesType", t.SpeciesType);
  }
  return obj;
}

namespace {

// The context's error when it reported one, else the command's message with code.
Failure ContextFailure(TQContext* ctx, TQErrorCode code, const char* message) {
  // Both a code and a message are needed; a context with only one of them gets the fallback.
  if (ctx->LastErrorCode() && !ctx->LastErrorMessage().empty()) return {ctx->LastErrorCode(), ctx->LastErrorMessage()};
  return {code, message};
}

}  // namespace

TQSharedPtr<TQJson> InfoRecord(const Source& source) {
  Host& host = Host::Get();
  OpenedDocument opened(source);
  G_InvoiceInfoData record;
  if (!host.InvoiceFor(opened.ctx())->GetInvoiceInfo(opened.ctx(), &record))
    throw FailureError{ContextFailure(opened.ctx(), TQ_ERR_INVALID, "no invoice found in this document")};
  return record.ToJson();
}

std::string InvoiceXml(const Source& source) {
  Host& host = Host::Get();
  OpenedDocument opened(source);
  CCA_String xml = host.InvoiceFor(opened.ctx())->GetInvoiceXml(opened.ctx());
  // The context's error code decides, not the text: an empty string without an error is returned
  // as it is.
  if (opened.ctx()->LastErrorCode() != 0)
    throw FailureError{{opened.ctx()->LastErrorCode(), opened.ctx()->LastErrorMessage()}};
  return xml.str();
}

TQSharedPtr<TQJson> MetaRecord(const Source& source) {
  Host& host = Host::Get();
  OpenedDocument opened(source);
  G_InvoiceInfoData record;
  if (!host.InvoiceFor(opened.ctx())->GetInvoiceMetaData(opened.ctx(), &record))
    throw FailureError{ContextFailure(opened.ctx(), TQ_ERR_INVALID,
                                      "the document carries no invoice metadata (发票代码 or InvoiceCode)")};
  return record.ToJson();
}

int ResolveJobs(int requested) {
  // hardware_concurrency may return 0 when the count is unknown, hence the minimum of 1. A request
  // of 0 or -1 on a machine reporting 8 gives 8; a request of 3 gives 3.
  return requested > 0 ? requested : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

BatchReader::BatchReader(int jobs, TQSharedPtr<TQJson> params) : jobs_(ResolveJobs(jobs)), params_(std::move(params)) {
  Host::Get();  // the plugin is loaded (and warmed) before any thread reads
}

BatchReader::~BatchReader() {
  {
    // Set under the mutex so that a worker between testing its condition and going to sleep cannot
    // miss the wake-up. Slots no worker has taken yet are dropped unread.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workReady_.notify_all();
  for (auto& t : threads_) t.join();
}

void BatchReader::Submit(Source source) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto slot = std::make_unique<Slot>();
    slot->source = std::move(source);
    slots_.push_back(std::move(slot));
    // At most one thread is added per call: with jobs_ 4, two submissions start two threads.
    if (threads_.size() < static_cast<size_t>(jobs_)) {
      const size_t worker = threads_.size();
      // The new worker's trash list must exist before it runs. Growing trash_ may move its
      // elements, so they are reached only with mutex_ held.
      trash_.emplace_back();
      threads_.emplace_back([this, worker] { Work(worker); });
    }
  }
  workReady_.notify_one();
}

size_t BatchReader::Pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts documents waiting, being read, and read but not yet taken by Next.
  return slots_.size();
}

bool BatchReader::Next(Result& result) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (slots_.empty()) return false;
  resultReady_.wait(lock, [&] { return slots_.front()->done; });
  std::unique_ptr<Slot> slot = std::move(slots_.front());
  slots_.pop_front();
  // Moves with pop_front to keep sequence number minus base_ a valid index: after document 0 is
  // taken, document 2 is at index 1.
  ++base_;
  lock.unlock();
  result = std::move(slot->result);
  return true;
}

void BatchReader::Recycle(Result& result) {
  if (!result.invoices) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (result.worker < trash_.size()) trash_[result.worker].push_back(std::move(result.invoices));
  result.invoices.reset();
}

void BatchReader::Work(size_t worker) {
  Host& host = Host::Get();
  std::vector<TQSharedPtr<TQJson>> trash;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // With base_ 3 and two slots, numbers 3 and 4 exist, so a nextToTake_ of 5 means there is
    // nothing to read.
    workReady_.wait(lock, [&] { return stopping_ || nextToTake_ < base_ + slots_.size(); });
    if (stopping_) return;
    // Cannot underflow: Next removes only finished slots, which were taken before, so nextToTake_
    // never falls behind base_.
    Slot* slot = slots_[nextToTake_ - base_].get();
    ++nextToTake_;
    // Only the swap needs the lock; the trees are freed after unlocking, so other threads are not
    // held up.
    trash.swap(trash_[worker]);
    lock.unlock();
    trash.clear();
    // Slots are owned through pointers: the one read here stays where it is while others are
    // added or taken.
    Result r;
    r.worker = worker;
    try {
      r.invoices = host.ReadInvoices(slot->source, params_, r.failure, &r.warning);
    } catch (const std::exception& e) {
      r.invoices.reset();
      r.failure = {TQ_ERR_INVALID, e.what()};
    }
    // Done without the lock: this worker alone took the slot, and Next leaves it in place until
    // done is set.
    slot->source = Source();  // the bytes are the engine's copy now
    lock.lock();
    slot->result = std::move(r);
    // If document 1 finishes before 0, nobody is notified; once 0 is taken, the following Next
    // finds this flag set and does not wait.
    slot->done = true;
    // Next waits for the oldest slot only.
    if (slot == slots_.front().get()) resultReady_.notify_one();
  }
}

}  // namespace billtally_py
