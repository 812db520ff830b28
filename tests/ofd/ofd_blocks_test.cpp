// Text blocks and line pieces are built without per-line and per-glyph allocations (plans,
// flat line slices, sorts without a buffer when the keys allow it). They must answer bit for
// bit what the plain construction answers: a vector per line, std::stable_sort everywhere, the
// text appended glyph by glyph. Checked on every sample page and on variants of them with
// shuffled runs, coordinates snapped to a coarse grid (many equal sort keys, so stability
// shows) and non-finite coordinates (the sorts' fallback).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>

#include "ofd/document.h"
#include "unicode/utf_convert.h"
#include "ofd_test_util.h"

namespace {

using ofd::PageText;
using ofd::Rect;
using TextBlock = ofdtest::Block;

bool SameBand(const Rect& a, const Rect& b) {
  double h = std::min(a.Height(), b.Height());
  if (!(h > 0)) return std::fabs(a.CenterY() - b.CenterY()) < 1e-9;
  return a.VerticalOverlap(b) >= 0.5 * h;
}

// The blocks by their definition (see text_blocks.cpp).
std::vector<TextBlock> PlainBlocks(const PageText& t, bool merge) {
  const auto& runs = t.runs;
  const auto& glyphs = t.glyphs;
  std::vector<std::uint32_t> order(runs.size());
  for (std::uint32_t i = 0; i < runs.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return runs[a].rect.CenterY() < runs[b].rect.CenterY(); });
  auto isColumn = [&](const ofd::TextRun& r) { return r.glyphCount > 1 && r.rect.Height() > 1.5 * r.fontSize; };
  std::vector<std::vector<std::uint32_t>> lines;
  Rect seed;
  for (std::uint32_t ri : order) {
    if (runs[ri].glyphCount == 0 || isColumn(runs[ri])) continue;
    if (lines.empty() || !SameBand(seed, runs[ri].rect)) {
      lines.emplace_back();
      seed = runs[ri].rect;
    }
    lines.back().push_back(ri);
  }
  for (std::uint32_t ri : order)
    if (runs[ri].glyphCount != 0 && isColumn(runs[ri])) lines.push_back({ri});
  auto top = [&](const std::vector<std::uint32_t>& line) {
    double v = runs[line.front()].rect.t;
    for (std::uint32_t ri : line) v = std::min(v, runs[ri].rect.t);
    return v;
  };
  std::stable_sort(lines.begin(), lines.end(), [&](const auto& a, const auto& b) { return top(a) < top(b); });
  std::vector<TextBlock> out;
  for (auto& line : lines) {
    std::stable_sort(line.begin(), line.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return runs[a].rect.l < runs[b].rect.l; });
    bool open = false;
    double blockMaxLeft = 0;
    for (std::uint32_t ri : line) {
      const ofd::TextRun& r = runs[ri];
      double minL = glyphs[r.firstGlyph].box.l, maxL = minL;
      for (std::uint32_t k = 1; k < r.glyphCount; ++k) {
        minL = std::min(minL, glyphs[r.firstGlyph + k].box.l);
        maxL = std::max(maxL, glyphs[r.firstGlyph + k].box.l);
      }
      bool join = false, interleave = false;
      if (merge && open) {
        const TextBlock& b = out.back();
        double fs = std::max(b.fontSize, r.fontSize), gap = r.rect.l - b.rect.r;
        interleave = minL < blockMaxLeft;
        join = std::fabs(b.fontSize - r.fontSize) <= 0.05 * fs && ((gap <= fs && gap >= -0.5 * fs) || interleave);
      }
      if (!join) {
        out.emplace_back().fontSize = r.fontSize;
        open = true;
        interleave = false;
        blockMaxLeft = maxL;
      }
      TextBlock& b = out.back();
      blockMaxLeft = std::max(blockMaxLeft, maxL);
      for (std::uint32_t k = 0; k < r.glyphCount; ++k)
        b.rect = b.glyphs.empty() && k == 0 ? glyphs[r.firstGlyph].box : b.rect.United(glyphs[r.firstGlyph + k].box);
      if (!interleave) {
        for (std::uint32_t k = 0; k < r.glyphCount; ++k) {
          b.glyphs.push_back(r.firstGlyph + k);
          unicode::AppendUtf8(b.text, glyphs[r.firstGlyph + k].ch);
        }
        continue;
      }
      std::vector<std::uint32_t> merged;
      std::size_t i = 0, k = 0;
      while (i < b.glyphs.size() && k < r.glyphCount) {
        if (glyphs[r.firstGlyph + k].box.l < glyphs[b.glyphs[i]].box.l)
          merged.push_back(r.firstGlyph + static_cast<std::uint32_t>(k++));
        else
          merged.push_back(b.glyphs[i++]);
      }
      merged.insert(merged.end(), b.glyphs.begin() + static_cast<std::ptrdiff_t>(i), b.glyphs.end());
      for (; k < r.glyphCount; ++k) merged.push_back(r.firstGlyph + static_cast<std::uint32_t>(k));
      b.glyphs = merged;
      b.text.clear();
      for (std::uint32_t gi : b.glyphs) unicode::AppendUtf8(b.text, glyphs[gi].ch);
    }
  }
  return out;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool SameBits(const Rect& a, const Rect& b) {
  return SameBits(a.l, b.l) && SameBits(a.t, b.t) && SameBits(a.r, b.r) && SameBits(a.b, b.b);
}

