// Text items: reading from the host, normalising, joining into lines, labels and their
// values, column cells, region search, number helpers and the progress step.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "invoice/page_options.h"
#include "textpage/amount.h"
#include "tests/textpage/textpage_fixture.h"

namespace textpage_test {
namespace {

class TextItemsTest : public TextPageTest {};

// ---- Reading from the host ----------------------------------------------------------------

TEST_F(TextItemsTest, PageTextItemsAreOneBlockEachNormalisedAndBuffersReleased) {
  FakePageData& page = doc.AddPage();
  page.Add("开票日期: 2021 年", 150, 18, 180, 21);
  page.Add("   ", 10, 10, 20, 13);  // nothing left after normalisation
  page.Add("(小写)", 140, 92, 156, 95);
  TextItemList items;
  invoice.GetPageTextItems(TextPageOf(0), items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(Str(items[0].text), "开票日期：2021年");
  EXPECT_EQ(items[0].rect, CCA_GRect(150, 18, 180, 21));
  EXPECT_EQ(items[0].size, 0.0f);
  EXPECT_EQ(Str(items[1].text), "（小写）");
}

TEST_F(TextItemsTest, RectTextItemsKeepOnlyGlyphsWhoseCentreIsInsideAndDeleteObjects) {
  FakePageData& page = doc.AddPage();
  // Four glyphs of 4 mm: centres at 12, 16, 20, 24.
  page.Add("ABCD", 10, 10, 26, 14, 3.5f);
  page.Add("far", 100, 100, 110, 104);
  struct Case {
    CCA_GRect region;
    const char* text;
    CCA_GRect box;
  };
  const Case cases[] = {
      {CCA_GRect(0, 0, 50, 50), "ABCD", CCA_GRect(10, 10, 26, 14)},
      {CCA_GRect(16, 0, 50, 50), "BCD", CCA_GRect(14, 10, 26, 14)},     // centre on the edge is in
      {CCA_GRect(16.01f, 0, 50, 50), "CD", CCA_GRect(18, 10, 26, 14)},  // just past it is out
      {CCA_GRect(0, 12.01f, 50, 50), "", CCA_GRect()},                  // vertical centre 12 is out
  };
  for (const Case& c : cases) {
    TextItemList items;
    invoice.GetRectTextItems(TextPageOf(0), c.region, items);
    if (!*c.text) {
      EXPECT_TRUE(items.empty());
      continue;
    }
    ASSERT_EQ(items.size(), 1u) << c.text;
    EXPECT_EQ(Str(items[0].text), c.text);
    EXPECT_EQ(items[0].rect, c.box) << c.text;
    EXPECT_EQ(items[0].size, 3.5f);
  }
  EXPECT_EQ(doc.Page(0).TextPage()->liveObjects, 0);
}

TEST_F(TextItemsTest, RectTextItemsAppendAfterWhatTheListHeld) {
  FakePageData& page = doc.AddPage();
  page.Add("B", 10, 10, 12, 12);
  TextItemList items{Item("A", 0, 0, 1, 1)};
  invoice.GetRectTextItems(TextPageOf(0), CCA_GRect(0, 0, 50, 50), items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(Str(items[0].text), "A");
  EXPECT_EQ(Str(items[1].text), "B");
}

TEST_F(TextItemsTest, NormalisationRemovesSpacesAndWidensPunctuation) {
  TextItemList items{Item("开票日期: 2021 年", 0, 0, 1, 1), Item("a\xC2\xA0(b):c", 0, 0, 1, 1),
                     Item("（已是全角）：", 0, 0, 1, 1)};
  invoice.NormalizeTextItems(items);
  EXPECT_EQ(Str(items[0].text), "开票日期：2021年");
  EXPECT_EQ(Str(items[1].text), "a（b）：c");
  EXPECT_EQ(Str(items[2].text), "（已是全角）：");
}

// Normalisation is one pass over the text; it must give what the five replacements in turn
// give (spaces, then no-break spaces of what is left, then the three characters), also for
// byte sequences that only form a no-break space once a space between them is gone, and for
// stray lead or continuation bytes.
TEST_F(TextItemsTest, NormalisationEqualsTheReplacementsInTurn) {
  auto reference = [](std::string text) {
    CCA_String s(text);
    for (const char* space : {" ", "\t", "\n", "\r"}) s.Replace(CCA_String(space), CCA_String(""));
    s.Replace(CCA_String("\xC2\xA0"), CCA_String(""));
    s.Replace(CCA_String(":"), CCA_String("："));
    s.Replace(CCA_String("("), CCA_String("（"));
    s.Replace(CCA_String(")"), CCA_String("）"));
    return s.str();
  };
  const char* const tokens[] = {" ", ":",  "(",  ")",         "\xC2", "\xA0", "\xC2\xA0",  "\xC2\xA5",
                                "a", "：", "税", "\xC2 \xA0", "\n",   "\t",   "\xC2\n\xA0"};
  const std::vector<std::string> fixed = {"",          " ",           "\xC2",  "\xA0",         "\xC2\xC2\xA0",
                                          "\xC2 \xA0", "\xC2  \xA0:", "a\xC2", "\xC2\xA0\xA0", "¥1,000 (元)"};
  std::vector<std::string> texts = fixed;
  unsigned seed = 12345;
  for (int n = 0; n < 3000; ++n) {
    std::string text;
    const int length = static_cast<int>((seed >> 16) % 9);
    for (int k = 0; k < length; ++k) {
      seed = seed * 1103515245u + 12345u;
      text += tokens[(seed >> 16) % std::size(tokens)];
    }
    seed = seed * 1103515245u + 12345u;
    texts.push_back(text);
  }
  // Longer texts, mostly of bytes that change nothing, with the changing ones anywhere.
  for (int n = 0; n < 2000; ++n) {
    std::string text;
    seed = seed * 1103515245u + 12345u;
    const int length = static_cast<int>((seed >> 16) % 48);
    for (int k = 0; k < length; ++k) {
      seed = seed * 1103515245u + 12345u;
      const unsigned pick = (seed >> 16) % 64;
      text += pick < std::size(tokens) ? tokens[pick] : (pick % 2 ? "税" : "x");
    }
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    TextItemList items{Item(text.c_str(), 0, 0, 1, 1)};
    items[0].text = CCA_String(text);  // keeps bytes after a zero, which the list helper would not
    invoice.NormalizeTextItems(items);
    ASSERT_EQ(Str(items[0].text), reference(text)) << "input bytes: " << ::testing::PrintToString(text);
  }
}

// ---- Lines --------------------------------------------------------------------------------

TEST_F(TextItemsTest, MergeTextRectValueLineJoining) {
  struct Case {
    const char* name;
    TextItemList items;
    const char* expected;
  };
  const Case cases[] = {
      // Equal boxes never join: lines come in top order, equal tops in reading order.
      {"equal boxes, A read first", {Item("A", 10, 10, 20, 13), Item("BC", 0, 10, 8, 13)}, "ABC"},
      {"equal boxes, BC read first", {Item("BC", 0, 10, 8, 13), Item("A", 10, 10, 20, 13)}, "BCA"},
      // Overlapping pieces join one line and are read left to right.
      {"overlap, right piece first", {Item("右", 30, 10, 40, 13), Item("左", 0, 10.5f, 8, 13.5f)}, "左右"},
      // A taller piece enclosing the band (same top) starts a new line, even though it lies
      // left of the band's piece.
      {"enclosing piece after the band", {Item("in", 30, 10, 40, 13), Item("big", 0, 10, 8, 14)}, "inbig"},
      // The other way round the inner piece ends inside the band and joins it.
      {"inner piece after the band", {Item("big", 30, 10, 40, 14), Item("in", 0, 10, 8, 13)}, "inbig"},
      // The band grows with each joined piece: C joins through B although it misses A.
      {"band grows", {Item("C", 0, 14, 5, 17), Item("A", 20, 10, 25, 13), Item("B", 10, 12, 15, 15)}, "CBA"},
      {"separate lines in top order", {Item("下", 0, 20, 5, 23), Item("上", 10, 10, 15, 13)}, "上下"},
      // Pieces of one line at the same left edge keep their top order.
      {"equal lefts in one line", {Item("b", 10, 10.5f, 15, 13.5f), Item("a", 10, 10, 15, 13)}, "ab"},
  };
  for (const Case& c : cases) {
    TextItemList items = c.items;
    CCA_String value;
    invoice.MergeTextRectValue(items, value);
    EXPECT_EQ(Str(value), c.expected) << c.name;
  }
  // A long line (more pieces than one insertion-sorted run) with ties at every left edge:
  // left to right, ties in top order.
  TextItemList longLine;
  for (int k = 0; k < 20; ++k)
    longLine.push_back(Item(std::string(1, static_cast<char>('a' + k)).c_str(), 40.0f - 10.0f * (k % 5), 10 + 0.01f * k,
                            45.0f - 10.0f * (k % 5), 13 + 0.01f * k));
  std::string want;
  for (int left = 0; left < 5; ++left)
    for (int k = 0; k < 20; ++k)
      if (4 - k % 5 == left) want += static_cast<char>('a' + k);
  CCA_String joined;
  invoice.MergeTextRectValue(longLine, joined);
  EXPECT_EQ(Str(joined), want);

  TextItemList none;
  CCA_String value("keep");
  invoice.MergeTextRectValue(none, value);
  EXPECT_EQ(Str(value), "keep");
}

TEST_F(TextItemsTest, MergeTextRectValueAppendsAndSortsTheCallersList) {
  TextItemList items{Item("2", 0, 20, 5, 23), Item("1", 0, 10, 5, 13)};
  CCA_String value("前");
  invoice.MergeTextRectValue(items, value);
  EXPECT_EQ(Str(value), "前12");
  EXPECT_EQ(Str(items[0].text), "1");
  EXPECT_TRUE(HasLine("OFDInvoice::MergeTextRectValue begin value:前."));
  EXPECT_TRUE(HasLine("OFDInvoice::MergeTextRectValue for value:前12."));
  EXPECT_TRUE(HasLine("OFDInvoice::MergeTextRectValue end value:前12."));
}

// The caller's list leaves MergeTextRectValue in the order a stable sort by top gives, and
// the value is that order's lines, whatever order the pieces came in: already in top order
// (with ties, and with -0 beside +0), reversed, shuffled, and with NaN tops anywhere (even in
// a list whose other tops are in order).
TEST_F(TextItemsTest, MergeTextRectValueOrdersAsAStableSortByTop) {
  const float nan = std::nanf("");
  std::vector<std::vector<float>> tops = {
      {10, 10, 10, 20, 20, 30},
      {-0.0f, 0.0f, -0.0f, 1, 1},
      {30, 20, 20, 10},
      {10, nan, 20, 30},
      {30, nan, 10},
      {nan, 10, 20},
      {10, 20, nan},
  };
  std::uint32_t seed = 7;
  auto next = [&]() { return seed = seed * 1103515245u + 12345u; };
  for (int n = 0; n < 40; ++n) {
    std::vector<float> t;
    const int size = 2 + static_cast<int>(next() % 30);
    for (int k = 0; k < size; ++k) t.push_back(static_cast<float>(next() % 6) * 4.0f);
    if (n % 2 == 0) std::sort(t.begin(), t.end());
    if (n % 5 == 0) t[next() % t.size()] = nan;
    tops.push_back(t);
  }
  for (const std::vector<float>& list : tops) {
    TextItemList items;
    for (size_t k = 0; k < list.size(); ++k)
      items.push_back(Item(std::to_string(k).c_str(), 50.0f - static_cast<float>(k), list[k], 60, list[k] + 3));
    TextItemList want = items;
    std::stable_sort(want.begin(), want.end(),
                     [](const TextRectItem& a, const TextRectItem& b) { return a.rect.top < b.rect.top; });
    CCA_String value, wantValue;
    TextItemList sorted = want;
    invoice.MergeTextRectValue(items, value);
    invoice.MergeTextRectValue(sorted, wantValue);
    ASSERT_EQ(items.size(), want.size());
    std::string got, expected;
    for (size_t k = 0; k < items.size(); ++k) {
      got += Str(items[k].text) + ",";
      expected += Str(want[k].text) + ",";
    }
    EXPECT_EQ(got, expected) << ::testing::PrintToString(list);
    // (A list with a NaN top has no one sorted order: sorting the sorted list again may move
    // pieces, so its value is not compared with the value of the sorted copy.)
    if (std::none_of(list.begin(), list.end(), [](float t) { return std::isnan(t); })) {
      EXPECT_EQ(Str(value), Str(wantValue)) << ::testing::PrintToString(list);
    }
  }
}

// The pieces of one line are joined in the order a stable sort of them by left edge gives:
// lines already in that order (with ties, -0 beside +0), reversed, shuffled, and with a NaN
// edge anywhere (a line in order but for one NaN is sorted all the same).
TEST_F(TextItemsTest, MergeTextRectValueJoinsALineAsAStableSortByLeft) {
  const float nan = std::nanf("");
  std::vector<std::vector<float>> lefts = {
      {0, 10, 10, 20, 30}, {-0.0f, 0.0f, -0.0f, 5}, {30, 20, 20, 10}, {10, nan, 20, 30},
      {30, nan, 10},       {nan, 10, 20},           {10, 20, nan},    {5},
  };
  std::uint32_t seed = 11;
  auto next = [&]() { return seed = seed * 1103515245u + 12345u; };
  for (int n = 0; n < 40; ++n) {
    std::vector<float> l;
    const int size = 2 + static_cast<int>(next() % 30);
    for (int k = 0; k < size; ++k) l.push_back(static_cast<float>(next() % 7) * 3.0f);
    if (n % 2 == 0) std::sort(l.begin(), l.end());
    if (n % 5 == 0) l[next() % l.size()] = nan;
    lefts.push_back(l);
  }
  for (const std::vector<float>& list : lefts) {
    // Tops rise a little piece by piece: every piece overlaps the band, none moves in the top sort.
    TextItemList items;
    for (size_t k = 0; k < list.size(); ++k) {
      const float top = 10 + 0.01f * static_cast<float>(k);
      items.push_back(Item(("<" + std::to_string(k) + ">").c_str(), list[k], top, list[k] + 2, top + 3));
    }
    TextItemList want = items;
    std::stable_sort(want.begin(), want.end(),
                     [](const TextRectItem& a, const TextRectItem& b) { return a.rect.left < b.rect.left; });
    std::string expected;
    for (const TextRectItem& item : want) expected += Str(item.text);
    CCA_String value;
    invoice.MergeTextRectValue(items, value);
    EXPECT_EQ(Str(value), expected) << ::testing::PrintToString(list);
  }
}

// ---- Labels -------------------------------------------------------------------------------

TEST_F(TextItemsTest, FindTextItemRectTakesTheLastMatchAndHalfItsByteLength) {
  TextItemList items{Item("（小写）", 1, 1, 2, 2), Item("x", 0, 0, 1, 1), Item("（小写）¥1", 5, 5, 6, 6)};
  CCA_GRect found(9, 9, 9, 9);
  EXPECT_EQ(invoice.FindTextItemRect(items, CCA_String("（小写）"), found), 7);  // 14 bytes
  EXPECT_EQ(found, CCA_GRect(5, 5, 6, 6));
  items.pop_back();
  EXPECT_EQ(invoice.FindTextItemRect(items, CCA_String("（小写）"), found), 6);
  EXPECT_EQ(found, CCA_GRect(1, 1, 2, 2));
  EXPECT_EQ(invoice.FindTextItemRect(items, CCA_String("x"), found), 1);  // 1 byte: at least 1
  found = CCA_GRect(9, 9, 9, 9);
  EXPECT_EQ(invoice.FindTextItemRect(items, CCA_String("无"), found), -1);
  EXPECT_EQ(found, CCA_GRect(9, 9, 9, 9));
}

TEST_F(TextItemsTest, StickyValueRules) {
  struct Case {
    const char* name;
    const char* key;
    TextItemList items;
    float xLimit;
    const char* expected;
  };
  const Case cases[] = {
      {"value in the label's own item comes first",
       "名称：",
       {Item("名称：ABC", 10, 10, 40, 13), Item("DEF", 42, 10.5f, 60, 13)},
       115,
       "ABCDEF"},
      {"label alone: value from the line",
       "名称：",
       {Item("名称：", 10, 10, 20, 13), Item("ABC", 22, 10, 40, 13)},
       115,
       "ABC"},
      {"first label item wins",
       "名称：",
       {Item("名称：甲", 10, 10, 20, 13), Item("名称：乙", 10, 30, 20, 33)},
       115,
       "甲"},
      {"right of label and xLimit: lost",
       "机器编号：",
       {Item("机器编号：", 5, 26, 21, 29), Item("499098530361", 61, 26, 80, 29)},
       60,
       ""},
      {"right of label, at xLimit: kept",
       "机器编号：",
       {Item("机器编号：", 5, 26, 21, 29), Item("499098530361", 60, 26, 80, 29)},
       60,
       "499098530361"},
      {"right of xLimit but not of the label: kept",
       "号码：",
       {Item("号码：", 100, 10, 110, 13), Item("1", 90, 10, 104.5f, 13)},
       60,
       "1"},
      {"ends before label left + 4: ignored",
       "称：",
       {Item("称：", 20, 10, 30, 13), Item("x", 5, 10, 23.9f, 13)},
       115,
       ""},
      {"ends exactly at label left + 4: kept",
       "称：",
       {Item("称：", 20, 10, 30, 13), Item("x", 5, 10, 24, 13)},
       115,
       "x"},
      {"equal top and bottom share the line",
       "称：",
       {Item("称：", 20, 10, 30, 13), Item("v", 32, 10, 40, 13)},
       115,
       "v"},
      {"top inside the label's band", "称：", {Item("称：", 20, 10, 30, 13), Item("v", 32, 12, 40, 15)}, 115, "v"},
      {"bottom inside the label's band", "称：", {Item("称：", 20, 10, 30, 13), Item("v", 32, 8, 40, 11)}, 115, "v"},
      {"enclosing the label's band", "称：", {Item("称：", 20, 10, 30, 13), Item("v", 32, 9, 40, 14)}, 115, "v"},
      // The tolerance reaches below the label's bottom: a piece starting there still counts.
      {"starting at the label's bottom", "称：", {Item("称：", 20, 10, 30, 13), Item("v", 32, 13, 40, 16)}, 115, "v"},
      {"starting within the tolerance below",
       "称：",
       {Item("称：", 20, 10, 30, 13), Item("v", 32, 13.0005f, 40, 16)},
       115,
       "v"},
      {"starting beyond the tolerance below",
       "称：",
       {Item("称：", 20, 10, 30, 13), Item("v", 32, 13.002f, 40, 16)},
       115,
       ""},
      {"ending at the label's top: line above",
       "称：",
       {Item("称：", 20, 10, 30, 13), Item("v", 32, 7, 40, 10)},
       115,
       ""},
      {"ending just past the label's top",
       "称：",
       {Item("称：", 20, 10, 30, 13), Item("v", 32, 7, 40, 10.002f)},
       115,
       "v"},
      {"no label: unchanged", "称：", {Item("ABC", 22, 10, 40, 13)}, 115, ""},
  };
  for (const Case& c : cases) {
    CCA_String value;
    invoice.GetInvoiceStickyValue(c.items, CCA_String(c.key), value, c.xLimit);
    EXPECT_EQ(Str(value), c.expected) << c.name;
  }
}

TEST_F(TextItemsTest, StickyValueAppendsKeepsTheListOrderAndLogs) {
  const TextItemList items{Item("Z", 50, 10, 60, 13), Item("称：", 20, 10, 30, 13), Item("Y", 32, 10, 40, 13)};
  CCA_String value("已有");
  invoice.GetInvoiceStickyValue(items, CCA_String("称："), value, 115);
  // Z and Y have the same box: separate lines, in reading order, not left to right.
  EXPECT_EQ(Str(value), "已有ZY");
  EXPECT_EQ(Str(items[0].text), "Z");
  EXPECT_TRUE(HasLine("OFDInvoice::GetInvoiceStickyValue begin key:称：,value:已有."));
  EXPECT_TRUE(HasLine("OFDInvoice::GetInvoiceStickyValue end key:称：,value:已有ZY."));
}

// ---- Title font ---------------------------------------------------------------------------

TEST_F(TextItemsTest, MergeSameFontTextKeepsPiecesNearTheLargestKeywordFont) {
  TextItemList items{Item("电子普通发票", 60, 6, 100, 12, 5.0f), Item("北京增值税", 30, 6, 58, 12, 4.0f),
                     Item("小字", 10, 6, 20, 12, 3.0f), Item("无字号", 0, 6, 9, 12, 0.0f)};
  CCA_String out;
  invoice.MergeSameFontText(items, CCA_String("发票"), out);
  EXPECT_EQ(Str(out), "北京增值税电子普通发票");  // 5/4 = 1.25 kept, 5/3 dropped, size 0 dropped
  EXPECT_EQ(Str(items[0].text), "无字号");        // the caller's list is sorted by left edge

  TextItemList noKeyword{Item("北京", 30, 6, 58, 12, 4.0f)};
  out = "原";
  invoice.MergeSameFontText(noKeyword, CCA_String("发票"), out);
  EXPECT_EQ(Str(out), "原");
  TextItemList unsized{Item("发票", 30, 6, 58, 12, 0.0f)};
  invoice.MergeSameFontText(unsized, CCA_String("发票"), out);
  EXPECT_EQ(Str(out), "原");
}

// ---- Column cells -------------------------------------------------------------------------

TEST_F(TextItemsTest, ColumnCellsOnePerRow) {
  FakePageData& page = doc.AddPage();
  page.Add("10", 100, 58, 104, 61);
  page.Add("20", 110, 58.5f, 114, 61.5f);  // same row, wholly right: replaces the cell
  page.Add("x", 103, 59, 108, 62);         // same row, overlapping: dropped
  page.Add("30", 100, 64, 104, 67);        // next row
  page.Add("dot", 100, 70, 100.05f, 73);   // degenerate width: dropped
  page.Add("40", 100, 61, 104, 64);        // starts where the first row's cell ended? read below
  TextItemList cells;
  invoice.GetColumnTextItems(TextPageOf(0), CCA_GRect(90, 50, 130, 80), cells);
  // Sorted by top: 10 (58), 20 (58.5), x (59), 40 (61), 30 (64).
  // 10 -> 20 replaces; x overlaps 20 (20.right 114 > x.left 103): dropped; 40: 20.bottom 61.5 > 61
  // and 20.right 114 > 100: dropped; 30: below -> emits 20, then 30.
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(Str(cells[0].text), "20");
  EXPECT_EQ(Str(cells[1].text), "30");
  EXPECT_EQ(cells[0].size, 0.0f);
  EXPECT_EQ(doc.Page(0).TextPage()->liveObjects, 0);
}

TEST_F(TextItemsTest, ColumnCellsSideBySideKeepTheRightOneAndASingleItemIsEmitted) {
  FakePageData& page = doc.AddPage();
  page.Add("左", 100, 58, 104, 61);
  page.Add("右", 106, 58, 110, 61);
  page.Add("下", 100, 61, 104, 64);  // current.bottom 61 <= 61: next row
  TextItemList cells;
  invoice.GetColumnTextItems(TextPageOf(0), CCA_GRect(90, 50, 130, 80), cells);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(Str(cells[0].text), "右");
  EXPECT_EQ(Str(cells[1].text), "下");
  cells.clear();
  invoice.GetColumnTextItems(TextPageOf(0), CCA_GRect(90, 62, 130, 80), cells);
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].rect, CCA_GRect(100, 61, 104, 64));
}

// ---- Region search ------------------------------------------------------------------------

TEST_F(TextItemsTest, SearchInRegionTakesTheFirstContainedHit) {
  FakePageData& page = doc.AddPage();
  page.Add("金  额", 20, 20, 32, 23);  // found across the skipped spaces
  page.Add("金额", 145, 53, 153, 56);
  doc.AddPage().Add("金额", 145, 53, 153, 56);  // another page is never searched
  std::unique_ptr<IG_Search> search(doc.CreateSearch(billtally::SearchOption(), nullptr));
  InvoicePageContext c = ContextFor(0, 1, search.get());
  CCA_GRect found(1, 2, 3, 4);
  EXPECT_EQ(invoice.SearchInvoiceStrGRect(c, CCA_String("金额"), found, CCA_GRect(100, 40, 240, 129)), 1);
  EXPECT_EQ(found, CCA_GRect(145, 53, 153, 56));
  EXPECT_EQ(invoice.SearchInvoiceStrGRect(c, CCA_String("金额"), found, CCA_GRect(0, 0, 240, 129)), 1);
  EXPECT_EQ(found.left, 20.0f);
  EXPECT_EQ(found.right, 32.0f);
  // A hit that only partly lies in the region does not count.
  found = CCA_GRect(1, 2, 3, 4);
  EXPECT_EQ(invoice.SearchInvoiceStrGRect(c, CCA_String("金额"), found, CCA_GRect(146, 40, 240, 129)), -1);
  EXPECT_EQ(found, CCA_GRect(1, 2, 3, 4));
}

TEST_F(TextItemsTest, SearchWithoutSearchObjectLogsAndFails) {
  doc.AddPage();
  InvoicePageContext c = ContextFor(0, 1, nullptr);
  CCA_GRect found;
  EXPECT_EQ(invoice.SearchInvoiceStrGRect(c, CCA_String("金额"), found, CCA_GRect(0, 0, 300, 300)), -1);
  bool logged = false;
  for (const std::string& l : session->Lines())
    if (l == "error: OFDInvoice::SearchInvoiceStrGRect get search error linenum.1316") logged = true;
  EXPECT_TRUE(logged);
}

// ---- Number helpers -----------------------------------------------------------------------

TEST_F(TextItemsTest, TextFromFirstDigit) {
  CCA_String out("unchanged");
  EXPECT_EQ(invoice.TextFromFirstDigit(nullptr, out), -1);
  EXPECT_EQ(invoice.TextFromFirstDigit("", out), -1);
  EXPECT_EQ(invoice.TextFromFirstDigit("价税合计（大写）", out), -1);
  EXPECT_EQ(Str(out), "unchanged");
  EXPECT_EQ(invoice.TextFromFirstDigit("¥12.50", out), 0);
  EXPECT_EQ(Str(out), "12.50");
  EXPECT_EQ(invoice.TextFromFirstDigit("开票日期：2021年05月20日", out), 0);
  EXPECT_EQ(Str(out), "2021年05月20日");
}

TEST_F(TextItemsTest, TextAfterLastBytePair) {
  struct Case {
    const char* text;
    char a, b;
    int result;
    const char* out;
  };
  const Case cases[] = {
      {"ab:cd:", 'd', ':', -1, ""},  // the pair ends the text
      {"ab:cd:e", 'd', ':', 0, "e"},
      {"x:1x:2", 'x', ':', 0, "2"},  // the last occurrence
      {"收款人\xC2\xA4张三", static_cast<char>(0xC2), static_cast<char>(0xA4), 0, "张三"},
      {"\x1E\x10", 0x1E, 0x10, -1, ""},
      {"a\x1E\x10z", 0x1E, 0x10, 0, "z"},
      {"", 'a', 'b', -1, ""},
  };
  for (const Case& c : cases) {
    CCA_String out;
    EXPECT_EQ(invoice.TextAfterLastBytePair(c.text, out, c.a, c.b), c.result) << c.text;
    EXPECT_EQ(Str(out), c.out) << c.text;
  }
  CCA_String out;
  EXPECT_EQ(invoice.TextAfterLastBytePair(nullptr, out, 'a', 'b'), -1);
}

TEST(ReadAmountTest, ThousandsSeparatorsAreReadAsPartOfTheNumber) {
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {
      {"1,234.00", 1234.00},
      {"1,234,567.89", 1234567.89},
      {"1234.56", 1234.56},
      {"12,345", 12345},
      {"-1,234.50", -1234.5},
      {"  7,000", 7000},
      {"12,34", 12},
      {"1,2345", 1},
      {"1,234,56", 1234},
      {"12345,678", 12345},
      {",123", 0},
      {"1,23a", 1},
      {"100.00元", 100},
      {"", 0},
      {"abc", 0},
      {"13%", 13},
      {"1e2", 100},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(billtally::ReadAmount(c.text), c.value) << c.text;
  EXPECT_DOUBLE_EQ(billtally::ReadAmount(nullptr), 0);
}

// The value atof gives for the text with its ",ddd" groups taken out, as the amount is read.
double GroupsRemovedThenAtof(const char* text) {
  const char* p = text;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  std::string number;
  if (*p == '+' || *p == '-') number += *p++;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto group = [&](const char* q) { return q[0] == ',' && digit(q[1]) && digit(q[2]) && digit(q[3]) && !digit(q[4]); };
  const char* lead = p;
  while (digit(*p)) number += *p++;
  if (p - lead >= 1 && p - lead <= 3)
    for (; group(p); p += 4) number.append(p + 1, 3);
  number += p;
  return std::atof(number.c_str());
}

uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// Every bit of the value, the sign of a zero included, on short and long numbers, fractions,
// exponents, hexadecimal, stray points and signs, and random texts made of number characters.
TEST(ReadAmountTest, SameDoubleAsAtofOfTheGroupedDigitsTakenOut) {
  const char* cases[] = {
      "0.1",
      "0.3",
      "2.675",
      "1234.56",
      "-0",
      "-0.00",
      "+5",
      "5.",
      ".5",
      "-.5",
      ".",
      "-",
      "+",
      "0x1A",
      "0X10",
      "1.2.3",
      "1e5",
      "1E-2",
      "5.e3",
      "1p3",
      "inf",
      "nan",
      "123456789012345",
      "1234567890123456",
      "9007199254740993",
      "0.000000000000001",
      "0.0000000000000001",
      "999999999999999.9",
      "1,234,567,890,123.45",
      "1,234,567,890,123.456",
      "00000000000000000001",
      "12,345.678,9",
      " \t 3.25",
      "7.10元",
      "99.99%",
  };
  for (const char* c : cases) EXPECT_EQ(Bits(billtally::ReadAmount(c)), Bits(GroupsRemovedThenAtof(c))) << c;

  const char alphabet[] = "0123456789012345678901234567890123456789,,,..-+ eEx";
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string text(static_cast<size_t>(next() % 24), ' ');
    for (char& ch : text) ch = alphabet[next() % (sizeof alphabet - 1)];
    ASSERT_EQ(Bits(billtally::ReadAmount(text.c_str())), Bits(GroupsRemovedThenAtof(text.c_str()))) << text;
  }
}

// Credit (red-letter) invoices print negative totals with the sign before the currency sign
// or after it; the page reader cuts the text at its first digit, so the sign is looked for in
// front of that digit.
TEST(ReadAmountTest, MinusBeforeTheFirstDigitMakesTheAmountNegative) {
  struct Case {
    const char* text;
    double value;
  };
  const Case cases[] = {
      {"¥-526.00", -526.0},
      {"-¥526.00", -526.0},
      {"￥-1,234.50", -1234.5},
      {"（小写）¥ -13.00", -13.0},
      {"－526.00", -526.0},
      {"−8.10", -8.1},
      {"¥526.00", 526.0},
      {"价税合计-（小写）¥5", 5.0},
      {"A-B 12", 12.0},
      {"-", 0.0},
      {"", 0.0},
  };
  for (const Case& c : cases) {
    const char* digit = c.text;
    while (*digit && (*digit < '0' || *digit > '9')) ++digit;
    EXPECT_DOUBLE_EQ(billtally::SignedAmount(c.text, digit), c.value) << c.text;
  }
  EXPECT_FALSE(billtally::MinusBeforeFirstDigit(nullptr));
}

// ---- Progress -----------------------------------------------------------------------------

TEST_F(TextItemsTest, ProgressStepStaysBelowTheMaximumAndReportsCancellation) {
  doc.AddPage();
  InvoicePageContext c = ContextFor(0, 1, nullptr);
  c.progressPos = 997;
  EXPECT_FALSE(invoice.StepInvoiceProgress(c));
  EXPECT_FALSE(invoice.StepInvoiceProgress(c));
  EXPECT_EQ(c.progressPos, 999);
  session->progress.CancelAtStep(3);
  EXPECT_TRUE(invoice.StepInvoiceProgress(c));
  EXPECT_EQ(session->progress.positions, (std::vector<int>{998, 999, 999}));
  EXPECT_EQ(session->progress.texts.back(), "TextPage");
  c.progress = nullptr;
  EXPECT_FALSE(invoice.StepInvoiceProgress(c));
}

}  // namespace
}  // namespace textpage_test
