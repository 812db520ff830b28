// The reads of a page keep derived data (blocks, search text) and skip whole objects: they
// must answer exactly what a plain scan of every glyph answers, on every page and region, and a
// changed or copied page must never be answered from stale data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ofd/document.h"
#include "unicode/utf_convert.h"
#include "ofd_test_util.h"

namespace {

using ofd::Rect;

bool Inside(const Rect& r, const ofd::Glyph& g) { return r.Contains(g.box.CenterX(), g.box.CenterY()); }

std::vector<std::vector<std::uint32_t>> PlainLines(const ofd::PageText& t, std::vector<std::uint32_t> idx);

// The reads by their definition: every glyph of the page looked at, in painting order.
std::string ScanTextByRect(const ofd::PageText& t, const Rect& r) {
  std::vector<std::uint32_t> idx;
  for (std::uint32_t i = 0; i < t.glyphs.size(); ++i)
    if (Inside(r, t.glyphs[i])) idx.push_back(i);
  std::string out;
  for (const auto& line : PlainLines(t, idx))
    for (std::uint32_t gi : line) unicode::AppendUtf8(out, t.glyphs[gi].ch);
  return out;
}

std::string Describe(const std::vector<ofd::RunInRect>& runs) {
  std::string s;
  for (const auto& r : runs)
    s += std::to_string(r.run) + ":" + unicode::Utf16ToUtf8(r.text) + "@" + std::to_string(r.rect.l) + "," +
         std::to_string(r.rect.t) + ";";
  return s;
}

std::string ScanRunsInRect(const ofd::PageText& t, const Rect& r) {
  std::vector<ofd::RunInRect> out;
  for (std::uint32_t ri = 0; ri < t.runs.size(); ++ri) {
    ofd::RunInRect rr;
    std::u32string text;
    for (std::uint32_t k = 0; k < t.runs[ri].glyphCount; ++k) {
      const ofd::Glyph& g = t.glyphs[t.runs[ri].firstGlyph + k];
      if (!Inside(r, g)) continue;
      rr.rect = text.empty() ? g.box : rr.rect.United(g.box);
      text.push_back(g.ch);
    }
    if (text.empty()) continue;
    rr.run = ri;
    rr.text = unicode::Utf32ToUtf16(text);
    out.push_back(std::move(rr));
  }
  std::stable_sort(out.begin(), out.end(), [](const ofd::RunInRect& a, const ofd::RunInRect& b) {
    if (a.rect.t != b.rect.t) return a.rect.t < b.rect.t;
    return a.rect.l < b.rect.l;
  });
  return Describe(out);
}

std::vector<Rect> Regions() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Rect> rects = {
      {-1e300, -1e300, 1e300, 1e300},
      {0, 0, 0, 0},
      {50, 50, 10, 10},  // inverted
      {nan, 0, 300, 300},
      {0, nan, 300, 300},
      {0, 0, 300, nan},
      {-inf, -inf, inf, inf},
      {0, 0, 300, 50},
      {20, 40, 240, 129},
  };
  // Bands, columns and windows over an A4 page, edges on every 0.5 mm step somewhere.
  for (double y = 0; y < 300; y += 7.5) rects.push_back({0, y, 220, y + 4.5});
  for (double x = 0; x < 220; x += 11.5) rects.push_back({x, 0, x + 20, 300});
  for (double y = 0.5; y < 300; y += 23)
    for (double x = 3; x < 220; x += 37) rects.push_back({x, y, x + 41, y + 13});
  return rects;
}

// Calls check(page text, region) for every region of Regions() on every page of every sample.
template <class Check>
void OnEverySampleRegion(Check check) {
  for (const char* name : {"standard-1p.ofd", "standard-goodslist-5p.ofd", "standard-text-only.ofd",
                           "digital-special-1p.ofd", "not-invoice-bank-receipt.ofd", "not-invoice-attachment.ofd"}) {
    ofd::Error e;
    auto d = ofd::Document::Open(ofdtest::Sample(name), e);
    ASSERT_TRUE(d) << name << ": " << e.message;
    for (std::size_t p = 0; p < d->PageCount(); ++p) {
      const ofd::PageText& t = d->Text(p);
      ASSERT_FALSE(t.glyphs.empty()) << name;
      for (const Rect& r : Regions()) {
        SCOPED_TRACE(std::string(name) + " page " + std::to_string(p) + " rect " + std::to_string(r.l) + "," +
                     std::to_string(r.t) + "," + std::to_string(r.r) + "," + std::to_string(r.b));
        check(t, r);
      }
    }
  }
}