// "" when equal, else where they first differ.
std::string CompareBlocks(const std::vector<TextBlock>& got, const std::vector<TextBlock>& want) {
  if (got.size() != want.size())
    return "block count " + std::to_string(got.size()) + " != " + std::to_string(want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const TextBlock& g = got[i];
    const TextBlock& w = want[i];
    if (g.text != w.text || g.glyphs != w.glyphs || !SameBits(g.rect, w.rect) || !SameBits(g.fontSize, w.fontSize))
      return "block " + std::to_string(i) + ": \"" + g.text + "\" != \"" + w.text + "\"";
  }
  return "";
}

// The sample pages, then variants of each that reach the other paths of the sorts.
std::vector<PageText> Pages() {
  std::vector<PageText> pages;
  for (const char* name : {"standard-1p.ofd", "standard-goodslist-5p.ofd", "standard-text-only.ofd",
                           "digital-special-1p.ofd", "not-invoice-bank-receipt.ofd"}) {
    ofd::Error e;
    auto doc = ofd::Document::OpenMemory(ofdtest::ReadSample(name), e);
    EXPECT_TRUE(doc) << name << ": " << e.message;
    if (!doc) continue;
    for (std::size_t i = 0; i < doc->PageCount(); ++i) pages.push_back(doc->Text(i));
  }
  EXPECT_GE(pages.size(), 9u);
  std::mt19937 rng(11);
  const std::size_t real = pages.size();
  for (std::size_t p = 0; p < real; ++p) {
    // Runs in another order: ties and line membership are met in a different sequence.
    PageText shuffled = pages[p];
    std::shuffle(shuffled.runs.begin(), shuffled.runs.end(), rng);
    pages.push_back(shuffled);
    // Every coordinate on a 1 mm grid: many runs share a centre, a top or a left edge.
    PageText snapped = shuffled;
    auto snap = [](Rect& r) { r = Rect{std::round(r.l), std::round(r.t), std::round(r.r), std::round(r.b)}; };
    for (auto& g : snapped.glyphs) snap(g.box);
    for (auto& r : snapped.runs) snap(r.rect);
    pages.push_back(snapped);
    // Some coordinates not finite.
    PageText odd = pages[p];
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < odd.runs.size(); k += 7) odd.runs[k].rect.t = nan;
    for (std::size_t k = 3; k < odd.runs.size(); k += 13) odd.runs[k].rect.l = -inf;
    for (std::size_t k = 0; k < odd.glyphs.size(); k += 11) odd.glyphs[k].box.l = nan;
    pages.push_back(odd);
  }
  return pages;
}

