// The PDF module's entry point: pdf::Document behind the interface of pdf/module.h.
#include "pdf/module.h"

#include <cstdio>

#include "pdf/convert.h"
#include "pdf/document.h"
#include "pdf/pictures.h"

namespace {

// Adapts pdf::Document to the host's abstract interface. The C entry point below opens the
// document and hands it over wrapped in this class, which owns it from then on. Signed page
// indices are checked through Valid before being cast for the engine, and engine results are moved
// or copied into the interface's own types.
class ModuleDocument : public pdfmodule::PdfDocument {
 public:
  explicit ModuleDocument(std::unique_ptr<pdf::Document> doc) : doc_(std::move(doc)) {}
  int PageCount() override { return static_cast<int>(doc_->PageCount()); }
  bool PageSize(int index, double& width, double& height) override {
    // Size alone would give {0, 0} for an unreadable page, so readability is asked first; on
    // false, width and height keep the caller's values.
    if (!Valid(index) || !doc_->PageReadable(static_cast<std::size_t>(index))) return false;
    pdf::PageSize s = doc_->Size(static_cast<std::size_t>(index));
    width = s.width;
    height = s.height;
    return true;
  }
  const ofd::PageText* Text(int index) override {
    // Null sets an unreadable page apart from a readable one without text. The pointer refers to
    // text held by doc_, so it must not outlive this object.
    if (!Valid(index) || !doc_->PageReadable(static_cast<std::size_t>(index))) return nullptr;
    return &doc_->Text(static_cast<std::size_t>(index));
  }
  std::string PageError(int index) override {
    return Valid(index) ? doc_->PageError(static_cast<std::size_t>(index)) : std::string("no such page");
  }
  bool HasText() override { return doc_->HasText(); }
  bool Repaired() override { return doc_->Repaired(); }
  const std::vector<std::pair<std::string, std::string>>& Metadata() override { return doc_->Metadata(); }
  bool ConvertToOfd(std::string& ofd, std::string& error, std::string& notes) override {
    // On failure only error is written; ofd and notes stay as they were.
    pdf::ConvertResult r = pdf::ConvertToOfd(*doc_);
    if (!r.ok) {
      error = r.error;
      return false;
    }
    ofd = std::move(r.package);
    notes = r.notes;
    return true;
  }
  std::vector<pdfmodule::GrayPicture> PageImages(int index, std::size_t maxImages, std::size_t maxPixels) override {
    std::vector<pdfmodule::GrayPicture> out;
    if (!Valid(index)) return out;
    // No error is passed on: a page that fails part way still yields the images drawn before the
    // failure.
    for (pdf::GrayPicture& p : pdf::PageImages(*doc_, static_cast<std::size_t>(index), maxImages, maxPixels))
      out.push_back({p.width, p.height, std::move(p.pixels)});
    return out;
  }
  bool RenderPageGray(int index, double dpi, std::size_t maxPixels, pdfmodule::GrayPicture& out,
                      std::string& error) override {
    if (!Valid(index)) {
      error = "no such page";
      return false;
    }
    std::optional<pdf::GrayPicture> p =
        pdf::RenderPageGray(*doc_, static_cast<std::size_t>(index), dpi, maxPixels, &error);
    if (!p) return false;
    out = {p->width, p->height, std::move(p->pixels)};
    return true;
  }

 private:
  // With 3 pages, 0 to 2 pass; -1 and 3 do not.
  bool Valid(int index) const { return index >= 0 && static_cast<std::size_t>(index) < doc_->PageCount(); }
  std::unique_ptr<pdf::Document> doc_;
};

// kPage has no Status of its own and falls to kNotPdf together with the engine's kNotPdf.
pdfmodule::Status StatusOf(pdf::ErrorCode c) {
  switch (c) {
    case pdf::ErrorCode::kNone:
      return pdfmodule::Status::kOk;
    case pdf::ErrorCode::kIo:
      return pdfmodule::Status::kIo;
    case pdf::ErrorCode::kEncrypted:
      return pdfmodule::Status::kEncrypted;
    case pdf::ErrorCode::kTooLarge:
      return pdfmodule::Status::kTooLarge;
    case pdf::ErrorCode::kNoText:
      return pdfmodule::Status::kNoText;
    default:
      return pdfmodule::Status::kNotPdf;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) pdfmodule::PdfDocument* TQOpenPdfDocument(
    int version, const char* data, std::size_t size, int* status, char* message, std::size_t messageSize) {
  // Both outputs are optional. A long message is cut to fit: messageSize 8 leaves 7 bytes and the
  // terminator.
  auto fail = [&](pdfmodule::Status s, const std::string& m) -> pdfmodule::PdfDocument* {
    if (status) *status = static_cast<int>(s);
    if (message && messageSize) std::snprintf(message, messageSize, "%s", m.c_str());
    return nullptr;
  };
  // Checked before any object is made, because a caller built on another header could call the
  // wrong virtual methods.
  if (version != pdfmodule::kPdfModuleVersion)
    return fail(pdfmodule::Status::kNotPdf, "the PDF module is of another version than the host");
  if (!data && size) return fail(pdfmodule::Status::kIo, "no data");
  pdf::Error e;
  // The explicit size keeps zero bytes inside the PDF; null data with size 0 becomes an empty
  // string.
  std::unique_ptr<pdf::Document> doc = pdf::Document::OpenMemory(std::string(data ? data : "", size), e);
  if (!doc) return fail(StatusOf(e.code), e.message);
  if (status) *status = 0;
  if (message && messageSize) message[0] = 0;
  // Ownership passes to the caller.
  return new ModuleDocument(std::move(doc));
}
