// Opening a PDF with MuPDF, its pages' crop boxes, and its metadata (info dictionary and XMP).
//
// Every MuPDF call that can throw runs inside fz_try in a function of its own whose locals are
// plain C values: MuPDF's exceptions are longjmps, which must not cross C++ objects with
// destructors. The C++ work (strings, vectors, pugixml) happens outside those blocks.
#include "pdf/engine.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include <pugixml.hpp>

namespace pdf {

// The limits are built on the first call and live as long as the program, so the reference can be
// kept.
const Limits& DefaultLimits() {
  static const Limits limits{};
  return limits;
}

// ---- Allocator -------------------------------------------------------------------------------

namespace {

// Each block carries its size in front of it (16 bytes, keeping malloc's alignment).
constexpr std::size_t kHeader = 16;

// The size is tested against the limit on its own first, so a huge request is refused before the
// addition. With limit 100 and used 80, a request for 30 gives nullptr and one for 20 passes. used
// counts the sizes asked for, without the headers.
void* BoundedMalloc(void* user, std::size_t size) {
  auto* a = static_cast<BoundedAllocator*>(user);
  if (size > a->limit || a->used.load(std::memory_order_relaxed) + size > a->limit) return nullptr;
  auto* p = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!p) return nullptr;
  std::memcpy(p, &size, sizeof size);
  a->used.fetch_add(size, std::memory_order_relaxed);
  return p + kHeader;
}

// The size to give back comes from the header, since MuPDF passes just the pointer. ptr must
// therefore come from BoundedMalloc or BoundedRealloc; a pointer from plain malloc would have no
// header to read.
void BoundedFree(void* user, void* ptr) {
  if (!ptr) return;
  auto* a = static_cast<BoundedAllocator*>(user);
  unsigned char* p = static_cast<unsigned char*>(ptr) - kHeader;
  std::size_t size;
  std::memcpy(&size, p, sizeof size);
  a->used.fetch_sub(size, std::memory_order_relaxed);
  std::free(p);
}

// Follows realloc's contract: a null old allocates, size 0 frees, and on failure the old block
// stays valid and counted. Growth alone is charged: with limit 100 and used 80, taking a block
// from 30 to 50 reaches exactly 100 and passes, while 30 to 60 would reach 110 and is refused.
void* BoundedRealloc(void* user, void* old, std::size_t size) {
  if (!old) return BoundedMalloc(user, size);
  if (size == 0) {
    BoundedFree(user, old);
    return nullptr;
  }
  auto* a = static_cast<BoundedAllocator*>(user);
  unsigned char* p = static_cast<unsigned char*>(old) - kHeader;
  std::size_t oldSize;
  std::memcpy(&oldSize, p, sizeof oldSize);
  if (size > oldSize && (size > a->limit || a->used.load(std::memory_order_relaxed) + (size - oldSize) > a->limit))
    return nullptr;
  auto* q = static_cast<unsigned char*>(std::realloc(p, size + kHeader));
  if (!q) return nullptr;
  // realloc carried the old header along with the data, so the new size must replace it or a later
  // free would subtract the wrong amount.
  std::memcpy(q, &size, sizeof size);
  if (size > oldSize)
    a->used.fetch_add(size - oldSize, std::memory_order_relaxed);
  else
    a->used.fetch_sub(oldSize - size, std::memory_order_relaxed);
  return q + kHeader;
}

// MuPDF writes warnings to standard error unless told otherwise; the engine keeps quiet and
// reports through its results.
void IgnoreMessage(void*, const char*) {}

}  // namespace

// alloc.user points back at this object, so it must stay at its address and outlive the context
// made with it.
BoundedAllocator::BoundedAllocator(std::size_t bound) : limit(bound) {
  alloc.user = this;
  alloc.malloc = BoundedMalloc;
  alloc.realloc = BoundedRealloc;
  alloc.free = BoundedFree;
}

// ---- Opening ---------------------------------------------------------------------------------

Document::Impl::~Impl() {
  // ctx is null when the context could not be made, and then there is nothing to drop. The context
  // goes last because the other two calls need it. bytes and the allocator are members, destroyed
  // after this body, so both are still there while MuPDF lets go.
  if (ctx) {
    pdf_drop_document(ctx, doc);
    fz_drop_stream(ctx, stream);
    fz_drop_context(ctx);
  }
}