// The blocks of a BlockList, one TextBlock each.
std::vector<TextBlock> Unsliced(const ofd::BlockList& list) {
  std::vector<TextBlock> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    TextBlock b;
    b.rect = list.blocks[i].rect;
    b.fontSize = list.blocks[i].fontSize;
    b.glyphs.assign(list.Glyphs(i).begin(), list.Glyphs(i).end());
    b.text = std::string(list.Text(i));
    out.push_back(b);
  }
  return out;
}

// Both variants of the blocks, made in either order (they share the page's lines of runs).
TEST(OfdBlocks, BlocksOfEveryPageAndVariantMatchThePlainConstruction) {
  const std::vector<PageText> pages = Pages();
  for (std::size_t p = 0; p < pages.size(); ++p)
    for (bool merge : {false, true}) {
      const std::vector<TextBlock> want = PlainBlocks(pages[p], merge);
      const PageText other = pages[p];  // the other variant made first
      other.BlockSlices(!merge);
      EXPECT_EQ(CompareBlocks(Unsliced(other.BlockSlices(merge)), want), "") << "page " << p << " merge " << merge;
      EXPECT_EQ(CompareBlocks(Unsliced(pages[p].BlockSlices(merge)), want), "") << "page " << p << " merge " << merge;
    }
}

// The region reads reuse working space of the page from one call to the next: reads in any
// order, with text and without, answer what the same read answers on a fresh copy.
TEST(OfdBlocks, RegionReadsDoNotDependOnTheReadsBeforeThem) {
  const std::vector<PageText> pages = Pages();
  std::mt19937 rng(5);
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const PageText& t = pages[p];
    for (int n = 0; n < 40; ++n) {
      const double x = rng() % 200, y = rng() % 140;
      const Rect r{x, y, x + 5 + rng() % 150, y + 3 + rng() % 40};
      const bool withText = rng() % 2;
      const PageText fresh = t;  // empty cache and working space
      const auto want = fresh.LinePiecesInRect(r, withText);
      const auto got = t.LinePiecesInRect(r, withText);
      const auto gotLines = t.LinePiecesInRect(r, withText);
      ASSERT_EQ(gotLines.size(), want.size()) << "page " << p << " call " << n;
      for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(gotLines[i].glyphs, want[i].glyphs) << "page " << p << " call " << n;
        EXPECT_EQ(gotLines[i].text, want[i].text);
        EXPECT_TRUE(SameBits(gotLines[i].rect, want[i].rect));
        EXPECT_EQ(gotLines[i].item, want[i].item);
      }
      // The same pieces with their text and no glyph lists, read after the others.
      const auto texts = t.LineTextPiecesInRect(r);
      ASSERT_EQ(texts.size(), want.size()) << "page " << p << " call " << n;
      for (std::size_t i = 0; i < want.size(); ++i) {
        std::string text;
        for (std::uint32_t gi : want[i].glyphs) unicode::AppendUtf8(text, t.glyphs[gi].ch);
        EXPECT_TRUE(texts[i].glyphs.empty());
        EXPECT_EQ(texts[i].text, text) << "page " << p << " call " << n;
        EXPECT_TRUE(SameBits(texts[i].rect, want[i].rect));
        EXPECT_EQ(texts[i].item, want[i].item);
        EXPECT_EQ(texts[i].objectId, want[i].objectId);
      }
      // Pieces without text carry none; with text, their text is the UTF-8 of their glyphs.
      for (const auto& piece : got) {
        std::string text;
        for (std::uint32_t gi : piece.glyphs) unicode::AppendUtf8(text, t.glyphs[gi].ch);
        EXPECT_EQ(piece.text, withText ? text : std::string());
      }
    }
  }
}

