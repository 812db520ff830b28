// The glyph model of a page and the reads built on it: region reads, text by rectangle, runs
// in a rectangle, text blocks (optionally merged), search.
//
// The stages live in their own files: collection (text_glyphs.cpp), lines (text_lines.cpp),
// region reads (text_regions.cpp), blocks (text_blocks.cpp), search (text_search.cpp).
//
// A page's text is held in three flat arrays: glyphs, runs (slices of glyphs) and items (one
// per text object, slices of runs and glyphs). Every glyph carries its own box in page
// millimetres (origin top-left), computed once when the page is read; every read below works
// on those boxes with one inclusion rule: a glyph is inside a rectangle when the centre of its
// box is.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ofd/geometry.h"
#include "ofd/limits.h"
#include "ofd/page_scan.h"

namespace ofd {

struct Glyph {
  char32_t ch = 0;
  double x = 0, y = 0;  // pen position (start of the glyph on its baseline), page mm
  Rect box;             // page mm
  std::uint32_t run = 0;
};

struct TextRun {
  std::uint32_t item = 0;
  std::uint32_t firstGlyph = 0, glyphCount = 0;
  std::uint32_t textCode = 0;  // index of the TextCode inside its object
  Rect rect;                   // union of the glyph boxes
  double fontSize = 0;         // page mm
};

// Where a text object comes from, in painting order.
enum class TextSource : std::uint8_t { kBackgroundTemplate, kContent, kForegroundTemplate };

struct TextItem {
  std::uint64_t ID = 0;
  Rect Boundary;  // as declared (x y w h turned into l t r b)
  Matrix CTM;
  double Size = 0;      // as declared, object units
  double fontSize = 0;  // Size scaled by the CTM, page mm
  std::uint64_t Font = 0;
  std::uint32_t firstRun = 0, runCount = 0;
  std::uint32_t firstGlyph = 0, glyphCount = 0;
  Rect rect;  // union of the glyph boxes (not the Boundary)
  TextSource source = TextSource::kContent;
  std::uint64_t templateId = 0;  // the template page it comes from, 0 for page content
  std::uint64_t layerId = 0;
};

// A text object cut down to the glyphs inside a region.
struct TextPiece {
  std::uint32_t item = 0;
  std::uint64_t objectId = 0;
  std::string text;  // UTF-8
  Rect rect;         // union of the boxes of those glyphs
  double fontSize = 0;
  std::vector<std::uint32_t> glyphs;
};

struct RunInRect {
  std::uint32_t run = 0;
  std::u16string text;  // the run's glyphs inside the rectangle
  Rect rect;
  double fontSize = 0;
};

// The text blocks of a page in one piece of storage: block i's glyphs (in reading order) are
// glyphs[blocks[i].glyphBegin, blocks[i].glyphEnd) and its UTF-8 is
// text[blocks[i].textBegin, blocks[i].textEnd).
struct BlockSlice {
  Rect rect;
  double fontSize = 0;
  std::uint32_t glyphBegin = 0, glyphEnd = 0;
  std::size_t textBegin = 0, textEnd = 0;
};

struct BlockList {
  std::vector<BlockSlice> blocks;
  std::vector<std::uint32_t> glyphs;
  std::string text;

  std::size_t size() const { return blocks.size(); }
  std::span<const std::uint32_t> Glyphs(std::size_t i) const {
    return {glyphs.data() + blocks[i].glyphBegin, blocks[i].glyphEnd - blocks[i].glyphBegin};
  }
  std::string_view Text(std::size_t i) const {
    return std::string_view(text).substr(blocks[i].textBegin, blocks[i].textEnd - blocks[i].textBegin);
  }
};

struct SearchHit {
  Rect rect;                     // union of the matched glyphs
  std::vector<Rect> glyphRects;  // one per matched glyph (skipped characters excluded)
};

struct BlockPlan;  // which runs make each text block (text_internal.h)

// The arrays are filled once (by TextCollector) and then only read. The reads keep derived
// data of the page (the text blocks and the search text) in a cache built on first use, so a
// page that is searched and read region by region many times
// pays for each of those once. Like Document, a PageText is not thread-safe: the const reads
// fill that cache. Code that changes the arrays after a read calls ClearCache(); a copy of a
// PageText starts with an empty cache.
class PageText {
 public:
  std::vector<Glyph> glyphs;
  std::vector<TextRun> runs;
  std::vector<TextItem> items;
  bool truncated = false;  // a bound of limits.h cut the page short

