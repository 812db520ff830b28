// The host's documents of type 3 (PDF) over the PDF module (pdf/module.h), which the host loads
// from its own folder the first time a PDF is opened. The module fills the OFD engine's page
// text model, so text pages, search and region reads are the OFD adapter's (TextDocument).
// Also the converter GetConverter(3, 2): a PDF file to an OFD package.
#include "runtime/pdf_adapter.h"

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <mutex>

#include "host/tq_util.h"
#include "pdf/module.h"
#include "runtime/ofd_adapter.h"

namespace ofdhost {

namespace {

constexpr const char* kModuleFile = "libtqpdf.so";

struct ModuleHandle {
  TQOpenPdfDocumentFn open = nullptr;
  std::string error;  // why the module is unavailable
};

// Loaded once per process and kept: documents of it may live until the process ends.
const ModuleHandle& Module() {
  static ModuleHandle handle;
  static std::once_flag once;
  std::call_once(once, [] {
    std::string path = GetDllPath("tqofdapi").str() + kModuleFile;
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = dlerror();
      handle.error = "PDF documents need the PDF module " + path + ", which this installation does not have (" +
                     (why ? why : "not found") + ")";
      return;
    }
    handle.open = reinterpret_cast<TQOpenPdfDocumentFn>(dlsym(lib, TQ_PDF_MODULE_ENTRY));
    if (!handle.open) handle.error = path + " is not the PDF module (no " TQ_PDF_MODULE_ENTRY ")";
  });
  return handle;
}

class PdfHostDocument;

class PdfPage : public IG_Page {
 public:
  PdfPage(PdfHostDocument* doc, int index) : doc_(doc), index_(index) {}
  bool IsValid() override;
  bool IsParsed() override { return parsed_; }
  bool Parse() override {
    parsed_ = IsValid();
    return parsed_;
  }
  int GetPageIndex() override { return index_; }
  float GetPageWidth() override;
  float GetPageHeight() override;
  IG_TextPage* GetTextPage(TQSharedPtr<TQJson> options) override;

 private:
  PdfHostDocument* doc_;
  int index_;
  bool parsed_ = false;
  std::unique_ptr<IG_TextPage> textPage_, mergedTextPage_;
};

class PdfHostDocument : public TextDocument {
 public:
  PdfHostDocument(std::unique_ptr<pdfmodule::PdfDocument> doc, std::string bytes)
      : doc_(std::move(doc)), bytes_(std::move(bytes)) {}

  // Document type 3: the host's type for documents other than OFD, here PDF.
  int GetDocType() override { return TQ_DOC_OTHER; }
  int GetPageCount() override { return doc_->PageCount(); }
  IG_Page* OpenPage(int index) override {
    if (index < 0 || index >= GetPageCount()) return nullptr;
    return new PdfPage(this, index);
  }
  // A PDF carries no OFD attachments or custom tags.
  int CountAttachments() override { return 0; }
  bool GetAttachmentInfo(int, G_AttachmentInfo&) override { return false; }
  ICA_StreamReader* OpenAttachment(int) override { return nullptr; }
  int CountCustomTagTrees() override { return 0; }
  G_TreeNode* GetCustomTagTree(int) override { return nullptr; }
  COFD_Document* GetOfdDocument() override { return nullptr; }
  CCA_String GetMetaData(const CCA_String& name) override {
    for (const auto& [k, v] : doc_->Metadata())
      if (k == name.str()) return CCA_String(v);
    return CCA_String();
  }
  bool GetMetaDatas(G_MetaDatas& out) override {
    for (const auto& [k, v] : doc_->Metadata()) out.Set(CCA_String(k), CCA_String(v));
    return true;
  }
  const ofd::PageText* Text(int index) override { return doc_->Text(index); }

  pdfmodule::PdfDocument& Module() { return *doc_; }
  // The file as read: signatures are verified over these bytes.
  const std::string& Bytes() const { return bytes_; }

