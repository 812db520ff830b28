// Inside the PDF engine: the document's MuPDF state, shared by its stages (document.cpp opens
// and reads metadata, page_text.cpp turns structured text into ofd::PageText, convert.cpp
// writes pages as OFD). Only engine sources include this header.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "pdf/document.h"

namespace pdf {

// MuPDF's allocator for one document: malloc, with every live byte counted against a bound,
// so that a hostile file makes MuPDF fail an allocation (which it reports as an error) rather
// than take the machine's memory.
struct BoundedAllocator {
  std::size_t limit = 0;
  std::atomic<std::size_t> used{0};
  fz_alloc_context alloc{};
  explicit BoundedAllocator(std::size_t bound);
};

struct PageState {
  bool loaded = false;
  bool ok = false;
  PageSize size;
  fz_rect crop{};  // the page's bounds in MuPDF's space (points, y down, crop box origin)
  ofd::PageText text;
  std::string error;
};

struct Document::Impl {
  explicit Impl(const Limits& l) : limits(l), allocator(l.maxMemoryBytes) {}
  ~Impl();

  Limits limits;
  BoundedAllocator allocator;
  fz_context* ctx = nullptr;
  std::string bytes;
  fz_stream* stream = nullptr;
  pdf_document* doc = nullptr;
  bool repaired = false;
  std::vector<PageState> pages;
  bool metadataRead = false;
  std::vector<std::pair<std::string, std::string>> metadata;
  std::string xmp;
  int textFound = -1;  // -1 not yet known, 0 no page has text, 1 some page has

  // Reads the page's size and text into pages[index] (once).
  PageState& Load(std::size_t index);
};

// Fills page.text from MuPDF's structured text of a loaded page (page_text.cpp).
bool ReadPageText(fz_context* ctx, fz_page* page, const fz_rect& crop, const Limits& limits, ofd::PageText& out,
                  std::string& error);

constexpr double kMmPerPoint = 25.4 / 72.0;

}  // namespace pdf