// The region reads by their definition: a piece per object of the glyphs whose box centre is
// inside, then the pieces of one line whose left-edge ranges overlap (strictly), with font
// sizes within 5 % and a shared band, joined transitively into the first of them.
std::vector<ofd::TextPiece> PlainObjects(const PageText& t, const Rect& r, bool withText) {
  std::vector<ofd::TextPiece> out;
  for (std::uint32_t i = 0; i < t.items.size(); ++i) {
    const ofd::TextItem& it = t.items[i];
    if (it.rect.r < r.l || it.rect.l > r.r || it.rect.b < r.t || it.rect.t > r.b) continue;
    ofd::TextPiece p;
    for (std::uint32_t k = 0; k < it.glyphCount; ++k) {
      const ofd::Glyph& g = t.glyphs[it.firstGlyph + k];
      if (!r.Contains(g.box.CenterX(), g.box.CenterY())) continue;
      p.rect = p.glyphs.empty() ? g.box : p.rect.United(g.box);
      p.glyphs.push_back(it.firstGlyph + k);
      if (withText) unicode::AppendUtf8(p.text, g.ch);
    }
    if (p.glyphs.empty()) continue;
    p.item = i;
    p.objectId = it.ID;
    p.fontSize = it.fontSize;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<ofd::TextPiece> PlainLinePieces(const PageText& t, const Rect& r, bool withText) {
  std::vector<ofd::TextPiece> pieces = PlainObjects(t, r, withText);
  const std::size_t n = pieces.size();
  std::vector<double> minL(n), maxL(n);
  for (std::size_t i = 0; i < n; ++i) {
    minL[i] = maxL[i] = t.glyphs[pieces[i].glyphs.front()].box.l;
    for (std::uint32_t gi : pieces[i].glyphs) {
      minL[i] = std::min(minL[i], t.glyphs[gi].box.l);
      maxL[i] = std::max(maxL[i], t.glyphs[gi].box.l);
    }
  }
  std::vector<std::size_t> root(n);
  for (std::size_t i = 0; i < n; ++i) root[i] = i;
  auto find = [&](std::size_t i) {
    while (root[i] != i) i = root[i];
    return i;
  };
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = a + 1; b < n; ++b) {
      if (!std::isfinite(minL[a]) || !std::isfinite(maxL[a]) || !std::isfinite(minL[b]) || !std::isfinite(maxL[b]))
        continue;
      // q: the one the sweep meets first (by first left edge, then index).
      const bool aFirst = minL[a] <= minL[b];
      const std::size_t q = aFirst ? a : b, p = aFirst ? b : a;
      const double fs = std::max(pieces[p].fontSize, pieces[q].fontSize);
      if (maxL[q] > minL[q] && maxL[q] > minL[p] && minL[q] < maxL[p] &&
          std::fabs(pieces[p].fontSize - pieces[q].fontSize) <= 0.05 * fs && SameBand(pieces[p].rect, pieces[q].rect)) {
        const std::size_t x = find(a), y = find(b);
        root[std::max(x, y)] = std::min(x, y);
      }
    }
  std::vector<ofd::TextPiece> out;
  std::vector<std::size_t> slot(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t g = find(i);
    if (g == i) {
      slot[i] = out.size();
      out.push_back(pieces[i]);
      continue;
    }
    ofd::TextPiece& group = out[slot[g]];
    std::vector<std::uint32_t> merged;
    std::merge(group.glyphs.begin(), group.glyphs.end(), pieces[i].glyphs.begin(), pieces[i].glyphs.end(),
               std::back_inserter(merged),
               [&](std::uint32_t x, std::uint32_t y) { return t.glyphs[x].box.l < t.glyphs[y].box.l; });
    group.glyphs = merged;
    group.rect = group.rect.United(pieces[i].rect);
    group.text.clear();
    if (withText)
      for (std::uint32_t gi : group.glyphs) unicode::AppendUtf8(group.text, t.glyphs[gi].ch);
  }
  return out;
}

// What LineTextPiecesInRect answers for these pieces: the same with no glyph lists.
std::vector<ofd::TextPiece> WithoutGlyphs(std::vector<ofd::TextPiece> pieces) {
  for (auto& p : pieces) p.glyphs.clear();
  return pieces;
}

std::string ComparePieces(const std::vector<ofd::TextPiece>& got, const std::vector<ofd::TextPiece>& want) {
  if (got.size() != want.size()) return std::to_string(got.size()) + " pieces, want " + std::to_string(want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto& g = got[i];
    const auto& w = want[i];
    if (g.item != w.item || g.objectId != w.objectId || g.text != w.text || g.glyphs != w.glyphs ||
        !SameBits(g.rect, w.rect) || !SameBits(g.fontSize, w.fontSize))
      return "piece " + std::to_string(i) + " (" + w.text + ") differs";
  }
  return "";
}

// An object met by more than one read is afterwards taken whole when every glyph centre is
// inside and passed over when none is, from what the page keeps of it: every read, the first
// and the later ones, answers bit for bit what the definition answers. The regions are the
// objects' own boxes (every centre inside, some centres on an edge), the same boxes a little
// smaller, bands and columns through them, and the whole page; on the variants some boxes
// are not numbers, which keeps an object from being taken whole.
TEST(OfdBlocks, RegionReadsOfWholeAndCutObjectsMatchTheDefinition) {
  const std::vector<PageText> pages = Pages();
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const PageText& t = pages[p];
    std::vector<Rect> regions{{-1e300, -1e300, 1e300, 1e300}};
    for (std::size_t i = 0; i < t.items.size(); i += 3) {
      const Rect& b = t.items[i].rect;
      regions.push_back(b);
      regions.push_back({b.l + 0.3, b.t + 0.3, b.r - 0.3, b.b - 0.3});
      regions.push_back({0, b.t, 220, b.b});
      regions.push_back({b.l, 0, b.r, 300});
    }
    for (int pass = 0; pass < 2; ++pass)
      for (std::size_t k = 0; k < regions.size(); ++k) {
        const Rect& r = regions[k];
        const bool withText = (k + pass) % 2 == 0;
        ASSERT_EQ(ComparePieces(t.LinePiecesInRect(r, withText), PlainLinePieces(t, r, withText)), "")
            << "page " << p << " region " << k << " pass " << pass;
        ASSERT_EQ(ComparePieces(t.LineTextPiecesInRect(r), WithoutGlyphs(PlainLinePieces(t, r, true))), "")
            << "page " << p << " region " << k << " pass " << pass;
      }
  }
}

