// The glyph model and the reads on it, on small packages made for each rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "ofd/document.h"
#include "ofd/path.h"
#include "unicode/utf_convert.h"
#include "ofd_test_util.h"

namespace {

using ofd::Document;
using ofd::Error;
using ofd::Rect;
using ofdtest::OnePage;
using ofdtest::TextObj;

std::unique_ptr<Document> Load(const std::string& zip) {
  Error e;
  auto d = Document::OpenMemory(zip, e);
  EXPECT_TRUE(d) << e.message;
  return d;
}

std::vector<double> Xs(const ofd::PageText& t) {
  std::vector<double> xs;
  for (const auto& g : t.glyphs) xs.push_back(g.x);
  return xs;
}

void ExpectNear(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << "at " << i;
}

TEST(OfdGlyphs, DeltaXFormsPlaceGlyphs) {
  struct Case {
    const char* name;
    std::string textCode;
    std::string text;
    std::vector<double> xs;
  };
  const std::vector<Case> cases = {
      {"plain list", "X=\"1\" Y=\"3\" DeltaX=\"2 3 4\"", "abcd", {11, 13, 16, 20}},
      {"g repeat form", "X=\"0\" Y=\"3\" DeltaX=\"g 3 1.5 2\"", "abcde", {10, 11.5, 13, 14.5, 16.5}},
      {"short list repeats its last value", "X=\"0\" Y=\"3\" DeltaX=\"1 2\"", "abcde", {10, 11, 13, 15, 17}},
      {"extra entries after the last glyph are ignored", "X=\"0\" Y=\"3\" DeltaX=\"g 2 1 -2\"", "abc", {10, 11, 12}},
      {"huge repeat count is cut", "X=\"0\" Y=\"3\" DeltaX=\"g 999999999999 1\"", "abc", {10, 11, 12}},
      {"no DeltaX advances by half or full size", "X=\"0\" Y=\"3\"", "a中b", {10, 11, 13}},
      // A reformatting tool's indentation (white space holding a line break) is no glyph at
      // the ends of the text; inside it, it is the one space the line was broken at, with its
      // step (as in a real file: "05010\n        85915" with a step for the space).
      {"indentation around the text is dropped, inside it is one space",
       "X=\"1\" Y=\"3\" DeltaX=\"2 3 4 5\"",
       "\n        ab\n        cd\n      ",
       {11, 13, 16, 20, 25}},
      {"a line break run at the start takes no step", "X=\"0\" Y=\"3\" DeltaX=\"1 2\"", "\r\n\t  ab", {10, 11}},
      {"spaces without a line break stay", "X=\"0\" Y=\"3\" DeltaX=\"1 1 1\"", " a b", {10, 11, 12, 13}},
  };
  for (const auto& c : cases) {
    auto d = Load(OnePage(TextObj(5, "10 20 50 5", 2, c.textCode, c.text)));
    ASSERT_TRUE(d);
    ExpectNear(Xs(d->Text(0)), c.xs);
    if (HasFailure()) FAIL() << c.name;
  }
}

TEST(OfdGlyphs, GlyphBoxesComeFromAdvanceBaselineAndSize) {
  // Size 4, baseline at 20 + 3 = 23: boxes span 23 - 3.6 .. 23 + 0.4.
  auto d = Load(OnePage(TextObj(5, "10 20 100 50", 4, "X=\"0\" Y=\"3\" DeltaX=\"5 -1\"", "A中1") +
                        TextObj(6, "10 40 100 50", 4, "X=\"0\" Y=\"3\" DeltaX=\"5\"", "A中")));
  ASSERT_TRUE(d);
  const auto& g = d->Text(0).glyphs;
  ASSERT_EQ(g.size(), 5u);
  EXPECT_NEAR(g[0].box.t, 19.4, 1e-9);
  EXPECT_NEAR(g[0].box.b, 23.4, 1e-9);
  EXPECT_NEAR(g[0].box.Width(), 5, 1e-9);  // its advance
  // A negative step (overprint) cannot make a box: the width falls back to the estimate.
  EXPECT_NEAR(g[1].box.Width(), 4, 1e-9);
  EXPECT_NEAR(g[2].box.Width(), 2, 1e-9);  // last glyph, half width
  EXPECT_NEAR(g[4].box.Width(), 4, 1e-9);  // last glyph, CJK: full size
}

TEST(OfdGlyphs, CtmMapsObjectSpaceThenBoundaryOffsets) {
  // Size 10 at scale 0.5 prints at 5 mm; X 2 -> 1 mm from the boundary origin.
  auto d =
      Load(OnePage(TextObj(5, "100 50 20 10", 10, "X=\"2\" Y=\"8\" DeltaX=\"10\"", "ab", "CTM=\"0.5 0 0 0.5 0 0\"")));
  ASSERT_TRUE(d);
  const auto& t = d->Text(0);
  ASSERT_EQ(t.items.size(), 1u);
  EXPECT_NEAR(t.items[0].fontSize, 5, 1e-9);
  EXPECT_NEAR(t.glyphs[0].x, 101, 1e-9);
  EXPECT_NEAR(t.glyphs[0].y, 54, 1e-9);
  EXPECT_NEAR(t.glyphs[1].x, 106, 1e-9);
  EXPECT_NEAR(t.glyphs[0].box.t, 54 - 4.5, 1e-9);
  EXPECT_NEAR(t.glyphs[0].box.Width(), 5, 1e-9);

  // A rotation by 90 degrees: font size from sqrt(|det|), boxes stay finite and non-empty.
  auto r =
      Load(OnePage(TextObj(5, "100 50 20 10", 10, "X=\"0\" Y=\"0\" DeltaX=\"10\"", "ab", "CTM=\"0 0.5 -0.5 0 0 0\"")));
  ASSERT_TRUE(r);
  const auto& rt = r->Text(0);
  EXPECT_NEAR(rt.items[0].fontSize, 5, 1e-9);
  EXPECT_NEAR(rt.glyphs[1].y - rt.glyphs[0].y, 5, 1e-9);  // the run goes down the page
  EXPECT_FALSE(rt.glyphs[0].box.Empty());
}

TEST(OfdGlyphs, TextCodesAreRunsAndContinueThePen) {
  const std::string obj =
      "<ofd:TextObject ID=\"5\" Boundary=\"0 0 100 20\" Font=\"1\" Size=\"2\">"
      "<ofd:TextCode X=\"1\" Y=\"5\" DeltaX=\"1 1 1\">abc</ofd:TextCode>"
      "<ofd:TextCode DeltaX=\"2\">de</ofd:TextCode>"
      "<ofd:TextCode Y=\"10\">f</ofd:TextCode>"
      "</ofd:TextObject>";
  auto d = Load(OnePage(obj));
  ASSERT_TRUE(d);
  const auto& t = d->Text(0);
  ASSERT_EQ(t.runs.size(), 3u);
  // "c" had an explicit step of 1 after it, so "d" starts at 4; "e" at 6; "f" continues at
  // 6 + 1 (half of size 2) on the new baseline.
  ExpectNear(Xs(t), {1, 2, 3, 4, 6, 7});
  EXPECT_NEAR(t.glyphs[4].y, 5, 1e-9);
  EXPECT_NEAR(t.glyphs[5].y, 10, 1e-9);
  EXPECT_EQ(ofdtest::RunText(t, 1), "de");
  EXPECT_EQ(d->ObjectText(1, 5), "abcdef");
}

TEST(OfdGlyphs, VerticalRunsAndLineJumpsInsideATextCode) {
  auto d = Load(OnePage(
      TextObj(5, "10 10 5 30", 3, "X=\"0\" Y=\"3\" DeltaY=\"6 6\"", "购买方") +
      TextObj(6, "50 10 60 30", 2, "X=\"0\" Y=\"3\" DeltaX=\"g 2 1 -2 g 2 1\" DeltaY=\"g 2 0 4 g 2 0\"", "abcdef")));
  ASSERT_TRUE(d);
  const auto& t = d->Text(0);
  // The vertical label is one run, its glyphs one above the other at the same x.
  ASSERT_EQ(t.items[0].runCount, 1u);
  EXPECT_NEAR(t.glyphs[1].x, 10, 1e-9);
  EXPECT_NEAR(t.glyphs[2].y, 25, 1e-9);
  // The pen returns (-2) and moves down (4): the TextCode prints two lines, two runs.
  ASSERT_EQ(t.items[1].runCount, 2u);
  EXPECT_EQ(ofdtest::RunText(t, t.items[1].firstRun), "abc");
  EXPECT_EQ(ofdtest::RunText(t, t.items[1].firstRun + 1), "def");
  EXPECT_EQ(t.TextByRect(Rect{40, 0, 200, 100}, "|"), "abc|def");
  auto blocks = ofdtest::Blocks(t, true);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].text, "购买方");
}