namespace {

enum class OpenResult { kOk, kNotPdf, kEncrypted };

// Opens the PDF over impl.bytes. On failure message holds MuPDF's reason.
OpenResult OpenWithMupdf(Document::Impl& impl, char* message, std::size_t messageSize, int* pageCount) {
  fz_context* ctx = impl.ctx;
  OpenResult result = OpenResult::kOk;
  fz_var(result);
  fz_try(ctx) {
    // fz_open_memory reads from the given bytes without copying them, so impl.bytes must not
    // change or move while the stream lives. The stream and the document are stored in impl at
    // once, so that its destructor drops them if a later call throws.
    impl.stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(impl.bytes.data()), impl.bytes.size());
    impl.doc = pdf_open_document_with_stream(ctx, impl.stream);
    // MuPDF tries the empty password here, so an encrypted PDF that opens without asking counts as
    // readable. For one that needs a password, pageCount and repaired are left as they were.
    if (pdf_needs_password(ctx, impl.doc)) {
      result = OpenResult::kEncrypted;
    } else {
      *pageCount = pdf_count_pages(ctx, impl.doc);
      impl.repaired = pdf_was_repaired(ctx, impl.doc) != 0;
    }
  }
  fz_catch(ctx) {
    std::snprintf(message, messageSize, "%s", fz_caught_message(ctx));
    result = OpenResult::kNotPdf;
  }
  return result;
}

}  // namespace

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::~Document() = default;

// The tests run from cheap to costly: size, header, then MuPDF. Each failure sets error and
// returns nullptr, and impl's destructor frees what was opened by then. On success error holds its
// default value.
std::unique_ptr<Document> Document::OpenMemory(std::string bytes, Error& error, const Limits& limits) {
  error = Error{};
  if (bytes.size() > limits.maxFileBytes) {
    error = {ErrorCode::kTooLarge, "the PDF is larger than this engine reads"};
    return nullptr;
  }
  // A PDF starts with "%PDF-"; MuPDF also accepts the header a little way in (some generators
  // put junk before it), within the first kilobyte as other readers do.
  if (bytes.substr(0, 1024).find("%PDF-") == std::string::npos) {
    error = {ErrorCode::kNotPdf, "not a PDF document (no %PDF- header)"};
    return nullptr;
  }
  auto impl = std::make_unique<Impl>(limits);
  // The bytes move to their final place before the stream is opened over them. Passing the
  // unique_ptr on later does not move the Impl itself.
  impl->bytes = std::move(bytes);
  // With no lock functions given, the context must not be used by several threads at once.
  impl->ctx = fz_new_context(&impl->allocator.alloc, nullptr, FZ_STORE_DEFAULT);
  if (!impl->ctx) {
    error = {ErrorCode::kTooLarge, "not enough memory to open the PDF"};
    return nullptr;
  }
  fz_set_warning_callback(impl->ctx, IgnoreMessage, nullptr);
  fz_set_error_callback(impl->ctx, IgnoreMessage, nullptr);
  char message[256] = {0};
  int pageCount = 0;
  switch (OpenWithMupdf(*impl, message, sizeof message, &pageCount)) {
    case OpenResult::kEncrypted:
      error = {ErrorCode::kEncrypted, "the PDF is encrypted: it needs a password to be read"};
      return nullptr;
    case OpenResult::kNotPdf:
      error = {ErrorCode::kNotPdf, std::string("not a readable PDF document: ") + message};
      return nullptr;
    case OpenResult::kOk:
      break;
  }
  if (pageCount < 0 || static_cast<std::size_t>(pageCount) > limits.maxPages) {
    error = {ErrorCode::kTooLarge, "too many pages"};
    return nullptr;
  }
  // One unread state for each page; Impl::Load fills them on demand. The vector keeps this size,
  // so references into it stay valid.
  impl->pages.resize(static_cast<std::size_t>(pageCount));
  return std::unique_ptr<Document>(new Document(std::move(impl)));
}

std::unique_ptr<Document> Document::Open(const std::string& path, Error& error, const Limits& limits) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = {ErrorCode::kIo, "cannot open " + path};
    return nullptr;
  }
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  // tellg gives -1 when the position cannot be had, which must be caught before the cast to an
  // unsigned size below.
  if (size < 0) {
    error = {ErrorCode::kIo, "cannot read " + path};
    return nullptr;
  }
  // Tested before the buffer is allocated, so that an oversized file costs no memory.
  if (static_cast<std::size_t>(size) > limits.maxFileBytes) {
    error = {ErrorCode::kTooLarge, "the PDF is larger than this engine reads"};
    return nullptr;
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  // An empty file skips the read and goes on to OpenMemory, which answers kNotPdf because the
  // header is not there.
  if (size && !in.read(bytes.data(), size)) {
    error = {ErrorCode::kIo, "cannot read " + path};
    return nullptr;
  }
  return OpenMemory(std::move(bytes), error, limits);
}

std::size_t Document::PageCount() const { return impl_->pages.size(); }
bool Document::Repaired() const { return impl_->repaired; }
const std::string& Document::Bytes() const { return impl_->bytes; }

// ---- Pages -----------------------------------------------------------------------------------