  // Drops the derived data; the next read builds it again from the arrays.
  void ClearCache();

  std::string ItemText(std::size_t item) const;

  // For every text object with glyphs inside `rect`, the object made of just those glyphs, in
  // painting order, except that pieces of one line whose glyphs interleave in x (objects
  // painted into each other) are one piece, its glyphs ordered by x: see text_regions.cpp.
  // Without `withText` the pieces' text is left empty (for callers that encode the glyphs
  // themselves).
  std::vector<TextPiece> LinePiecesInRect(const Rect& rect, bool withText = true) const;
  // The pieces of LinePiecesInRect(rect, true) with their glyph lists left empty, for callers
  // that keep only text, rectangle and size (one allocation less per piece).
  std::vector<TextPiece> LineTextPiecesInRect(const Rect& rect) const;
  // Text of the glyphs inside `rect` in reading order: lines top to bottom, each left to
  // right, lines joined by `lineSeparator`.
  std::string TextByRect(const Rect& rect, std::string_view lineSeparator = "") const;
  // Runs with glyphs inside `rect`, top to bottom (then left to right).
  std::vector<RunInRect> RunsInRect(const Rect& rect) const;
  // Text blocks of the page in reading order (see BlockList): one per run, or with `merge`
  // neighbouring runs of one line joined. Built once per page and kept; valid until
  // ClearCache().
  const BlockList& BlockSlices(bool merge) const;
  // Finds `needle` in the merged blocks, ignoring the characters of `skip` on both sides.
  std::vector<SearchHit> Search(std::u32string_view needle, std::u32string_view skip) const;
  std::vector<SearchHit> Search(std::string_view needleUtf8, std::string_view skipUtf8) const;

 private:
  struct Cache;
  // Owns the cache; copying a page does not copy it (a copy may be changed, see above).
  struct CacheSlot {
    CacheSlot();
    CacheSlot(const CacheSlot&);
    CacheSlot(CacheSlot&&) noexcept;
    CacheSlot& operator=(const CacheSlot&);
    CacheSlot& operator=(CacheSlot&&) noexcept;
    ~CacheSlot();
    std::unique_ptr<Cache> p;
  };

  Cache& cache() const;
  const BlockPlan& Plan(bool merge) const;
  // The region reads in steps over working space of the cache: the pieces of the objects cut
  // to the rectangle, then those of one line joined, then the result made from them.
  void CollectPieces(const Rect& rect) const;
  void JoinLinePieces() const;
  std::vector<TextPiece> MakePieces(bool withText, bool withGlyphs) const;

  mutable CacheSlot cache_;
};

// Collects the text objects of a page or template part (its content as page_scan.h reads it)
// into a PageText.
class TextCollector {
 public:
  TextCollector(PageText& out, const Limits& limits) : out_(out), limits_(limits) {}
  // Appends the text objects of `page` in painting order.
  void Add(const ScannedPage& page, TextSource source, std::uint64_t templateId);

 private:
  // One object: its attributes (data() == nullptr when absent) and its TextCodes in order.
  void AddObject(const ScannedObject& attrs, const ScannedTextCode* codes, std::size_t codeCount);

  PageText& out_;
  const Limits& limits_;
  // Scratch buffers reused from one TextCode to the next: the decoded text (room for
  // textCapacity_ code points) and the steps.
  std::unique_ptr<char32_t[]> text_;
  std::size_t textCapacity_ = 0;
  std::vector<double> dxs_, dys_;
  std::vector<ScannedTextCode> codes_;
  TextSource source_ = TextSource::kContent;
  std::uint64_t templateId_ = 0;
};

// Parses an ST_ID attribute value; 0 when absent or not a number.
std::uint64_t ParseId(const char* s);

// The characters of a TextCode as its DeltaX steps count them. A TextCode holds one line of
// text; a run of white space in it that holds a line break is the indentation a reformatting
// tool put into the element (real files carry it). At either end such a run is dropped; between
// characters it stands for the one space the tool broke the line at, which keeps its step (the
// check code "05010 85915 14533 69093" of a real file, broken after its first group, has
// DeltaX steps for its three spaces). Other white space is text. Rewrites text[0, n) in place
// and returns the count left.
std::size_t NormalizeLayoutWhitespace(char32_t* text, std::size_t n);
std::uint64_t ParseId(std::string_view s);

}  // namespace ofd