TEST(OfdGlyphs, TemplatesPaintInZOrderAroundTheContent) {
  auto tpl = [](const std::string& text) {
    return ofdtest::PageXml(TextObj(7, "0 0 50 5", 3, "X=\"0\" Y=\"3\"", text));
  };
  std::string common =
      "<ofd:TemplatePage ID=\"20\" BaseLoc=\"Tpls/A.xml\"/>"
      "<ofd:TemplatePage ID=\"21\" BaseLoc=\"Tpls/B.xml\"/>"
      "<ofd:TemplatePage ID=\"22\" BaseLoc=\"Tpls/C.xml\"/>";
  std::string before =
      "<ofd:Template TemplateID=\"22\" ZOrder=\"Foreground\"/>"
      "<ofd:Template TemplateID=\"21\"/>"
      "<ofd:Template TemplateID=\"20\" ZOrder=\"Background\"/>";
  // Content nested in PageBlocks is read too.
  std::string body = "<ofd:PageBlock><ofd:PageBlock>" + TextObj(8, "0 10 50 5", 3, "X=\"0\" Y=\"3\"", "body") +
                     "</ofd:PageBlock></ofd:PageBlock>";
  auto d = Load(OnePage(
      body, before, {{"Doc_0/Tpls/A.xml", tpl("A")}, {"Doc_0/Tpls/B.xml", tpl("B")}, {"Doc_0/Tpls/C.xml", tpl("C")}},
      common));
  ASSERT_TRUE(d);
  const auto& t = d->Text(0);
  ASSERT_EQ(t.items.size(), 4u);
  EXPECT_EQ(t.ItemText(0), "B");  // background templates in the order of the Template elements
  EXPECT_EQ(t.ItemText(1), "A");
  EXPECT_EQ(t.ItemText(2), "body");
  EXPECT_EQ(t.ItemText(3), "C");
  EXPECT_EQ(t.items[3].source, ofd::TextSource::kForegroundTemplate);
  EXPECT_EQ(t.items[1].templateId, 20u);
}