// Adds a text object of one run to a hand-made page: a glyph of `text` at each left edge, 3
// wide, from `top` to `bottom`. An object without glyphs gets `emptyBox` as its box.
void AddObject(PageText& t, const std::vector<double>& lefts, double top, double bottom, const std::u32string& text,
               Rect emptyBox = {}) {
  ofd::TextItem it;
  it.ID = t.items.size() + 1;
  it.firstRun = static_cast<std::uint32_t>(t.runs.size());
  it.firstGlyph = static_cast<std::uint32_t>(t.glyphs.size());
  it.glyphCount = static_cast<std::uint32_t>(lefts.size());
  it.fontSize = 3;
  it.rect = emptyBox;
  if (!lefts.empty()) {
    ofd::TextRun run;
    run.item = static_cast<std::uint32_t>(t.items.size());
    run.firstGlyph = it.firstGlyph;
    run.glyphCount = it.glyphCount;
    run.fontSize = 3;
    for (std::size_t k = 0; k < lefts.size(); ++k) {
      ofd::Glyph g;
      g.ch = text[k];
      g.box = Rect{lefts[k], top, lefts[k] + 3, bottom};
      g.run = static_cast<std::uint32_t>(t.runs.size());
      run.rect = k == 0 ? g.box : run.rect.United(g.box);
      t.glyphs.push_back(g);
    }
    it.rect = run.rect;
    it.runCount = 1;
    t.runs.push_back(run);
  }
  t.items.push_back(it);
}