 private:
  std::unique_ptr<pdfmodule::PdfDocument> doc_;
  std::string bytes_;
};

bool PdfPage::IsValid() { return doc_->Text(index_) != nullptr; }

float PdfPage::GetPageWidth() {
  double w = 0, h = 0;
  return doc_->Module().PageSize(index_, w, h) ? static_cast<float>(w) : 0.0f;
}

float PdfPage::GetPageHeight() {
  double w = 0, h = 0;
  return doc_->Module().PageSize(index_, w, h) ? static_cast<float>(h) : 0.0f;
}

IG_TextPage* PdfPage::GetTextPage(TQSharedPtr<TQJson> options) {
  if (!IsValid()) return nullptr;
  bool merge = options && options->GetBool("IsMerge", false);
  std::unique_ptr<IG_TextPage>& slot = merge ? mergedTextPage_ : textPage_;
  if (!slot) slot = MakeTextPage(doc_, index_, merge);
  return slot.get();
}

TQErrorCode CodeOf(pdfmodule::Status s) {
  switch (s) {
    case pdfmodule::Status::kOk:
      return TQ_OK;
    case pdfmodule::Status::kIo:
      return TQ_ERR_IO;
    case pdfmodule::Status::kTooLarge:
      return TQ_ERR_LIMIT;
    default:
      return TQ_ERR_FORMAT;
  }
}

// Opens bytes with the module; null with code and message set when it cannot.
std::unique_ptr<pdfmodule::PdfDocument> OpenWithModule(const std::string& bytes, TQErrorCode& code,
                                                       std::string& message) {
  const ModuleHandle& m = Module();
  if (!m.open) {
    code = TQ_ERR_FORMAT;
    message = m.error;
    return nullptr;
  }
  int status = 0;
  char why[512] = {0};
  std::unique_ptr<pdfmodule::PdfDocument> doc(
      m.open(pdfmodule::kPdfModuleVersion, bytes.data(), bytes.size(), &status, why, sizeof why));
  if (!doc) {
    code = CodeOf(static_cast<pdfmodule::Status>(status));
    if (!code) code = TQ_ERR_FORMAT;
    message = why[0] ? why : "not a readable PDF document";
  }
  return doc;
}

bool ReadFile(const std::string& path, std::string& bytes, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0 || static_cast<std::uint64_t>(size) > ofd::DefaultLimits().maxPackageBytes) {
    error = size < 0 ? "cannot read " + path : "the document is larger than this host reads";
    return false;
  }
  bytes.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  if (size && !in.read(bytes.data(), size)) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

class PdfToOfdConverter : public ITQApiConverter {
 public:
  bool Convert(ITQApiContext* ctx, const CCA_WString& path, ICA_StreamWriter* writer, TQSharedPtr<TQJson>) override {
    auto fail = [&](TQErrorCode code, const std::string& message) {
      if (ctx) ctx->SetError(code, message.c_str());
      return false;
    };
    if (!writer) return fail(TQ_ERR_INVALID, "Convert needs a writer");
    std::string bytes, error;
    if (!ReadFile(CCA_StringConverter::unicode_to_utf8(path).str(), bytes, error)) return fail(TQ_ERR_IO, error);
    TQErrorCode code = 0;
    std::unique_ptr<pdfmodule::PdfDocument> doc = OpenWithModule(bytes, code, error);
    if (!doc) return fail(code, error);
    std::string ofd, notes;
    if (!doc->ConvertToOfd(ofd, error, notes)) return fail(TQ_ERR_FORMAT, error);
    if (!writer->WriteBlock(ofd.data(), ofd.size())) return fail(TQ_ERR_IO, "the converted document cannot be written");
    return true;
  }
};

}  // namespace

bool LooksLikePdf(const char* data, std::size_t size) {
  // "%PDF-" at the start, or within the first kilobyte after junk some generators put first.
  std::size_t n = size < 1024 ? size : 1024;
  static const char kMagic[] = "%PDF-";
  for (std::size_t i = 0; i + 5 <= n; ++i)
    if (std::memcmp(data + i, kMagic, 5) == 0) return true;
  return false;
}

std::unique_ptr<IG_Document> OpenPdfDocument(const std::string& bytes, TQErrorCode& code, std::string& message) {
  std::unique_ptr<pdfmodule::PdfDocument> doc = OpenWithModule(bytes, code, message);
  if (!doc) return nullptr;
  if (doc->PageCount() < 1) {
    code = TQ_ERR_FORMAT;
    message = "not a readable PDF document: it has no pages";
    return nullptr;
  }
  // A document without any text cannot be read by this host: its pages are pictures.
  if (!doc->HasText()) {
    code = TQ_ERR_FORMAT;
    message = "no text on the page: a scanned invoice";
    return nullptr;
  }
  const bool repaired = doc->Repaired();
  auto host = std::make_unique<PdfHostDocument>(std::move(doc), bytes);
  code = TQ_OK;
  message = repaired ? "the PDF's cross-reference table was damaged and has been rebuilt" : "";
  return host;
}

const std::string* PdfFileBytes(IG_Document* doc) {
  auto* pdf = dynamic_cast<PdfHostDocument*>(doc);
  return pdf ? &pdf->Bytes() : nullptr;
}

pdfmodule::PdfDocument* PdfModuleDocument(IG_Document* doc) {
  auto* pdf = dynamic_cast<PdfHostDocument*>(doc);
  return pdf ? &pdf->Module() : nullptr;
}

std::unique_ptr<ITQApiConverter> MakePdfToOfdConverter() { return std::make_unique<PdfToOfdConverter>(); }

}  // namespace ofdhost