TEST(OfdGlyphs, MergeJoinsOneObjectPerGlyphOnALine) {
  // One object per glyph, as some generators write them, plus a far column and another line.
  std::string body;
  const char* chars[] = {"金", "额", "合", "计"};
  for (int i = 0; i < 4; ++i)
    body += TextObj(10 + i, std::to_string(20 + 3 * i) + " 10 3 4", 3, "X=\"0\" Y=\"3\"", chars[i]);
  body += TextObj(20, "80 10 20 4", 3, "X=\"0\" Y=\"3\" DeltaX=\"1.5\"", "12");
  body += TextObj(21, "20 20 20 4", 3, "X=\"0\" Y=\"3\" DeltaX=\"3\"", "税额");
  body += TextObj(22, "32 10.2 20 4", 5, "X=\"0\" Y=\"3\"", "X");  // other size
  auto d = Load(OnePage(body));
  ASSERT_TRUE(d);
  const auto& t = d->Text(0);
  auto merged = ofdtest::Blocks(t, true);
  std::vector<std::string> texts;
  for (const auto& b : merged) texts.push_back(b.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"金额合计", "X", "12", "税额"}));
  EXPECT_NEAR(merged[0].rect.l, 20, 1e-9);
  EXPECT_NEAR(merged[0].rect.r, 32, 1e-9);
  EXPECT_EQ(ofdtest::Blocks(t, false).size(), 7u);  // one per run
  // Search spans the objects of a line, skips listed characters and stays on one line.
  auto hits = t.Search("额合", "");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_NEAR(hits[0].rect.l, 23, 1e-9);
  EXPECT_NEAR(hits[0].rect.r, 29, 1e-9);
  EXPECT_EQ(t.Search("金 额", " ").size(), 1u);
  EXPECT_TRUE(t.Search("计税", "").empty());
  EXPECT_TRUE(t.Search("", "").empty());
}

TEST(OfdGlyphs, TextByRectReadsLinesTopToBottomLeftToRight) {
  // Painted out of order: the reading order comes from positions. The value on the first line
  // sits 0.3 mm lower and is larger, and still shares the line.
  std::string body = TextObj(1, "40 20 30 5", 3, "X=\"0\" Y=\"3\" DeltaX=\"1.5\"", "cd") +
                     TextObj(2, "40 10.3 30 5", 4, "X=\"0\" Y=\"3\" DeltaX=\"2\"", "bb") +
                     TextObj(3, "10 10 30 5", 3, "X=\"0\" Y=\"3\" DeltaX=\"3\"", "标签");
  auto d = Load(OnePage(body));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Text(0).TextByRect(Rect{0, 0, 100, 100}), "标签bbcd");
  EXPECT_EQ(d->Text(0).TextByRect(Rect{0, 0, 100, 100}, "\n"), "标签bb\ncd");
  // Centre inclusion: a rectangle over the right half of "标" only does not take it.
  EXPECT_EQ(d->Text(0).TextByRect(Rect{11.6, 0, 100, 15}), "签bb");
  EXPECT_EQ(d->Text(0).TextByRect(Rect{11.4, 0, 100, 15}), "标签bb");
}