// Left edges of `n` glyphs side by side from `x0`, and `n` characters counting from `first`.
std::vector<double> Lefts(double x0, std::uint32_t n) {
  std::vector<double> out;
  for (std::uint32_t k = 0; k < n; ++k) out.push_back(x0 + 3 * k);
  return out;
}
std::u32string Chars(char32_t first, std::uint32_t n) {
  std::u32string out;
  for (std::uint32_t k = 0; k < n; ++k) out.push_back(first + k);
  return out;
}

// Objects without glyphs (their TextCodes all empty) are never pieces, whatever their box
// holds and however often a read reaches them: with boxes at the origin, inside the others and
// around the page, read by bounded regions and by unbounded ones, each read several times.
TEST(OfdBlocks, ObjectsWithoutGlyphsAreNeverPieces) {
  PageText t;
  auto add = [&](double x0, std::uint32_t n, Rect emptyBox) {
    AddObject(t, Lefts(x0, n), 10, 13, Chars(U'a', n), emptyBox);
  };
  const double inf = std::numeric_limits<double>::infinity();
  add(0, 0, Rect{});
  add(10, 3, Rect{});
  add(0, 0, Rect{10, 10, 19, 13});
  add(20, 2, Rect{});
  add(0, 0, Rect{-inf, -inf, inf, inf});
  add(0, 0, Rect{-1e300, -1e300, 1e300, 1e300});
  const Rect regions[] = {{-inf, -inf, inf, inf}, {-1e300, -1e300, 1e300, 1e300},
                          {0, 0, 100, 50},        {0, 0, 0, 0},
                          {10, 10, 19, 13},       {-inf, 11, inf, 12}};
  for (int pass = 0; pass < 3; ++pass)
    for (const Rect& r : regions) {
      ASSERT_EQ(ComparePieces(t.LinePiecesInRect(r), PlainLinePieces(t, r, true)), "") << "pass " << pass;
      ASSERT_EQ(ComparePieces(t.LineTextPiecesInRect(r), WithoutGlyphs(PlainLinePieces(t, r, true))), "");
      for (const auto& p : t.LinePiecesInRect(r)) EXPECT_NE(t.items[p.item].glyphCount, 0u);
    }
}

// An object whose glyph centres are all inside except one that is not a number (a NaN edge)
// is cut without that glyph, and one whose glyphs lie inside its box only by their centres
// still comes whole, on every read.
TEST(OfdBlocks, ObjectsWithANonNumberCentreAreNotTakenWhole) {
  PageText t;
  auto add = [&](double x0, std::uint32_t n) { AddObject(t, Lefts(x0, n), 10, 13, Chars(U'0', n)); };
  add(10, 4);
  add(40, 4);
  t.glyphs[5].box.r = std::numeric_limits<double>::quiet_NaN();  // second object, its second glyph
  const Rect r{0, 0, 100, 50};
  for (int pass = 0; pass < 3; ++pass) {
    const auto pieces = t.LinePiecesInRect(r);  // apart in x: not joined
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].text, "0123");
    EXPECT_EQ(pieces[0].glyphs, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(pieces[1].text, "023");
    EXPECT_EQ(pieces[1].glyphs, (std::vector<std::uint32_t>{4, 6, 7}));
    EXPECT_EQ(ComparePieces(t.LinePiecesInRect(r), PlainLinePieces(t, r, true)), "");
  }
}

