// What the stages of the glyph model share (text_glyphs.cpp, text_lines.cpp,
// text_regions.cpp, text_blocks.cpp, text_search.cpp): the page's cache of derived data and
// the helpers more than one stage uses. Not for code outside those files.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ofd/text.h"
#include "unicode/utf_convert.h"

namespace ofd {

// UTF-8 of glyphs (their indices from idx(0) to idx(n - 1)), written through a pointer and
// allocated once at its exact length (or not at all when it is short): a short text is encoded
// into a buffer on the stack and copied, a longer one measured first.
template <class Index>
std::string GlyphsUtf8(const std::vector<Glyph>& glyphs, std::size_t n, Index idx) {
  constexpr std::size_t kStackGlyphs = 64;
  if (n <= kStackGlyphs) {
    char buf[4 * kStackGlyphs];
    char* o = buf;
    for (std::size_t k = 0; k < n; ++k) o = unicode::EncodeUtf8(glyphs[idx(k)].ch, o);
    return std::string(buf, static_cast<std::size_t>(o - buf));
  }
  std::size_t bytes = 0;
  for (std::size_t k = 0; k < n; ++k) bytes += unicode::Utf8Length(glyphs[idx(k)].ch);
  std::string out(bytes, '\0');
  char* o = out.data();
  for (std::size_t k = 0; k < n; ++k) o = unicode::EncodeUtf8(glyphs[idx(k)].ch, o);
  return out;
}

// The inclusion rule of every read: a glyph is inside a rectangle when the centre of its box is.
inline bool CentreInside(const Rect& rect, const Glyph& g) { return rect.Contains(g.box.CenterX(), g.box.CenterY()); }

// Two boxes share a line band when their vertical overlap is at least half the height of the
// lower one. Glyphs of one printed line with different sizes or baselines (a 4.23 mm tax
// number next to a 3.175 mm label, 0.3 mm lower) overlap by far more than that; glyphs of
// neighbouring lines (5 mm apart at 3 mm size) do not overlap at all.
inline bool SameBand(const Rect& a, const Rect& b) {
  double h = std::min(a.Height(), b.Height());
  if (!(h > 0)) return std::fabs(a.CenterY() - b.CenterY()) < 1e-9;
  return a.VerticalOverlap(b) >= 0.5 * h;
}

// Merges the glyphs add(0) .. add(addCount - 1) with have[0 .. haveCount) by left edge into
// `o`: each list keeps its own order, and on equal edges the glyph of `have` comes first. When
// every added glyph starts at or right of the last one of `have`, this is plain concatenation.
template <class Add>
void MergeByLeft(const std::vector<Glyph>& glyphs, const std::uint32_t* have, std::size_t haveCount,
                 std::size_t addCount, Add add, std::uint32_t* o) {
  std::size_t i = 0, k = 0;
  while (i < haveCount && k < addCount) {
    if (glyphs[add(k)].box.l < glyphs[have[i]].box.l)
      *o++ = add(k++);
    else
      *o++ = have[i++];
  }
  while (i < haveCount) *o++ = have[i++];
  while (k < addCount) *o++ = add(k++);
}

// What the region reads need of every text object, made for an object the first time a read
// reaches it (its box touches the rectangle):
//  - the bounds of its glyph centres, so that a rectangle holding all of them takes the whole
//    object without testing each glyph, and one missing all of them is passed over; an object
//    with a centre that is not a number (never inside anything) is never taken whole;
//  - the union of its glyph boxes in glyph order and the least and greatest left edges, the
//    values a read computes for a piece of every glyph;
//  - its UTF-8, encoded on first use into one buffer of the page and copied from there.
// An object reached by one read only (most of a goods list) is read glyph by glyph: the summary
// is made when a second read reaches it.
struct ItemSummary {
  double cl, ct, cr, cb;  // bounds of the glyph centres that are numbers
  Rect whole;             // union of every glyph box, in glyph order
  double minLeft, maxLeft;
  std::size_t textBegin = 0, textEnd = 0;
  std::uint8_t touches = 0;  // reads that reached the object, counted up to 2
  bool ready = false, allNumbers = true, textReady = false;
};

// The runs with glyphs in reading order, line after line, each line left to right (see
// OrderRunLines in text_blocks.cpp): what both block plans of a page start from.
struct RunLines {
  std::vector<std::uint32_t> runs;
  std::vector<std::uint32_t> lineEnd;  // where each line ends in `runs`
};

// Which runs make each text block, in reading order (see PlanBlocks in text_blocks.cpp).
struct BlockPlan {
  struct Step {
    std::uint32_t run;
    bool interleave;  // the run's glyphs are merged into the block's by left edge
  };
  struct Block {
    Rect rect;
    double fontSize;
    std::uint32_t firstStep, endStep, glyphCount;
  };
  std::vector<Step> steps;
  std::vector<Block> blocks;
};

// What the reads of a page derive from its arrays, kept so that each is built once:
//  - blocks: BlockSlices(false) and BlockSlices(true). A host text page lists them, and every
//    search runs over the merged ones; building them sorts every run of the page.
//  - search text: the characters of the merged blocks with the skipped characters left out,
//    block after block, with the glyph of each character and where each block ends. It holds
//    one skip set, the one of the last search; hosts search a page many times with the same
//    skip set.
struct PageText::Cache {
  std::unique_ptr<RunLines> runLines;        // shared by both plans
  std::unique_ptr<BlockPlan> blockPlans[2];  // [merge]
  std::unique_ptr<BlockList> blockLists[2];  // [merge], each made from its plan

  bool searchReady = false;
  std::u32string searchSkip;
  std::u32string searchText;
  std::vector<std::uint32_t> searchGlyph;   // glyph of each character of searchText
  std::vector<std::size_t> searchBlockEnd;  // end of each block in searchText
  std::u32string searchPattern;             // the needle without skipped characters

  // Working space of the region reads, reused from one call to the next so that a read
  // allocates only what it returns; nothing in it outlives the call that fills it.
  // The pieces of the region read in progress, in painting order: each an item with the
  // glyphs inside, either every glyph of it in glyph order (`whole`) or the slice [begin, end)
  // of pieceGlyphs. pieceGlyphs has room for every glyph of the items twice: the first half
  // holds the slices of cut objects, the second those of pieces joined on a line.
  struct Piece {
    Rect rect;
    std::uint32_t item, begin, end;
    bool whole;
  };
  std::vector<Piece> pieces, joinedPieces;
  std::unique_ptr<std::uint32_t[]> pieceGlyphs;
  std::size_t pieceGlyphsHalf = 0;
  std::vector<Rect> itemBoxes;  // each item's rect, packed for the reject of a region read
  std::vector<std::uint32_t> pieceNext;
  std::vector<double> pieceLefts;  // least and greatest left edges, tops and bottoms
  std::vector<std::uint32_t> pieceOrder, pieceParent, pieceActive, mergeScratch;
  std::vector<std::size_t> pieceSlot;

  std::vector<ItemSummary> itemSummaries;  // one per item once a region read ran
  std::unique_ptr<char[]> itemTexts;       // room for the UTF-8 of every glyph of the page
  std::size_t itemTextsUsed = 0;
};

}  // namespace ofd
