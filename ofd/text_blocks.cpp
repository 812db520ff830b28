// Text blocks: the runs of a page in reading order, one block per run or neighbouring runs of
// one line merged.
#include <algorithm>
#include <cmath>

#include "ofd/text.h"
#include "ofd/text_internal.h"
#include "unicode/utf_convert.h"

namespace ofd {

namespace {

// Sorts first[0 .. n) stably by key, ascending: the order std::stable_sort gives with
// key(a) < key(b). When every key is finite that order is a strict weak one and its stable
// result is unique, so it is found without the buffer std::stable_sort allocates: by insertion
// for short ranges (most lines), else by sorting (key, position) pairs in `scratch`. Any key
// that is not finite leaves it to std::stable_sort.
struct KeyedPosition {
  double key;
  std::uint32_t pos, value;
};

template <class Key>
void StableSortByKey(std::uint32_t* first, std::size_t n, Key key, std::vector<KeyedPosition>& scratch) {
  if (n < 2) return;
  bool finite = true;
  if (n <= 24) {
    for (std::size_t k = 0; k < n && finite; ++k) finite = std::isfinite(key(first[k]));
    if (finite) {
      for (std::size_t k = 1; k < n; ++k) {
        const std::uint32_t v = first[k];
        const double kv = key(v);
        std::size_t j = k;
        for (; j > 0 && kv < key(first[j - 1]); --j) first[j] = first[j - 1];
        first[j] = v;
      }
      return;
    }
  } else {
    scratch.clear();
    for (std::size_t k = 0; k < n; ++k) {
      const double kv = key(first[k]);
      finite = finite && std::isfinite(kv);
      scratch.push_back({kv, static_cast<std::uint32_t>(k), first[k]});
    }
    if (finite) {
      std::sort(scratch.begin(), scratch.end(), [](const KeyedPosition& a, const KeyedPosition& b) {
        return a.key != b.key ? a.key < b.key : a.pos < b.pos;
      });
      for (std::size_t k = 0; k < n; ++k) first[k] = scratch[k].value;
      return;
    }
  }
  std::stable_sort(first, first + n, [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
}

void OrderRunLines(const PageText& page, RunLines& out);
void PlanBlocks(const PageText& page, bool merge, const RunLines& lines, BlockPlan& plan);
BlockList BlockSlicesOf(const PageText& page, const BlockPlan& plan);

}  // namespace

// Blocks start as one per run. With `merge`, runs are put in lines (the band rule of
// TextByRect's lines applied to run boxes) and, left to right, a run joins the block before it when
//  - both have the same font size (within 5 %), and
//  - the horizontal gap between the block's right edge and the run's left edge is at most one
//    font size, and the run does not start more than half a font size left of that edge, or
//    the run's glyphs interleave with the block's (below).
// One font size tolerates the space a generator leaves out between words while keeping apart
// columns, which on the invoices are several sizes apart. This joins the output of generators
// that write one object per glyph into the words and numbers they print.
//
// A run interleaves with the block when the left edge of one of its glyphs lies left of the
// rightmost glyph left edge of the block: the two are painted into each other, like a date
// written as the digits "2024      11     07" with "年" and "月日" as objects of their own in
// the gaps, or a title painted twice 0.2 mm apart to look bold. Such a run's glyphs are merged
// into the block's by left edge, so the date reads "2024      年11     月07日" and the title
// "电电子子发发票票". The merge keeps the order of each side (a run's own glyphs are never
// reordered) and puts the block's glyph first on equal edges (MergeByLeft). Runs that do not
// interleave are appended to the block they join.
const BlockList& PageText::BlockSlices(bool merge) const {
  std::unique_ptr<BlockList>& slot = cache().blockLists[merge ? 1 : 0];
  if (!slot) slot = std::make_unique<BlockList>(BlockSlicesOf(*this, Plan(merge)));
  return *slot;
}

const BlockPlan& PageText::Plan(bool merge) const {
  std::unique_ptr<BlockPlan>& slot = cache().blockPlans[merge ? 1 : 0];
  if (!slot) {
    Cache& c = cache();
    if (!c.runLines) {
      c.runLines = std::make_unique<RunLines>();
      OrderRunLines(*this, *c.runLines);
    }
    slot = std::make_unique<BlockPlan>();
    PlanBlocks(*this, merge, *c.runLines, *slot);
  }
  return *slot;
}

namespace {

// Built in two passes: the first (PlanBlocks, kept per page, over the page's runs in line order
// from OrderRunLines, which both plans share) decides which runs make each block (and whether
// a run is merged into it by left edge), with each block's rectangle; the second
// (BlockSlicesOf) writes the blocks out as a BlockList (the glyphs of all blocks in one array,
// their text in one string).
void OrderRunLines(const PageText& page, RunLines& out) {
  const std::vector<TextRun>& runs = page.runs;
  std::vector<KeyedPosition> sortScratch;
  std::vector<std::uint32_t> order(runs.size());
  for (std::uint32_t i = 0; i < runs.size(); ++i) order[i] = i;
  StableSortByKey(
      order.data(), order.size(), [&](std::uint32_t ri) { return runs[ri].rect.CenterY(); }, sortScratch);
  // A run taller than one and a half font sizes is a column (vertical labels such as
  // "购买方", written with DeltaY only): it is a block of its own and takes no part in the
  // line bands, which it would otherwise straddle.
  auto isColumn = [&](const TextRun& r) { return r.glyphCount > 1 && r.rect.Height() > 1.5 * r.fontSize; };
  // Lines as slices of one array of runs; a line's top is the least top of its runs.
  struct Line {
    std::uint32_t begin, end;
    double top;
  };
  std::vector<std::uint32_t> lineRuns;
  lineRuns.reserve(order.size());
  std::vector<Line> lines;
  lines.reserve(order.size());
  auto addToLine = [&](std::uint32_t ri, bool fresh) {
    if (fresh) {
      const auto at = static_cast<std::uint32_t>(lineRuns.size());
      lines.push_back({at, at, runs[ri].rect.t});
    }
    Line& line = lines.back();
    line.top = std::min(line.top, runs[ri].rect.t);
    lineRuns.push_back(ri);
    ++line.end;
  };
  Rect seed;
  bool anyLine = false;
  for (std::uint32_t ri : order) {
    if (runs[ri].glyphCount == 0 || isColumn(runs[ri])) continue;
    const bool fresh = !anyLine || !SameBand(seed, runs[ri].rect);
    if (fresh) seed = runs[ri].rect;
    anyLine = true;
    addToLine(ri, fresh);
  }
  for (std::uint32_t ri : order)
    if (runs[ri].glyphCount != 0 && isColumn(runs[ri])) addToLine(ri, true);
  std::vector<std::uint32_t> lineOrder(lines.size());
  for (std::uint32_t i = 0; i < lines.size(); ++i) lineOrder[i] = i;
  StableSortByKey(
      lineOrder.data(), lineOrder.size(), [&](std::uint32_t li) { return lines[li].top; }, sortScratch);
  // Lines top to bottom, each left to right.
  out.runs.clear();
  out.runs.reserve(lineRuns.size());
  out.lineEnd.clear();
  out.lineEnd.reserve(lines.size());
  for (std::uint32_t li : lineOrder) {
    const Line& line = lines[li];
    std::uint32_t* const first = lineRuns.data() + line.begin;
    StableSortByKey(
        first, line.end - line.begin, [&](std::uint32_t ri) { return runs[ri].rect.l; }, sortScratch);
    out.runs.insert(out.runs.end(), first, lineRuns.data() + line.end);
    out.lineEnd.push_back(static_cast<std::uint32_t>(out.runs.size()));
  }
}

void PlanBlocks(const PageText& page, bool merge, const RunLines& lines, BlockPlan& plan) {
  const std::vector<TextRun>& runs = page.runs;
  const std::vector<Glyph>& glyphs = page.glyphs;
  using Step = BlockPlan::Step;
  std::vector<Step>& steps = plan.steps;
  steps.reserve(lines.runs.size());
  std::vector<BlockPlan::Block>& plans = plan.blocks;
  plans.reserve(lines.runs.size());
  std::uint32_t begin = 0;
  for (const std::uint32_t end : lines.lineEnd) {
    bool open = false;
    double blockMaxLeft = 0;  // rightmost glyph left edge of the open block
    for (std::uint32_t at = begin; at != end; ++at) {
      const std::uint32_t ri = lines.runs[at];
      const TextRun& r = runs[ri];
      bool join = false, interleave = false;
      double runMaxLeft = 0;
      if (merge) {
        double runMinLeft = glyphs[r.firstGlyph].box.l;
        runMaxLeft = runMinLeft;
        for (std::uint32_t k = 1; k < r.glyphCount; ++k) {
          runMinLeft = std::min(runMinLeft, glyphs[r.firstGlyph + k].box.l);
          runMaxLeft = std::max(runMaxLeft, glyphs[r.firstGlyph + k].box.l);
        }
        if (open) {
          const BlockPlan::Block& b = plans.back();
          double fs = std::max(b.fontSize, r.fontSize);
          double gap = r.rect.l - b.rect.r;
          interleave = runMinLeft < blockMaxLeft;
          join = std::fabs(b.fontSize - r.fontSize) <= 0.05 * fs && ((gap <= fs && gap >= -0.5 * fs) || interleave);
        }
      }
      if (!join) {
        const auto at = static_cast<std::uint32_t>(steps.size());
        plans.push_back({Rect{}, r.fontSize, at, at, 0});
        open = true;
        interleave = false;
        blockMaxLeft = runMaxLeft;
      }
      BlockPlan::Block& b = plans.back();
      blockMaxLeft = std::max(blockMaxLeft, runMaxLeft);
      // The block's rectangle grows glyph by glyph (a new block starts from its first glyph's
      // box), in a local: the glyph boxes and the block share a type, so the block in the
      // vector would be stored and loaded again for every glyph.
      const Glyph* const g = glyphs.data() + r.firstGlyph;
      Rect rect = b.rect;
      std::uint32_t k = 0;
      if (!join && r.glyphCount != 0) rect = g[k++].box;
      for (; k < r.glyphCount; ++k) rect = rect.United(g[k].box);
      b.rect = rect;
      steps.push_back({ri, interleave});
      b.endStep = static_cast<std::uint32_t>(steps.size());
      b.glyphCount += r.glyphCount;
    }
    begin = end;
  }
}

BlockList BlockSlicesOf(const PageText& page, const BlockPlan& plan) {
  const std::vector<TextRun>& runs = page.runs;
  const std::vector<Glyph>& glyphs = page.glyphs;
  const std::vector<BlockPlan::Block>& plans = plan.blocks;
  const std::vector<BlockPlan::Step>& steps = plan.steps;
  BlockList out;
  // Each block is written once, appended (a resize would zero them all first).
  out.blocks.reserve(plans.size());
  std::size_t total = 0;
  for (const BlockPlan::Block& p : plans) total += p.glyphCount;
  out.glyphs.resize(total);
  std::uint32_t* const all = out.glyphs.data();
  std::vector<std::uint32_t> mergeScratch;
  std::size_t at = 0;
  for (std::size_t bi = 0; bi < plans.size(); ++bi) {
    const BlockPlan::Block& p = plans[bi];
    BlockSlice& b = out.blocks.emplace_back();
    b.rect = p.rect;
    b.fontSize = p.fontSize;
    std::uint32_t* const into = all + at;
    std::size_t len = 0;
    for (std::uint32_t si = p.firstStep; si < p.endStep; ++si) {
      const TextRun& r = runs[steps[si].run];
      const std::uint32_t first = r.firstGlyph, n = r.glyphCount;
      if (!steps[si].interleave) {
        for (std::uint32_t k = 0; k < n; ++k) into[len + k] = first + k;
        len += n;
        continue;
      }
      // The run's glyphs are painted into the block's: merged by left edge (see above).
      mergeScratch.assign(into, into + len);
      MergeByLeft(
          glyphs, mergeScratch.data(), len, n, [first](std::size_t k) { return first + static_cast<std::uint32_t>(k); },
          into);
      len += n;
    }
    b.glyphBegin = static_cast<std::uint32_t>(at);
    at += len;
    b.glyphEnd = static_cast<std::uint32_t>(at);
  }
  // The text of every block, one after another (at most four bytes a glyph).
  out.text.resize(4 * total);
  char* const text = out.text.data();
  char* o = text;
  for (BlockSlice& b : out.blocks) {
    b.textBegin = static_cast<std::size_t>(o - text);
    for (std::uint32_t k = b.glyphBegin; k < b.glyphEnd; ++k) o = unicode::EncodeUtf8(glyphs[all[k]].ch, o);
    b.textEnd = static_cast<std::size_t>(o - text);
  }
  out.text.resize(static_cast<std::size_t>(o - text));
  return out;
}

}  // namespace

}  // namespace ofd
