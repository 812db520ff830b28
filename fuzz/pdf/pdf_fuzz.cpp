// libFuzzer target: open a PDF from arbitrary bytes with the PDF engine, read every page's size
// and text (blocks, region reads, search), the pictures the QR check looks at (the images a
// page draws, the page rendered in grey at a low resolution), the metadata with the XMP invoice
// entries, and convert the document to OFD, reading the package back with the OFD engine.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ofd/document.h"
#include "pdf/convert.h"
#include "pdf/document.h"
#include "pdf/pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Small bounds keep each input fast; the code paths are the same as with the defaults.
  pdf::Limits limits;
  limits.maxMemoryBytes = 256u << 20;
  limits.maxPages = 16;
  limits.maxTextObjectsPerPage = 20000;
  limits.maxGlyphsPerPage = 200000;
  pdf::Error error;
  auto doc = pdf::Document::OpenMemory(std::string(reinterpret_cast<const char*>(data), size), error, limits);
  if (!doc) return 0;
  doc->Repaired();
  doc->HasText();
  for (std::size_t i = 0; i < doc->PageCount(); ++i) {
    doc->Size(i);
    const ofd::PageText& t = doc->Text(i);
    std::string all = t.TextByRect(ofd::Rect{0, 0, 1e4, 1e4}, "\n");
    t.BlockSlices(true);
    t.RunsInRect(ofd::Rect{0, 0, 100, 100});
    t.LinePiecesInRect(ofd::Rect{10, 10, 200, 200});
    t.Search("发票", " ");
    pdf::PageImages(*doc, i, 8, 1u << 20);
    pdf::RenderPageGray(*doc, i, 36, 1u << 18);
  }
  doc->Metadata();
  pdf::ConvertResult r = pdf::ConvertToOfd(*doc);
  if (r.ok) {
    ofd::Error e;
    if (auto ofdDoc = ofd::Document::OpenMemory(std::move(r.package), e))
      for (std::size_t i = 0; i < ofdDoc->PageCount(); ++i) ofdDoc->Text(i);
  }
  return 0;
}
