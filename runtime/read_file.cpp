#include "runtime/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/ca_stream.h"

namespace {

// A document in memory, for the engine to open from there.
class MemoryReader : public ICA_StreamReader {
 public:
  MemoryReader(const char* data, size_t size) : data_(data), size_(size) {}
  size_t GetSize() override { return size_; }
  bool ReadBlock(void* buffer, size_t offset, size_t size) override {
    if (offset > size_ || size > size_ - offset) return false;
    if (size) std::memcpy(buffer, data_ + offset, size);
    return true;
  }
  const uint8_t* GetData() override { return reinterpret_cast<const uint8_t*>(data_); }

 private:
  const char* data_;
  size_t size_;
};

// Files above this size are left to the engine's own file reader and its limits.
constexpr off_t kReadWholeLimit = 16 << 20;

bool StartsAsPdf(const char* bytes, size_t size) { return size >= 5 && std::memcmp(bytes, "%PDF-", 5) == 0; }

// The first bytes of a regular file, for telling a PDF from an OFD package.
bool FileStartsAsPdf(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char head[5];
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  return n == 5 && StartsAsPdf(head, 5);
}

// The context's document, or its failure with the context released.
TQOpenedDocument Opened(TQHost& host, TQContext* ctx, IG_Document* doc, bool pdf) {
  TQOpenedDocument r;
  if (!doc) {
    r.code = ctx->LastErrorCode() ? ctx->LastErrorCode() : TQ_ERR_FORMAT;
    r.error = ctx->LastErrorMessage().empty() ? "not a readable OFD document" : ctx->LastErrorMessage();
    r.unsupported = pdf;
    host.ReleaseContext(&ctx);
    return r;
  }
  ctx->ClearErrors();
  r.ctx = ctx;
  return r;
}

}  // namespace

TQQuickRead TQReadWholeFile(const std::string& path, TQFileBuffer& bytes) {
  // O_NONBLOCK: a FIFO given by name is left to the caller's slower path, not waited for here.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return TQQuickRead::kUnsure;
  struct stat st;
  TQQuickRead result = TQQuickRead::kUnsure;
  if (::fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      result = TQQuickRead::kDirectory;
    } else if (S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kReadWholeLimit) {
      const size_t size = static_cast<size_t>(st.st_size);
      bytes.data = std::make_unique_for_overwrite<char[]>(size);
      size_t got = 0;
      while (got < size) {
        ssize_t n = ::read(fd, bytes.data.get() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      bytes.size = got;
      result = got == size ? TQQuickRead::kRead : TQQuickRead::kUnsure;
    }
  }
  ::close(fd);
  return result;
}

TQOpenedDocument TQOpenDocumentFile(TQHost& host, const std::string& path) {
  TQOpenedDocument r;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    r.error = err == ENOENT ? "no such file" : std::strerror(err);
    r.code = err == ENOENT ? TQ_ERR_NOT_FOUND : TQ_ERR_IO;
    return r;
  }
  if (S_ISDIR(st.st_mode)) {
    r.error = "is a directory";
    r.code = TQ_ERR_INVALID;
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    r.error = "not a regular file (a device, FIFO or socket); give an OFD file";
    r.code = TQ_ERR_INVALID;
    return r;
  }
  // The common case costs one open, fstat, read and close. Anything unusual (a name that
  // cannot be opened, an empty or very large file, a short read) takes the engine's reader.
  TQFileBuffer bytes;
  const TQQuickRead quick = TQReadWholeFile(path, bytes);
  if (quick == TQQuickRead::kDirectory) {
    r.error = "is a directory";
    r.code = TQ_ERR_INVALID;
    return r;
  }
  // PDFs are read by the host's PDF module; when one cannot be read, the host's message says
  // why (the module missing from this installation, encrypted, scanned) without OFD advice.
  const bool pdf = quick == TQQuickRead::kRead ? StartsAsPdf(bytes.data.get(), bytes.size) : FileStartsAsPdf(path);
  TQContext* ctx = host.CreateContext(0);
  ITQApiDocumentManager* manager = host.GetDocumentManager();
  MemoryReader reader(bytes.data.get(), bytes.size);
  IG_Document* doc = quick == TQQuickRead::kRead
                         ? manager->OpenDocumentFromStream(ctx, &reader, 0, nullptr)
                         : manager->OpenDocument(ctx, CCA_StringConverter::utf8_to_unicode(path.c_str()), nullptr);
  return Opened(host, ctx, doc, pdf);
}

TQOpenedDocument TQOpenDocumentBytes(TQHost& host, const char* data, size_t size) {
  TQContext* ctx = host.CreateContext(0);
  MemoryReader reader(data, size);
  IG_Document* doc = host.GetDocumentManager()->OpenDocumentFromStream(ctx, &reader, 0, nullptr);
  return Opened(host, ctx, doc, StartsAsPdf(data, size));
}

void TQCloseDocument(TQHost& host, TQContext*& ctx) {
  if (!ctx) return;
  host.GetDocumentManager()->CloseDocument(ctx);
  host.ReleaseContext(&ctx);
}

ITQApiInvoice_Dev* TQInvoiceInterfaceFor(const TQHost& host, ITQApiContext* ctx) {
  IG_Document* doc = ctx ? ctx->GetDocument() : nullptr;
  ITQApiInvoice_Dev* forType = doc ? host.GetInvoiceInterface(doc->GetDocType()) : nullptr;
  return forType ? forType : host.GetInvoiceInterface(TQ_DOC_OFD);
}

std::string TQUnreadablePages(ITQApiContext* ctx, int limit) {
  IG_Document* doc = ctx->GetDocument();
  if (!doc) return "the document";
  std::string bad;
  int n = doc->GetPageCount();
  if (limit >= 0) n = std::min(n, limit);
  int count = 0;
  for (int i = 0; i < n; ++i) {
    IG_PageManager pm(doc, i);
    if (pm && pm->IsValid()) continue;
    if (++count <= 5) bad += (bad.empty() ? "" : ", ") + std::to_string(i + 1);
  }
  if (count == 0) return std::string();
  if (count > 5) bad += " and " + std::to_string(count - 5) + " more";
  return (count == 1 ? "page " : "pages ") + bad;
}

std::string TQPagesUnreadableMessage(const std::string& pages) {
  return pages + " cannot be read (the page part is damaged, encrypted or missing from the package)";
}

TQInvoiceReading TQReadInvoices(ITQApiInvoice_Dev* invoice, TQContext* ctx, const TQSharedPtr<TQJson>& params) {
  TQInvoiceReading r;
  TQSharedPtr<TQJson> data = invoice->GetInvoiceData(ctx, params);
  if (!data) {
    r.code = ctx->LastErrorCode();
    r.error = ctx->LastErrorMessage();
    return r;
  }
  const std::string badPages = TQUnreadablePages(ctx);
  TQSharedPtr<TQJson> found = data->GetMember("Invoices");
  if (!badPages.empty()) {
    if (!found || found->GetArraySize() == 0) {
      // No invoice, and pages that could not be read: the document failed, for that cause.
      r.code = TQ_ERR_FORMAT;
      r.error = TQPagesUnreadableMessage(badPages);
      return r;
    }
    r.warning = TQPagesUnreadableMessage(badPages) + "; the invoices of its other pages are listed";
  }
  r.data = data;
  r.invoices = found ? found : TQJson::NewArray();
  return r;
}
