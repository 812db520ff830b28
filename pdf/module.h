// The PDF module's interface: what the host library sees of the module it loads at run time
// for document type 3 (libtqpdf.so in the host library's folder). One C entry point opens a
// document; the document is an abstract class whose page text is the OFD engine's model, so
// the host reads PDF pages with the code it reads OFD pages with.
//
// The module is built from the same source tree and with the same compiler as the host: the
// classes passed across (ofd::PageText, std::string, std::vector) have one layout on both sides.
// kPdfModuleVersion changes whenever this header does; the host refuses a module of another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ofd/text.h"

namespace pdfmodule {

constexpr int kPdfModuleVersion = 2;

enum class Status : int {
  kOk = 0,
  kIo = 1,
  kNotPdf = 2,
  kEncrypted = 3,
  kTooLarge = 4,
  kNoText = 5,
};

// A grey bitmap: one byte a pixel, 0 black, row by row.
struct GrayPicture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

class PdfDocument {
 public:
  virtual ~PdfDocument() = default;
  virtual int PageCount() = 0;
  // The page's crop box in millimetres; false for an unreadable page or a bad index.
  virtual bool PageSize(int index, double& width, double& height) = 0;
  // The page's text (millimetres, origin top-left of the crop box, y down), read once and kept
  // by the document; null for an unreadable page or a bad index.
  virtual const ofd::PageText* Text(int index) = 0;
  // Why page index cannot be read (empty when it can).
  virtual std::string PageError(int index) = 0;
  // True when some page has text.
  virtual bool HasText() = 0;
  // MuPDF rebuilt a damaged cross-reference table to open the file.
  virtual bool Repaired() = 0;
  // Info dictionary and XMP invoice entries, name -> text (see pdf/document.h).
  virtual const std::vector<std::pair<std::string, std::string>>& Metadata() = 0;
  // The document as an OFD package (zip bytes), its pages drawn as OFD pages. notes says what
  // the conversion left out; false with the reason in error when it fails.
  virtual bool ConvertToOfd(std::string& ofd, std::string& error, std::string& notes) = 0;
  // The images page index draws, each in grey at its own resolution, in drawing order: at most
  // maxImages, none larger than maxPixels. Empty for an unreadable page or a bad index.
  virtual std::vector<GrayPicture> PageImages(int index, std::size_t maxImages, std::size_t maxPixels) = 0;
  // Page index rendered in grey at dpi (lower when needed to stay within maxPixels). False with
  // the reason in error for an unreadable page or a bad index.
  virtual bool RenderPageGray(int index, double dpi, std::size_t maxPixels, GrayPicture& out, std::string& error) = 0;
};

}  // namespace pdfmodule

extern "C" {
// Opens the PDF in data[0, size) (the bytes are copied). version is the caller's
// kPdfModuleVersion. Null on failure, with *status and the reason in message (UTF-8, at most
// messageSize bytes with its terminator).
using TQOpenPdfDocumentFn = pdfmodule::PdfDocument* (*)(int version, const char* data, std::size_t size, int* status,
                                                        char* message, std::size_t messageSize);
}

// The entry point's name in the module.
#define TQ_PDF_MODULE_ENTRY "TQOpenPdfDocument"