// Two objects painted into each other in x (glyphs at 10 16 22 and 13 19 25) are one piece
// exactly when they share a band, however far apart their spans are: shifted within the band,
// shifted out of it, one just under the other, flat ones at one height or a hair apart, a flat
// one inside a tall one's span and outside it.
TEST(OfdBlocks, InterleavedObjectsJoinExactlyWhenTheyShareABand) {
  const struct {
    double at, bt, bb;  // A spans at .. at + ah; B spans bt .. bb
    double ah;
    std::size_t pieces;
  } cases[] = {
      {10, 10.6, 13.6, 3, 1},                    // 2.4 of 3 shared
      {10, 12, 15, 3, 2},                        // 1 of 3 shared
      {10, 13, 16, 3, 2},                        // B just under A
      {10, 8.5, 11.5, 3, 1},                     // above, half shared
      {11.5, 11.5, 11.5, 0, 1},                  // both flat, one height
      {11.5, 11.5 + 5e-10, 11.5 + 5e-10, 0, 1},  // both flat, centres a hair apart
      {11.5, 11.5 + 1e-6, 11.5 + 1e-6, 0, 2},    // both flat, apart
      {11.5, 10, 13, 0, 1},                      // A flat at B's centre
      {14, 10, 13, 0, 2},                        // A flat below B
  };
  for (const auto& c : cases) {
    PageText t;
    auto add = [&](std::vector<double> xs, double top, double bottom) {
      AddObject(t, xs, top, bottom, std::u32string(xs.size(), t.items.empty() ? U'a' : U'b'));
    };
    add({10, 16, 22}, c.at, c.at + c.ah);
    add({13, 19, 25}, c.bt, c.bb);
    const Rect r{0, 0, 100, 50};
    SCOPED_TRACE("A at " + std::to_string(c.at) + " B " + std::to_string(c.bt) + " - " + std::to_string(c.bb));
    for (int pass = 0; pass < 2; ++pass) {
      const auto pieces = t.LinePiecesInRect(r);
      EXPECT_EQ(pieces.size(), c.pieces);
      if (c.pieces == 1 && pieces.size() == 1) EXPECT_EQ(pieces[0].text, "ababab");
      EXPECT_EQ(ComparePieces(pieces, PlainLinePieces(t, r, true)), "");
    }
  }
}

// The code-point encoder used by the reads agrees with its length and replaces what is not a
// Unicode scalar value, at every boundary of the length classes.
TEST(OfdBlocks, EncodedGlyphLengthsAndReplacements) {
  const struct {
    char32_t cp;
    const char* utf8;
  } cases[] = {{0x0, ""},
               {0x41, "A"},
               {0x7F, "\x7F"},
               {0x80, "\xC2\x80"},
               {0x7FF, "\xDF\xBF"},
               {0x800, "\xE0\xA0\x80"},
               {0xD7FF, "\xED\x9F\xBF"},
               {0xD800, "\xEF\xBF\xBD"},
               {0xDFFF, "\xEF\xBF\xBD"},
               {0xE000, "\xEE\x80\x80"},
               {0xFFFF, "\xEF\xBF\xBF"},
               {0x10000, "\xF0\x90\x80\x80"},
               {0x10FFFF, "\xF4\x8F\xBF\xBF"},
               {0x110000, "\xEF\xBF\xBD"},
               {0xFFFFFFFF, "\xEF\xBF\xBD"}};
  for (const auto& c : cases) {
    const std::string want = c.cp == 0 ? std::string(1, '\0') : std::string(c.utf8);
    char buf[4];
    const std::size_t n = static_cast<std::size_t>(unicode::EncodeUtf8(c.cp, buf) - buf);
    EXPECT_EQ(std::string(buf, n), want) << std::hex << static_cast<std::uint32_t>(c.cp);
    EXPECT_EQ(unicode::Utf8Length(c.cp), want.size()) << std::hex << static_cast<std::uint32_t>(c.cp);
    std::string appended = "x";
    unicode::AppendUtf8(appended, c.cp);
    EXPECT_EQ(appended, "x" + want) << std::hex << static_cast<std::uint32_t>(c.cp);
  }
}

}  // namespace