TEST(OfdPaths, ReferencesResolveInsideThePackage) {
  struct Case {
    const char* from;
    const char* ref;
    const char* want;  // nullptr: unresolvable
  };
  const Case cases[] = {
      {"Doc_0/Document.xml", "Pages/Page_0/Content.xml", "Doc_0/Pages/Page_0/Content.xml"},
      {"Doc_0/Document.xml", "/Doc_0/Res/a.png", "Doc_0/Res/a.png"},
      {"Doc_0/Document.xml", "\\Doc_0\\Res\\a.png", "Doc_0/Res/a.png"},
      {"Doc_0/Document.xml", "Pages\\Page_0\\Content.xml", "Doc_0/Pages/Page_0/Content.xml"},
      {"Doc_0/Document.xml", "./Tpls/../Tpls/./T.xml", "Doc_0/Tpls/T.xml"},
      {"Doc_0/Signs/Signatures.xml", "../Res/x", "Doc_0/Res/x"},
      {"OFD.xml", "Doc_0/Document.xml", "Doc_0/Document.xml"},
      {"OFD.xml", " Doc_0/Document.xml\n", "Doc_0/Document.xml"},
      {"Doc_0/Document.xml", "../../etc/passwd", nullptr},
      {"Doc_0/Document.xml", "/../x", nullptr},
      {"OFD.xml", "..", nullptr},
      {"OFD.xml", "", nullptr},
      {"OFD.xml", "/", nullptr},
  };
  for (const Case& c : cases) {
    auto got = ofd::ResolveFromPart(c.from, c.ref);
    if (c.want) {
      ASSERT_TRUE(got) << c.from << " + " << c.ref;
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_FALSE(got) << c.from << " + " << c.ref << " -> " << *got;
    }
  }
}

TEST(OfdPaths, NamesMatchExactlyThenIgnoringCase) {
  // Document.xml names the page in other case; a second entry differs only in case from a
  // third, and the exact one wins.
  std::vector<std::pair<std::string, std::string>> entries = {
      {"OFD.xml", ofdtest::OfdXml("doc_0/document.XML")},
      {"Doc_0/Document.xml", ofdtest::DocumentXml("",
                                                  "<ofd:Page ID=\"1\" BaseLoc=\"PAGES/page_0/content.xml\"/>"
                                                  "<ofd:Page ID=\"2\" BaseLoc=\"Pages/P1.xml\"/>")},
      {"Doc_0/Pages/Page_0/Content.xml", ofdtest::PageXml(TextObj(5, "0 0 10 5", 3, "X=\"0\" Y=\"3\"", "ok"))},
      {"Doc_0/Pages/p1.xml", ofdtest::PageXml(TextObj(5, "0 0 10 5", 3, "X=\"0\" Y=\"3\"", "lower"))},
      {"Doc_0/Pages/P1.xml", ofdtest::PageXml(TextObj(5, "0 0 10 5", 3, "X=\"0\" Y=\"3\"", "exact"))},
  };
  auto d = Load(ofdtest::BuildZip(entries));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ObjectText(1, 5), "ok");
  EXPECT_EQ(d->ObjectText(2, 5), "exact");
}

}  // namespace

// Objects painted into each other on one line are read left to right, glyph by glyph, in the
// merged blocks and in the line pieces of a region read; objects that only touch or overlap by
// the estimated width of a last glyph stay as they were.
struct InterleaveCase {
  const char* name;
  std::string body;
  std::vector<std::string> mergedBlocks;  // reading order
  std::vector<std::string> linePieces;    // painting order of each piece's first object
};