namespace {

// Loads page index and its bounds; the page is kept for the caller to drop.
fz_page* LoadPage(fz_context* ctx, pdf_document* doc, int index, fz_rect* bounds, char* message, std::size_t size) {
  fz_page* page = nullptr;
  // Without fz_var the value assigned inside the try could be lost after the longjmp, and the
  // catch would not drop a page that loaded but whose bounds failed.
  fz_var(page);
  fz_try(ctx) {
    page = fz_load_page(ctx, &doc->super, index);
    *bounds = fz_bound_page(ctx, page);
  }
  fz_catch(ctx) {
    fz_drop_page(ctx, page);
    page = nullptr;
    std::snprintf(message, size, "%s", fz_caught_message(ctx));
  }
  return page;
}

// NaN fails v == v, and the range test shuts out the infinities; the bound itself is allowed.
bool Finite(double v, double bound) { return v == v && v >= -bound && v <= bound; }

}  // namespace

// Reads a page on first use and keeps the outcome. The index must be below pages.size(); the
// public methods test it first.
PageState& Document::Impl::Load(std::size_t index) {
  PageState& p = pages[index];
  if (p.loaded) return p;
  // Set before the work, so a page that fails is not tried again: later calls get the same state
  // with its error.
  p.loaded = true;
  char message[256] = {0};
  fz_rect bounds{};
  fz_page* page = LoadPage(ctx, doc, static_cast<int>(index), &bounds, message, sizeof message);
  if (!page) {
    p.error = std::string("the page cannot be read: ") + message;
    return p;
  }
  const double w = (bounds.x1 - bounds.x0) * kMmPerPoint, h = (bounds.y1 - bounds.y0) * kMmPerPoint;
  if (!Finite(w, limits.maxCoordinate) || !Finite(h, limits.maxCoordinate) || !(w > 0) || !(h > 0)) {
    p.error = "the page's crop box is empty or out of bounds";
    fz_drop_page(ctx, page);
    return p;
  }
  p.crop = bounds;
  // The size is set before the text is read, so a page whose text fails still has its size while
  // PageReadable says false.
  p.size = {w, h};
  p.ok = ReadPageText(ctx, page, bounds, limits, p.text, p.error);
  fz_drop_page(ctx, page);
  return p;
}

PageSize Document::Size(std::size_t index) {
  if (index >= impl_->pages.size()) return {};
  return impl_->Load(index).size;
}

const ofd::PageText& Document::Text(std::size_t index) {
  static const ofd::PageText empty;
  if (index >= impl_->pages.size()) return empty;
  return impl_->Load(index).text;
}

bool Document::PageReadable(std::size_t index) { return index < impl_->pages.size() && impl_->Load(index).ok; }

// An index past the end gives an empty string too, so an empty error does not prove a page
// readable; PageReadable tells that.
const std::string& Document::PageError(std::size_t index) {
  static const std::string none;
  if (index >= impl_->pages.size()) return none;
  return impl_->Load(index).error;
}

// textFound is negative until the first call, then 0 or 1. The search loads pages in order and
// stops at the first with glyphs; a document without text has all its pages loaded, and they stay
// cached.
bool Document::HasText() {
  if (impl_->textFound < 0) {
    impl_->textFound = 0;
    for (std::size_t i = 0; i < impl_->pages.size(); ++i)
      if (!impl_->Load(i).text.glyphs.empty()) {
        impl_->textFound = 1;
        break;
      }
  }
  return impl_->textFound == 1;
}

// ---- Metadata --------------------------------------------------------------------------------

namespace {

// The XMP stream's bytes, at most limit of them; false when there is none or it is unreadable.
bool ReadXmp(fz_context* ctx, pdf_document* doc, std::size_t limit, std::string& out) {
  fz_buffer* buf = nullptr;
  bool ok = false;
  fz_var(buf);
  fz_var(ok);
  fz_try(ctx) {
    pdf_obj* meta = pdf_metadata(ctx, doc);
    if (meta && pdf_is_stream(ctx, meta)) {
      buf = pdf_load_stream(ctx, meta);
      unsigned char* data = nullptr;
      std::size_t len = fz_buffer_storage(ctx, buf, &data);
      // len is the length after decoding. A longer stream is refused whole, not cut, and out is
      // left untouched.
      if (len <= limit) {
        out.assign(reinterpret_cast<const char*>(data), len);
        ok = true;
      }
    }
  }
  // Runs whether or not something threw, so the buffer is dropped once on both paths; a null buf
  // is accepted.
  fz_always(ctx) { fz_drop_buffer(ctx, buf); }
  fz_catch(ctx) { ok = false; }
  return ok;
}

// One info dictionary entry as UTF-8 (MuPDF decodes PDF text strings); empty when absent.
int LookupInfo(fz_context* ctx, pdf_document* doc, const char* key, char* buf, int size) {
  int n = -1;
  fz_var(n);
  fz_try(ctx) { n = fz_lookup_metadata(ctx, &doc->super, key, buf, size); }
  fz_catch(ctx) { n = -1; }
  return n;
}

// The result points into name, so it lives no longer than that: "a:Amount" gives "Amount", and a
// name without a colon comes back whole.
const char* LocalName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

// Walks depth first and adds elements without child elements to out, which all levels share.
// Elements nested beyond the depth bound are passed over silently, which keeps the recursion
// short.
void CollectLeaves(pugi::xml_node node, int depth, std::vector<std::pair<std::string, std::string>>& out) {
  if (depth > 32) return;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const char* name = LocalName(c.name());
    // The goods lines' fields (Amount, TaxAmount ...) are not the invoice's.
    if (std::strcmp(name, "GoodsInfos") == 0) continue;
    if (c.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; })) {
      CollectLeaves(c, depth + 1, out);
      continue;
    }
    bool seen = false;
    // The first element of a name in document order wins, even across branches: N=1 followed by a
    // deeper N=2 leaves N=1. Prefixes are already gone, so a:N and b:N count as the same name.
    for (const auto& e : out) seen = seen || e.first == name;
    if (!seen) out.emplace_back(name, c.child_value());
  }
}