TEST(OfdReadCache, RegionReadsOnEverySamplePageMatchAScanOfEveryGlyph) {
  OnEverySampleRegion([](const ofd::PageText& t, const Rect& r) {
    EXPECT_EQ(t.TextByRect(r), ScanTextByRect(t, r));
    EXPECT_EQ(Describe(t.RunsInRect(r)), ScanRunsInRect(t, r));
  });
}

std::string Describe(const std::vector<ofd::SearchHit>& hits) {
  std::string s;
  for (const auto& h : hits) {
    s += std::to_string(h.rect.l) + "," + std::to_string(h.rect.t) + "," + std::to_string(h.glyphRects.size()) + ";";
  }
  return s;
}

TEST(OfdReadCache, SearchesWithDifferentSkipSetsEachSeeTheirOwnText) {
  ofd::Error e;
  // The spaced labels of this sample are found only with the space skipped.
  auto d = ofd::Document::Open(ofdtest::Sample("standard-text-only.ofd"), e);
  ASSERT_TRUE(d) << e.message;
  const ofd::PageText& t = d->Text(0);
  struct Case {
    const char* needle;
    const char* skip;
  };
  const Case cases[] = {{"金额", " "}, {"金额", ""}, {"校验码", " "},       {"校 验 码", " "}, {"发票代码", " "},
                        {"金额", " "}, {"码", "码"}, {"价税合计", " （）"}, {"校验码", ""}};
  // Each answer is compared with the one of a fresh copy of the page, whose cache is empty:
  // the search text kept for the skip set before must not leak into the next search.
  for (const Case& c : cases) {
    ofd::PageText fresh = t;
    EXPECT_EQ(Describe(t.Search(c.needle, c.skip)), Describe(fresh.Search(c.needle, c.skip)))
        << c.needle << " skip '" << c.skip << "'";
  }
  EXPECT_EQ(t.Search("金额", " ").size(), 1u);
  EXPECT_TRUE(t.Search("金额", "").empty());
  EXPECT_TRUE(t.Search("码", "码").empty());
}

TEST(OfdReadCache, ACopyOrAClearedPageIsReadFromItsOwnArrays) {
  ofd::Error e;
  auto d = ofd::Document::Open(ofdtest::Sample("standard-1p.ofd"), e);
  ASSERT_TRUE(d) << e.message;
  const ofd::PageText& t = d->Text(0);
  const Rect window{164, 6.2, 204, 11.2};
  const std::string code = t.TextByRect(window);
  ASSERT_EQ(code, "033002000211");
  ASSERT_EQ(t.Search("发票代码", " ").size(), 1u);
  const std::size_t blocks = t.BlockSlices(true).size();

  // Everything moved 100 mm down: the copy must not answer from the original's blocks or
  // search text.
  ofd::PageText moved = t;
  auto shift = [](Rect& r) { r.t += 100, r.b += 100; };
  for (auto& g : moved.glyphs) shift(g.box);
  for (auto& r : moved.runs) shift(r.rect);
  for (auto& it : moved.items) shift(it.rect);
  EXPECT_EQ(moved.TextByRect(window), "");
  EXPECT_EQ(moved.TextByRect(Rect{164, 106.2, 204, 111.2}), code);
  ASSERT_EQ(moved.Search("发票代码", " ").size(), 1u);
  EXPECT_NEAR(moved.Search("发票代码", " ")[0].rect.t, t.Search("发票代码", " ")[0].rect.t + 100, 1e-9);
  EXPECT_EQ(moved.BlockSlices(true).size(), blocks);

  // Changed after its reads: ClearCache makes the page read its arrays again.
  for (auto& g : moved.glyphs) g.ch = g.ch == U'0' ? U'O' : g.ch;
  moved.ClearCache();
  EXPECT_EQ(moved.TextByRect(Rect{164, 106.2, 204, 111.2}), "O33OO2OOO211");
  EXPECT_TRUE(moved.Search("O33OO2", "").size() == 1u);
  // The original is untouched.
  EXPECT_EQ(t.TextByRect(window), code);
}