TEST(OfdGlyphs, ObjectsPaintedIntoEachOtherReadLeftToRight) {
  const std::string dx15 = "X=\"0\" Y=\"3\" DeltaX=\"1.5\"";
  const std::string dx3 = "X=\"0\" Y=\"3\" DeltaX=\"3\"";
  const std::string at0 = "X=\"0\" Y=\"3\"";
  const std::vector<InterleaveCase> cases = {
      // Digits with gaps, a glyph object in the first gap, one after the last digit.
      {"date",
       TextObj(1, "10 10 30 5", 3, dx15, "20  11") + TextObj(2, "13.2 10 5 5", 3, at0, "年") +
           TextObj(3, "19 10 5 5", 3, at0, "月"),
       {"20 年 11月"},
       {"20 年 11", "月"}},
      // A title painted twice, 0.2 mm right and 0.1 mm lower, for bold.
      {"doubled title",
       TextObj(1, "10 10 20 5", 3, dx3, "电子发票") + TextObj(2, "10.2 10.1 20 5", 3, dx3, "电子发票"),
       {"电电子子发发票票"},
       {"电电子子发发票票"}},
      {"touching objects",
       TextObj(1, "10 10 20 5", 3, dx3, "金额") + TextObj(2, "16 10 20 5", 3, dx3, "合计"),
       {"金额合计"},
       {"金额", "合计"}},
      // "c" starts inside the estimated box of "中" but right of its left edge.
      {"box overlap only",
       TextObj(1, "10 10 20 5", 3, "X=\"0\" Y=\"3\" DeltaX=\"1\"", "a中") + TextObj(2, "11.5 10 20 5", 3, at0, "c"),
       {"a中", "c"},
       {"a中", "c"}},
      {"other size",
       TextObj(1, "10 10 20 5", 3, dx3, "电子") + TextObj(2, "11 9.5 20 6", 5, at0, "X"),
       {"电子", "X"},
       {"电子", "X"}},
      {"other line",
       TextObj(1, "10 10 20 5", 3, dx3, "电子") + TextObj(2, "11 20 20 5", 3, at0, "下"),
       {"电子", "下"},
       {"电子", "下"}},
  };
  for (const InterleaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Load(OnePage(c.body));
    ASSERT_TRUE(d);
    const ofd::PageText& t = d->Text(0);
    std::vector<std::string> blocks, pieces;
    for (const auto& b : ofdtest::Blocks(t, true)) {
      blocks.push_back(b.text);
      // The glyph list is the text, and the box covers every glyph.
      std::string fromGlyphs;
      for (std::uint32_t gi : b.glyphs) {
        unicode::AppendUtf8(fromGlyphs, t.glyphs[gi].ch);
        EXPECT_TRUE(b.rect.Contains(t.glyphs[gi].box.CenterX(), t.glyphs[gi].box.CenterY()));
      }
      EXPECT_EQ(fromGlyphs, b.text);
    }
    EXPECT_EQ(blocks, c.mergedBlocks);
    const auto got = t.LinePiecesInRect(Rect{0, 0, 200, 100});
    for (const auto& p : got) pieces.push_back(p.text);
    EXPECT_EQ(pieces, c.linePieces);
    // Every glyph of the region is in exactly one piece, and pieces without text agree.
    std::vector<int> seen(t.glyphs.size(), 0);
    for (const auto& p : got)
      for (std::uint32_t gi : p.glyphs) ++seen[gi];
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(t.glyphs.size()));
    const auto bare = t.LinePiecesInRect(Rect{0, 0, 200, 100}, false);
    ASSERT_EQ(bare.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(bare[i].glyphs, got[i].glyphs);
      EXPECT_TRUE(bare[i].text.empty());
    }
    // Unmerged blocks stay one per run, in the run's own order.
    EXPECT_EQ(ofdtest::Blocks(t, false).size(), t.runs.size());
  }
}

TEST(OfdGlyphs, SearchFindsADoubledTitleAndLinePiecesCutByTheRegion) {
  const std::string dx3 = "X=\"0\" Y=\"3\" DeltaX=\"3\"";
  auto d =
      Load(OnePage(TextObj(1, "10 10 20 5", 3, dx3, "电子发票") + TextObj(2, "10.2 10.1 20 5", 3, dx3, "电子发票")));
  ASSERT_TRUE(d);
  const ofd::PageText& t = d->Text(0);
  auto hits = t.Search("电电子子发发票票", "");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].glyphRects.size(), 8u);
  EXPECT_TRUE(t.Search("电子发票", "").empty());
  // A region over the first two characters of both copies only.
  const auto pieces = t.LinePiecesInRect(Rect{9, 0, 16, 100});
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].text, "电电子子");
  EXPECT_EQ(pieces[0].objectId, 1u);
  EXPECT_NEAR(pieces[0].rect.l, 10, 1e-9);
  EXPECT_NEAR(pieces[0].rect.r, 16.2, 1e-9);
}