// Finds the first match in document order, going down into each element before its next sibling.
// An empty node, which tests false, means none was found within the depth bound.
pugi::xml_node FindInvoice(pugi::xml_node node, int depth) {
  if (depth > 32) return {};
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (std::strcmp(LocalName(c.name()), "eInvoice") == 0) return c;
    if (pugi::xml_node f = FindInvoice(c, depth + 1)) return f;
  }
  return {};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> InvoiceXmlEntries(const std::string& xmp) {
  std::vector<std::pair<std::string, std::string>> out;
  pugi::xml_document xml;
  if (!xml.load_buffer(xmp.data(), xmp.size(), pugi::parse_default, pugi::encoding_auto)) return out;
  pugi::xml_node invoice = FindInvoice(xml, 0);
  if (!invoice) return out;
  CollectLeaves(invoice, 0, out);
  // An invoice without leaf elements gives an empty list, even if it has a version or a namespace.
  if (out.empty()) return out;
  if (pugi::xml_attribute v = invoice.attribute("Version")) out.emplace_back("_version", v.value());
  // The namespace of the invoice's elements (their prefix's declaration, on the root).
  for (pugi::xml_attribute a = invoice.first_attribute(); a; a = a.next_attribute())
    if (std::strncmp(a.name(), "xmlns", 5) == 0) {
      out.emplace_back("_namespace", a.value());
      break;
    }
  return out;
}

const std::string& Document::Xmp() {
  // Called for its side effect: it fills impl_->xmp on first use. The string stays empty when the
  // XMP cannot be read.
  Metadata();
  return impl_->xmp;
}

const std::vector<std::pair<std::string, std::string>>& Document::Metadata() {
  Impl& m = *impl_;
  if (m.metadataRead) return m.metadata;
  // Set first, so the reading is done once even when it finds nothing.
  m.metadataRead = true;
  static const std::pair<const char*, const char*> kInfo[] = {
      {"info:Title", "Title"},
      {"info:Author", "Author"},
      {"info:Subject", "Subject"},
      {"info:Keywords", "Keywords"},
      {"info:Creator", "Creator"},
      {"info:Producer", "Producer"},
      {"info:CreationDate", "CreationDate"},
      {"info:ModDate", "ModDate"},
  };
  std::vector<char> buf(64 * 1024);
  for (const auto& [key, name] : kInfo) {
    int n = LookupInfo(m.ctx, m.doc, key, buf.data(), static_cast<int>(buf.size()));
    // n counts the terminator and can exceed the buffer, as it tells the full length of a value
    // that was cut to fit. The string is therefore taken up to its NUL and not by n.
    if (n > 0 && buf[0]) m.metadata.emplace_back(name, std::string(buf.data()));
  }
  if (ReadXmp(m.ctx, m.doc, 64u * 1024u * 1024u, m.xmp)) {
    for (auto& e : InvoiceXmlEntries(m.xmp)) {
      bool seen = false;
      // The info dictionary's entries are already in the list, so they win over invoice elements
      // of the same name: an invoice's Title is dropped if the info dictionary gave one.
      for (const auto& have : m.metadata) seen = seen || have.first == e.first;
      if (!seen) m.metadata.push_back(std::move(e));
    }
  }
  return m.metadata;
}

// The name must match exactly, case included. An invoice element without text gives an empty
// string, while nullopt means there is no such entry.
std::optional<std::string> Document::MetadataValue(const std::string& name) {
  for (const auto& [k, v] : Metadata())
    if (k == name) return v;
  return std::nullopt;
}

}  // namespace pdf