// A glyph whose box is not finite is still found by a region that holds its centre.
TEST(OfdReadCache, GlyphsWithoutAFiniteCentreAreStillRead) {
  const double inf = std::numeric_limits<double>::infinity();
  ofd::PageText t;
  t.items.resize(1);
  t.runs.resize(1);
  t.items[0].runCount = 1;
  t.items[0].glyphCount = 3;
  t.runs[0].glyphCount = 3;
  const Rect boxes[] = {{4, 4, 6, 6}, {10, 9, 20, 11}, {30, 9, inf, 11}};
  const char32_t chars[] = {U'a', U'b', U'c'};
  for (int i = 0; i < 3; ++i) {
    ofd::Glyph g;
    g.ch = chars[i];
    g.box = boxes[i];
    t.glyphs.push_back(g);
    t.runs[0].rect = t.runs[0].rect.United(boxes[i]);
  }
  t.items[0].rect = t.runs[0].rect;
  for (const Rect& r : {Rect{8, 0, inf, 20}, Rect{0, 0, 30, 20}, Rect{8, 0, 25, 20}, Rect{-inf, -inf, inf, inf}}) {
    EXPECT_EQ(t.TextByRect(r), ScanTextByRect(t, r));
    EXPECT_EQ(Describe(t.RunsInRect(r)), ScanRunsInRect(t, r));
  }
  EXPECT_EQ(t.TextByRect(Rect{8, 0, inf, 20}), "bc");
}

}  // namespace

namespace {

// Hosts open the invoice attachment on every call that needs it. Each read must give the same
// bytes, and reading it again must not count it again against the document's inflate limit
// (with a limit just above what one read needs, a second read that counted again would fail).
TEST(OfdReadCache, AnAttachmentReadAgainIsTheSameAndCostsNoMoreOfTheLimit) {
  const std::string path = ofdtest::Sample("standard-1p.ofd");
  ofd::Error e;
  auto probe = ofd::Document::Open(path, e);
  ASSERT_TRUE(probe) << e.message;
  const ofd::Attachment* pa = ofdtest::FindAttachment(*probe, "original_invoice");
  ASSERT_TRUE(pa);
  auto first = probe->AttachmentBytes(*pa, e);
  ASSERT_TRUE(first) << e.message;
  const std::size_t needed = probe->package().InflatedBytes();

  ofd::Limits tight = ofd::DefaultLimits();
  tight.maxDocumentBytes = needed + first->size() / 2;
  auto d = ofd::Document::Open(path, e, tight);
  ASSERT_TRUE(d) << e.message;
  const ofd::Attachment* a = ofdtest::FindAttachment(*d, "original_invoice");
  ASSERT_TRUE(a);
  for (int i = 0; i < 5; ++i) {
    ofd::Error ae;
    auto bytes = d->AttachmentBytes(*a, ae);
    ASSERT_TRUE(bytes) << "read " << i << ": " << ae.message;
    EXPECT_EQ(*bytes, *first);
  }
  EXPECT_EQ(d->package().InflatedBytes(), needed);
}

}  // namespace

namespace {

// Lines by their definition, with one plain sort of (key, glyph) pairs per step: vertical
// centre first, then left edge inside each band (the band rule of the line grouping: vertical
// overlap of at least half the lower height with the line's first glyph).
std::vector<std::vector<std::uint32_t>> PlainLines(const ofd::PageText& t, std::vector<std::uint32_t> idx) {
  std::vector<std::pair<double, std::uint32_t>> keyed;
  for (std::uint32_t gi : idx) keyed.emplace_back(t.glyphs[gi].box.CenterY(), gi);
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::vector<std::uint32_t>> lines;
  Rect seed;
  for (const auto& [key, gi] : keyed) {
    const Rect& box = t.glyphs[gi].box;
    double h = std::min(seed.Height(), box.Height());
    bool same = !lines.empty() &&
                (h > 0 ? seed.VerticalOverlap(box) >= 0.5 * h : std::fabs(seed.CenterY() - box.CenterY()) < 1e-9);
    if (!same) {
      lines.emplace_back();
      seed = box;
    }
    lines.back().push_back(gi);
  }
  for (auto& line : lines) {
    std::vector<std::pair<double, std::uint32_t>> byLeft;
    for (std::uint32_t gi : line) byLeft.emplace_back(t.glyphs[gi].box.l, gi);
    std::sort(byLeft.begin(), byLeft.end());
    for (std::size_t k = 0; k < line.size(); ++k) line[k] = byLeft[k].second;
  }
  return lines;
}

}  // namespace

TEST(OfdReadCache, LinesOnEverySamplePageMatchAPlainSortOfEveryGlyph) {
  OnEverySampleRegion([](const ofd::PageText& t, const Rect& r) {
    std::vector<std::uint32_t> idx;
    for (std::uint32_t i = 0; i < t.glyphs.size(); ++i)
      if (Inside(r, t.glyphs[i])) idx.push_back(i);
    const auto want = PlainLines(t, idx);
    std::string text;
    for (std::size_t l = 0; l < want.size(); ++l) {
      if (l) text += "\n";
      for (std::uint32_t gi : want[l]) unicode::AppendUtf8(text, t.glyphs[gi].ch);
    }
    EXPECT_EQ(t.TextByRect(r, "\n"), text);
  });
}
