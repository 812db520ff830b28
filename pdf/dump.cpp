// pdf_dump: prints what the PDF engine reads from a file (page sizes, text objects in reading
// order with their boxes, metadata). A tool for looking at new invoices.
#include <cstdio>

#include "pdf/document.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pdf_dump file.pdf\n");
    return 2;
  }
  pdf::Error e;
  auto doc = pdf::Document::Open(argv[1], e);
  if (!doc) {
    std::fprintf(stderr, "pdf_dump: %s\n", e.message.c_str());
    return 1;
  }
  std::printf("pages %zu repaired %d\n", doc->PageCount(), doc->Repaired() ? 1 : 0);
  for (const auto& [k, v] : doc->Metadata()) std::printf("meta %s = %s\n", k.c_str(), v.c_str());
  for (std::size_t p = 0; p < doc->PageCount(); ++p) {
    pdf::PageSize s = doc->Size(p);
    const ofd::PageText& t = doc->Text(p);
    std::printf("page %zu %.2f x %.2f mm, %zu objects, %zu glyphs %s\n", p, s.width, s.height, t.items.size(),
                t.glyphs.size(), doc->PageError(p).c_str());
    for (std::size_t i = 0; i < t.items.size(); ++i) {
      const ofd::TextItem& it = t.items[i];
      std::printf("  [%zu] %.2f %.2f %.2f %.2f size %.2f  %s\n", i, it.rect.l, it.rect.t, it.rect.r, it.rect.b,
                  it.fontSize, t.ItemText(i).c_str());
    }
  }
  return 0;
}
