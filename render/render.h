// render::Renderer: draws the pages of an OFD document with cairo, to PNG or PDF.
//
// A page is drawn as the format defines it: template pages marked Background, the page's
// layers, template pages marked Foreground, then the appearances of its visible annotations
// and the seal pictures of its signatures at their stamps. Objects are drawn in document
// order with their Boundary clip, CTM, Clips, DrawParam chain, colours and alpha; text uses
// the font file embedded in the package when there is one, else the named font through
// fontconfig with a CJK fallback.
//
// Bad input never stops a page: whatever cannot be drawn (a missing font or image, a broken
// picture, a path or CTM outside the bounds) is skipped and named in the warnings, and the
// rest of the page is drawn. Every loop is bounded (objects, nesting, path operators, image
// pixels, page pixels), like the reader's limits.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <cairo.h>

#include "ofd/document.h"

namespace render {

// Things skipped while drawing, each named once.
class Warnings {
 public:
  void Add(const std::string& message);
  const std::vector<std::string>& List() const { return list_; }
  bool Empty() const { return list_.empty(); }

 private:
  std::vector<std::string> list_;
  std::size_t dropped_ = 0;
};

struct RenderLimits {
  // Objects drawn on one page, its templates, annotations and seals included.
  std::size_t maxObjects = 200000;
  // Path operators of one path.
  std::size_t maxPathOperators = 1000000;
  // Glyphs of one page.
  std::size_t maxGlyphs = 2000000;
  // Decoded pixels of one image.
  std::size_t maxImagePixels = 64u * 1024u * 1024u;
  // Pixels of one PNG page; a page that would be larger is drawn at the highest resolution
  // that fits, with a warning.
  std::size_t maxPagePixels = 64u * 1024u * 1024u;  // A4 at 800 dpi
  // Nesting of PageBlocks and composite units.
  std::size_t maxDepth = 64;
  // Page sides above this (mm) are cut to it.
  double maxPageSide = 5000;
};

class Renderer {
 public:
  // The document must outlive the renderer.
  explicit Renderer(ofd::Document& doc, const RenderLimits& limits = RenderLimits());
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  ofd::Document& Document() { return doc_; }

  // Page size in mm ({0, 0} when it has none; drawing then uses A4).
  std::pair<double, double> PageSize(std::size_t index);

  // Draws page `index` into cr, whose user space must be the page in millimetres (origin top
  // left, y down). False only when there is no such page; anything skipped goes to warnings.
  bool DrawPage(std::size_t index, cairo_t* cr, Warnings& warnings);

  // One page as PNG bytes at `dpi` (white background). False (with *error) for no such page
  // or a resolution that is not usable.
  bool RenderPng(std::size_t index, double dpi, std::string& png, Warnings& warnings, std::string* error);

  // The given pages (all when empty) as one PDF: each page at its own size, text as text with
  // the fonts embedded as subsets, metadata from the document. False (with *error) when a page
  // index is out of range or cairo fails.
  bool RenderPdf(const std::vector<std::size_t>& pages, std::string& pdf, Warnings& warnings, std::string* error,
                 const std::string& fallbackTitle = "");

  struct State;  // render/state.h: caches kept between pages

 private:
  ofd::Document& doc_;
  RenderLimits limits_;
  std::unique_ptr<State> state_;
};

}  // namespace render