namespace {

// Search by its definition: the merged blocks one by one, each with the skipped characters
// taken out, matched left to right without overlaps, never from one block into the next.
std::vector<ofd::SearchHit> PlainSearch(const PageText& t, std::u32string_view needle, std::u32string_view skip) {
  std::vector<ofd::SearchHit> out;
  auto skipped = [&](char32_t c) { return skip.find(c) != std::u32string_view::npos; };
  std::u32string pat;
  for (char32_t c : needle)
    if (!skipped(c)) pat.push_back(c);
  if (pat.empty()) return out;
  for (const TextBlock& b : PlainBlocks(t, true)) {
    std::u32string text;
    std::vector<std::uint32_t> at;
    for (std::uint32_t gi : b.glyphs)
      if (!skipped(t.glyphs[gi].ch)) {
        text.push_back(t.glyphs[gi].ch);
        at.push_back(gi);
      }
    for (std::size_t pos = 0; pos + pat.size() <= text.size();) {
      if (text.compare(pos, pat.size(), pat) != 0) {
        ++pos;
        continue;
      }
      ofd::SearchHit hit;
      for (std::size_t k = 0; k < pat.size(); ++k) {
        const Rect& gr = t.glyphs[at[pos + k]].box;
        hit.glyphRects.push_back(gr);
        hit.rect = k == 0 ? gr : hit.rect.United(gr);
      }
      out.push_back(hit);
      pos += pat.size();
    }
  }
  return out;
}

std::string CompareHits(const std::vector<ofd::SearchHit>& got, const std::vector<ofd::SearchHit>& want) {
  if (got.size() != want.size()) return std::to_string(got.size()) + " hits, want " + std::to_string(want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    bool same = SameBits(got[i].rect, want[i].rect) && got[i].glyphRects.size() == want[i].glyphRects.size();
    for (std::size_t k = 0; same && k < got[i].glyphRects.size(); ++k)
      same = SameBits(got[i].glyphRects[k], want[i].glyphRects[k]);
    if (!same) return "hit " + std::to_string(i) + " differs";
  }
  return "";
}

}  // namespace

// Searches for texts of the page itself: pieces of one block (found), pieces running from the
// end of one block into the next (found only where they also stand inside a block), single
// characters, runs of one repeated character (overlapping occurrences) and a needle longer
// than any block, each with no skip set, a space and a set that takes out most of the needle.
TEST(OfdBlocks, SearchesOnEveryPageAndVariantMatchABlockByBlockSearch) {
  const std::vector<PageText> pages = Pages();
  std::mt19937 rng(11);
  for (std::size_t p = 0; p < pages.size(); ++p) {
    // Every other page has its merged blocks made before the first search.
    const PageText& t = pages[p];
    if (p % 2) t.BlockSlices(true);
    const std::vector<TextBlock> blocks = PlainBlocks(t, true);
    std::u32string all;
    std::vector<std::size_t> ends;
    for (const TextBlock& b : blocks) {
      for (std::uint32_t gi : b.glyphs) all.push_back(t.glyphs[gi].ch);
      ends.push_back(all.size());
    }
    std::vector<std::u32string> needles{
        U"", U"0", U"00", U"000", U"1", U"11", U"金额", U"¥", std::u32string(300, U'0')};
    for (int n = 0; n < 30 && !all.empty(); ++n) {
      const std::size_t at = rng() % all.size();
      needles.push_back(all.substr(at, 1 + rng() % 6));
    }
    for (std::size_t b = 0; b + 1 < ends.size(); b += 1 + ends.size() / 12) {
      const std::size_t e = ends[b];
      if (e >= 2 && e + 2 <= all.size()) needles.push_back(all.substr(e - 2, 4));
      if (e >= 1 && e + 1 <= all.size()) needles.push_back(all.substr(e - 1, 2));
    }
    for (const std::u32string& needle : needles)
      for (std::u32string_view skip :
           {std::u32string_view(), std::u32string_view(U" "), std::u32string_view(U"0金¥：")}) {
        ASSERT_EQ(CompareHits(t.Search(needle, skip), PlainSearch(t, needle, skip)), "")
            << "page " << p << " needle length " << needle.size() << " skip " << skip.size();
      }
  }
}
