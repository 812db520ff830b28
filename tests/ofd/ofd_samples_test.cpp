// The engine on the real sample documents.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>

#include "ofd/document.h"
#include "unicode/utf_convert.h"
#include "ofd_test_util.h"

namespace {

using ofd::Document;
using ofd::Error;
using ofd::Rect;

// Opens real sample documents and compares what the engine reads from them (page sizes, text,
// attachments, tags, signatures, resources) with values known for each file. OpenSample reports a
// failed open through EXPECT and still returns the null pointer, so a test has to assert it before
// dereferencing. The text tests look up an item or piece by its exact text and then check its box,
// size and origin. The pointers they get lead into the page text or the vector searched, so the
// document or vector must stay alive while they are used.
std::unique_ptr<Document> OpenSample(const std::string& name) {
  Error e;
  auto d = Document::Open(ofdtest::Sample(name), e);
  EXPECT_TRUE(d) << name << ": " << e.message;
  return d;
}

// The piece of an object with this text among the region-read pieces, or nullptr.
const ofd::TextPiece* PieceWithText(const std::vector<ofd::TextPiece>& pieces, const std::string& text) {
  // The whole text is compared, so "号：" does not match a piece reading "纳税人识别号："; the `absent`
  // lists of the region test rely on this. The result points into `pieces` and dies with it.
  for (const auto& p : pieces)
    if (p.text == text) return &p;
  return nullptr;
}

// Returns the first item in `items` order whose whole text matches, or nullptr when none does. The
// result points into `t.items`.
const ofd::TextItem* ItemWithText(const ofd::PageText& t, const std::string& text) {
  for (std::size_t i = 0; i < t.items.size(); ++i)
    if (t.ItemText(i) == text) return &t.items[i];
  return nullptr;
}

// `sizes` holds width and height per page and needs at least `pages` entries, because the test
// indexes it by page number.
struct PageSizeCase {
  const char* file;
  std::size_t pages;
  std::vector<std::pair<double, double>> sizes;
};

TEST(OfdSamples, EveryFileOpensWithRightPageCountsAndSizes) {
  const std::vector<PageSizeCase> cases = {
      {"standard-goodslist-5p.ofd", 5, {{210, 140}, {210, 297}, {210, 297}, {210, 297}, {210, 297}}},
      {"standard-1p.ofd", 1, {{210, 140}}},
      {"standard-text-only.ofd", 1, {{210.2556, 140.0528}}},
      {"digital-special-1p.ofd", 1, {{210, 140}}},
      {"not-invoice-bank-receipt.ofd", 1, {{210, 297}}},
      {"not-invoice-attachment.ofd", 1, {{210, 297}}},
  };
  for (const auto& c : cases) {
    auto d = OpenSample(c.file);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->PageCount(), c.pages) << c.file;
    for (std::size_t i = 0; i < c.pages; ++i) {
      auto [w, h] = d->PageSize(i);
      EXPECT_NEAR(w, c.sizes[i].first, 0.01) << c.file << " page " << i;
      EXPECT_NEAR(h, c.sizes[i].second, 0.01) << c.file << " page " << i;
      EXPECT_FALSE(d->Text(i).glyphs.empty()) << c.file << " page " << i;
      EXPECT_FALSE(d->Text(i).truncated);
    }
  }
}

TEST(OfdSamples, GoodsListPageIdsAndIndexes) {
  auto d = OpenSample("standard-goodslist-5p.ofd");
  ASSERT_TRUE(d);
  // Page IDs are the document's own numbers, not positions: index 1 has ID 92. The lookup has to
  // work in both directions.
  const std::uint64_t ids[] = {10, 92, 271, 450, 629};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(d->PageId(i), ids[i]);
    EXPECT_EQ(d->PageIndexById(ids[i]), i);
  }
  // 11 lies between the IDs 10 and 92 but belongs to no page, so the lookup must match exactly and
  // not take the nearest.
  EXPECT_FALSE(d->PageIndexById(11).has_value());
}

// Opens the five-page goods list anew for each test and points `text` at its first page. `text`
// leads into `doc`, so it is usable only while `doc` lives.
class GoodsListPage0 : public ::testing::Test {
 protected:
  void SetUp() override {
    doc = OpenSample("standard-goodslist-5p.ofd");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies can use `doc`
    // and `text` without checking them.
    ASSERT_TRUE(doc);
    text = &doc->Text(0);
  }
  std::unique_ptr<Document> doc;
  const ofd::PageText* text = nullptr;
};

TEST_F(GoodsListPage0, TemplateLabelAndValueSitInTheirBoxesOnOneBand) {
  const ofd::TextItem* label = ItemWithText(*text, "发票代码：");
  const ofd::TextItem* value = ItemWithText(*text, "050001700111");
  ASSERT_TRUE(label);
  ASSERT_TRUE(value);
  EXPECT_EQ(label->source, ofd::TextSource::kBackgroundTemplate);
  EXPECT_EQ(label->templateId, 9u);
  EXPECT_EQ(value->source, ofd::TextSource::kContent);
  // The glyph boxes rise 0.9 of the size above the baseline: 0.12 mm above the label's
  // declared top; everything else lies within the declared boxes.
  EXPECT_TRUE((Rect{148.5, 7.5, 164.5, 11.1}).ContainsRect(label->rect, 0.15));
  EXPECT_TRUE((Rect{164, 6.2, 204, 11.2}).ContainsRect(value->rect, 0.0));
  EXPECT_GT(label->rect.VerticalOverlap(value->rect), 0.9 * label->rect.Height());
  EXPECT_NEAR(label->fontSize, 3.175, 1e-9);
  // The value glyphs are 1.5875 mm apart; the last one (a digit) is half the size wide.
  EXPECT_NEAR(value->rect.l, 164.0, 1e-9);
  // Eleven advances of 1.5875 and a last digit of 3.175 / 2 = 1.5875 add up to 12 * 1.5875 =
  // 19.05, so the right edge is at 183.05.
  EXPECT_NEAR(value->rect.r, 164.0 + 12 * 1.5875, 1e-9);
  // The label's last glyph "：" is full width.
  EXPECT_NEAR(label->rect.r, 148.6 + 5 * 3.175, 1e-9);
}

TEST_F(GoodsListPage0, TextByRectOverTheValueGlyphs) {
  const ofd::TextItem* value = ItemWithText(*text, "050001700111");
  ASSERT_TRUE(value);
  EXPECT_EQ(text->TextByRect(value->rect), "050001700111");
  // The declared value box also reaches the label's last glyph? No: the label ends at
  // 164.475 with "：" centred at 162.9, left of 164.
  EXPECT_EQ(text->TextByRect(Rect{164, 6.2, 204, 11.2}), "050001700111");
}

TEST_F(GoodsListPage0, SearchFindsTheLabelFourGlyphsWide) {
  // The second argument lists characters the search may skip; with none, the four glyphs must
  // follow one another directly.
  auto hits = text->Search("发票代码", "");
  ASSERT_EQ(hits.size(), 1u);
  const ofd::TextItem* label = ItemWithText(*text, "发票代码：");
  ASSERT_TRUE(label);
  EXPECT_TRUE(label->rect.ContainsRect(hits[0].rect, 1e-9));
  EXPECT_NEAR(hits[0].rect.Width(), 4 * 3.175, 0.01);
  EXPECT_EQ(hits[0].glyphRects.size(), 4u);
}

TEST_F(GoodsListPage0, RegionReadsCutLabelsAtGlyphCentres) {
  struct Case {
    Rect region;
    std::vector<std::string> expected;  // texts of the pieces that must be there
    std::vector<std::string> absent;    // texts that must not be there
  };
  // A glyph belongs to a region when its centre does. In the first case 验 starts at 148.6 + 4.86 =
  // 153.46 and is centred at about 155.05, left of 156, so it is cut; 码 is centred at about 159.92
  // and stays. The last two regions differ only in the left edge, 30.23 against 34.3, which drops
  // "号：" too.
  const std::vector<Case> cases = {
      {{156, 17, 210.6, 37}, {"码：", "16630282980991510014"}, {"校验码：", "验码："}},
      {{30.23, 108.51, 120, 114.7}, {"号：", "91500102563638729E"}, {"纳税人识别号：", "别号："}},
      {{34.3, 108.51, 120, 114.7}, {"91500102563638729E"}, {"号：", "："}},
  };
  for (const auto& c : cases) {
    auto pieces = text->LinePiecesInRect(c.region);
    for (const auto& want : c.expected)
      EXPECT_TRUE(PieceWithText(pieces, want)) << "missing '" << want << "' in " << c.region.l << "," << c.region.t;
    for (const auto& no : c.absent) EXPECT_FALSE(PieceWithText(pieces, no)) << "unexpected '" << no << "'";
  }
  // The check-code piece: its box is the box of those glyphs, its size the object's.
  auto pieces = text->LinePiecesInRect(Rect{156, 17, 210.6, 37});
  const ofd::TextPiece* tail = PieceWithText(pieces, "码：");
  ASSERT_TRUE(tail);
  EXPECT_NEAR(tail->rect.l, 148.6 + 4.86 + 4.87, 1e-9);
  EXPECT_NEAR(tail->fontSize, 3.175, 1e-9);
  EXPECT_EQ(tail->objectId, 40u);
}

TEST_F(GoodsListPage0, MergedBlocksJoinOneLineOnly) {
  auto blocks = ofdtest::Blocks(*text, true);
  bool codeLine = false;
  for (const auto& b : blocks) {
    if (b.text == "发票代码：050001700111") codeLine = true;
    // Neighbouring lines never merge: a block taller than a line is a printed column
    // ("购买方"), its glyphs one above the other.
    if (b.rect.Height() >= 2 * b.fontSize) {
      // Comparing each glyph's left edge with the first one's tells a vertical column from two
      // lines merged by mistake, whose glyphs would lie at different left edges.
      for (std::uint32_t gi : b.glyphs)
        EXPECT_NEAR(text->glyphs[gi].box.l, text->glyphs[b.glyphs[0]].box.l, 1e-9) << b.text;
    }
  }
  EXPECT_TRUE(codeLine);
  auto plain = ofdtest::Blocks(*text, false);
  EXPECT_EQ(plain.size(), text->runs.size());
}

TEST_F(GoodsListPage0, RunsInRectAreTopToBottomInUtf16) {
  auto runs = text->RunsInRect(Rect{140, 5, 210, 28});
  // The floor keeps the order check from passing on an empty list and makes `front()` below valid.
  ASSERT_GE(runs.size(), 8u);
  for (std::size_t i = 1; i < runs.size(); ++i) EXPECT_LE(runs[i - 1].rect.t, runs[i].rect.t);
  EXPECT_EQ(runs.front().text, u"发票代码：");
}

TEST(OfdSamples, TextOnlyObjectsAreScaledToMillimetres) {
  auto d = OpenSample("standard-text-only.ofd");
  ASSERT_TRUE(d);
  const ofd::PageText& t = d->Text(0);
  std::size_t size9 = 0;
  for (std::size_t i = 0; i < t.items.size(); ++i) {
    const ofd::TextItem& it = t.items[i];
    ASSERT_TRUE(std::isfinite(it.rect.l) && std::isfinite(it.rect.b));
    EXPECT_TRUE((Rect{-1, -1, 212, 142}).ContainsRect(it.rect)) << t.ItemText(i);
    // `Size` is in the object's own units and the CTM scales it: 9 * 0.3528 = 3.1752 mm. A zero
    // `b` leaves out the rotated objects, whose scale is not in one matrix entry alone.
    if (it.Size == 9 && it.CTM.b == 0) {
      EXPECT_NEAR(it.fontSize, 3.175, 0.001) << t.ItemText(i);
      ++size9;
    }
  }
  // Without this count the size check would pass even if no item had size 9.
  EXPECT_GT(size9, 30u);
  const ofd::TextItem* label = ItemWithText(t, "发票代码:");
  ASSERT_TRUE(label);
  // The text starts 0.495 object units left of its box, and that offset is scaled too: 0.495 *
  // 0.3528 = 0.1746, which gives 148.6959.
  EXPECT_NEAR(label->rect.l, 148.8705 - 0.495 * 0.3528, 1e-6);
  // The rotated seal glyphs are read, with sizes from the rotated CTM, and do not disturb
  // the text around them.
  const ofd::TextItem* seal = ItemWithText(t, "全");
  ASSERT_TRUE(seal);
  // Under rotation the scale is the length of a matrix vector: the square root of 0.1764² +
  // 0.3055² is about 0.3528, so size 6 gives about 2.117 mm.
  EXPECT_NEAR(seal->fontSize, 6 * std::sqrt(0.1764 * 0.1764 + 0.3055 * 0.3055), 0.001);
  EXPECT_EQ(t.TextByRect(label->rect), "发票代码:");
  // Spaced labels are found with the space skipped, and not without it.
  auto hits = t.Search("金额", " ");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].glyphRects.size(), 2u);
  EXPECT_TRUE(t.Search("金额", "").empty());
  EXPECT_EQ(t.Search("校验码", " ").size(), 1u);
}

TEST(OfdSamples, OriginalInvoiceAttachmentOpensAndParses) {
  for (const char* f : {"standard-goodslist-5p.ofd", "standard-1p.ofd"}) {
    auto d = OpenSample(f);
    ASSERT_TRUE(d);
    const ofd::Attachment* a = ofdtest::FindAttachment(*d, "original_invoice");
    ASSERT_TRUE(a) << f;
    EXPECT_EQ(a->path, "Doc_0/Attachs/original_invoice.xml");
    Error e;
    auto bytes = d->AttachmentBytes(*a, e);
    ASSERT_TRUE(bytes) << e.message;
    EXPECT_GT(bytes->size(), 1000u);
    pugi::xml_document x;
    ASSERT_TRUE(x.load_buffer(bytes->data(), bytes->size())) << f;
    EXPECT_STREQ(ofd::LocalName(x.document_element().name()), "eInvoice");
  }
  auto other = OpenSample("not-invoice-attachment.ofd");
  ASSERT_TRUE(other);
  ASSERT_EQ(other->Attachments().size(), 1u);
  EXPECT_EQ(other->Attachments()[0].Name, "Gao");
  Error e;
  auto jpg = other->AttachmentBytes(other->Attachments()[0], e);
  ASSERT_TRUE(jpg) << e.message;
  EXPECT_EQ(jpg->size(), 36494u);
}

TEST(OfdSamples, CustomTagResolvesInvoiceCode) {
  auto d = OpenSample("standard-goodslist-5p.ofd");
  ASSERT_TRUE(d);
  const auto& tags = d->CustomTags();
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].FileLoc, "Tag_Invoice.xml");
  EXPECT_EQ(tags[0].rootName, "fp:eInvoice");
  EXPECT_EQ(tags[0].rootLocalName, "eInvoice");
  const pugi::xml_document* x = d->CustomTagXml(0);
  ASSERT_TRUE(x);
  pugi::xml_node ref = ofd::ChildByLocalName(ofd::ChildByLocalName(x->document_element(), "InvoiceCode"), "ObjectRef");
  ASSERT_TRUE(ref);
  // The tag file does not hold the value but points to it: `PageRef` gives the page ID, the
  // element's text the object ID.
  std::uint64_t page = ofd::ParseId(ref.attribute("PageRef").value());
  std::uint64_t object = ofd::ParseId(ref.child_value());
  EXPECT_EQ(d->ObjectText(page, object), "050001700111");
  // An unknown object on a known page and a known object on an unknown page both give no value,
  // not an empty string.
  EXPECT_FALSE(d->ObjectText(page, 999999).has_value());
  EXPECT_FALSE(d->ObjectText(12345, object).has_value());
}

TEST(OfdSamples, MetadataCarriesChineseNamesAndStandardFields) {
  auto d = OpenSample("standard-goodslist-5p.ofd");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Metadata("发票代码"), "050001700111");
  EXPECT_EQ(d->Metadata("价税合计"), "10600.00");
  EXPECT_EQ(d->Metadata("Creator"), "Huhuang Software");
  EXPECT_EQ(d->docInfo().DocID, "050001700111_12235358");
  EXPECT_EQ(d->docInfo().CreationDate, "2020-08-17");
  EXPECT_FALSE(d->Metadata("no such field").has_value());
  auto a = OpenSample("not-invoice-attachment.ofd");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->docInfo().Creator, "OFD R&W");
  EXPECT_EQ(a->docInfo().CreatorVersion, "1.5.0");
}

TEST(OfdSamples, SignaturesListStampsAndSignedValues) {
  struct Case {
    const char* file;
    std::size_t count;
    std::size_t stamps;
  };
  // The counts cover a stamped signature, a signature without a stamp and a document with no
  // signature, for which the inner loop does not run.
  for (const Case& c : {Case{"standard-goodslist-5p.ofd", 1, 1}, Case{"standard-1p.ofd", 1, 1},
                        Case{"not-invoice-bank-receipt.ofd", 1, 0}, Case{"digital-special-1p.ofd", 0, 0}}) {
    auto d = OpenSample(c.file);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->SignatureCount(), c.count) << c.file;
    for (const auto& s : d->Signatures()) {
      EXPECT_TRUE(s.parsed);
      EXPECT_EQ(s.StampAnnots.size(), c.stamps) << c.file;
      Error e;
      auto v = d->SignedValueBytes(s, e);
      ASSERT_TRUE(v) << c.file << ": " << e.message;
      ASSERT_FALSE(v->empty());
      EXPECT_EQ(static_cast<unsigned char>((*v)[0]), 0x30) << "DER SEQUENCE expected";
    }
  }
  auto d = OpenSample("standard-goodslist-5p.ofd");
  const ofd::StampAnnot& st = d->Signatures()[0].StampAnnots[0];
  // This is the ID of the first page, not an index.
  EXPECT_EQ(st.PageRef, 10u);
  EXPECT_EQ(st.ID, "01");
  EXPECT_NEAR(st.Boundary.l, 90, 1e-9);
  EXPECT_NEAR(st.Boundary.b, 28, 1e-9);
  EXPECT_EQ(d->Signatures()[0].signedValuePath, "Doc_0/Signs/Sign_0/SignedValue.dat");
}

TEST(OfdSamples, ResourceTablesResolveTheirFiles) {
  auto d = OpenSample("standard-goodslist-5p.ofd");
  ASSERT_TRUE(d);
  const ofd::Resources& r = d->Res();
  ASSERT_EQ(r.parts.size(), 2u);
  ASSERT_TRUE(ofdtest::ById(r.fonts, 3));
  EXPECT_EQ(ofdtest::ById(r.fonts, 3)->FontName, "宋体");
  EXPECT_EQ(r.fonts.size(), 4u);
  ASSERT_TRUE(ofdtest::ById(r.colorSpaces, 1));
  const ofd::MultiMedia* qr = ofdtest::ById(r.multiMedias, 6);
  ASSERT_TRUE(qr);
  EXPECT_EQ(qr->mediaFilePath, "Doc_0/Res/qrcode.png");
  EXPECT_TRUE(d->package().Exists(qr->mediaFilePath));

  auto bank = OpenSample("not-invoice-bank-receipt.ofd");
  ASSERT_TRUE(bank);
  bool fontFile = false;
  for (const ofd::Font& f : bank->Res().fonts) {
    // Fonts without an embedded file have an empty path and are passed over; `fontFile` makes sure
    // that at least one was read.
    if (f.fontFilePath.empty()) continue;
    fontFile = true;
    Error e;
    auto bytes = bank->package().Read(f.fontFilePath, e);
    ASSERT_TRUE(bytes) << f.fontFilePath << ": " << e.message;
    EXPECT_GT(bytes->size(), 1000u);
  }
  EXPECT_TRUE(fontFile);
}

TEST(OfdSamples, PageTextParsesOnlyThePageAndItsTemplates) {
  auto d = OpenSample("standard-goodslist-5p.ofd");
  ASSERT_TRUE(d);
  // The counts depend on the order of calls: opening parses two parts, and nothing may ask for
  // text before this check.
  EXPECT_EQ(d->package().ParsedPartCount(), 2u);  // OFD.xml, Document.xml
  d->Text(0);
  EXPECT_EQ(d->package().ParsedPartCount(), 4u);  // + page 0, template 9
  d->Text(0);
  d->PageSize(0);
  EXPECT_EQ(d->package().ParsedPartCount(), 4u);  // nothing parsed twice
  for (std::size_t i = 0; i < d->PageCount(); ++i) d->Text(i);
  // Five pages and five template parts on top of the first two make 12.
  EXPECT_EQ(d->package().ParsedPartCount(), 2u + 5u + 5u);
}

TEST(OfdSamples, AllTextReadsLinesInOrder) {
  auto d = OpenSample("standard-goodslist-5p.ofd");
  ASSERT_TRUE(d);
  std::string all = ofdtest::AllText(d->Text(0), "\n");
  auto title = all.find("重庆增值税电子普通发票");
  auto seller = all.find("财天下科技有限公司");
  // `npos` is the largest value of its type, so a missing seller would satisfy the comparison
  // below if it were not stopped here.
  ASSERT_NE(title, std::string::npos);
  ASSERT_NE(seller, std::string::npos);
  EXPECT_LT(title, seller);
  EXPECT_NE(all.find("发票代码：050001700111"), std::string::npos);
}

}  // namespace

TEST(OfdSamples, IssueDateObjectsPaintedIntoEachOtherReadInOrder) {
  // The digits "2024      11     07" are one object, 年 and 月日 objects of their own painted
  // into its gaps.
  auto d = OpenSample("standard-text-only.ofd");
  ASSERT_TRUE(d);
  const ofd::PageText& t = d->Text(0);
  // UTF-8 never uses the space byte inside a multi-byte character, so erasing it leaves the
  // Chinese text whole.
  auto noSpaces = [](std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
  };
  const auto pieces = t.LinePiecesInRect(Rect{0, 0, 300, 50});
  int dates = 0;
  for (const auto& p : pieces)
    if (p.text.find("2024") != std::string::npos) {
      ++dates;
      EXPECT_EQ(noSpaces(p.text), "2024年11月07日");
    }
  // Exactly one piece may hold the year: more would mean that the overlapping objects were split
  // or read twice.
  EXPECT_EQ(dates, 1);
  // Each object on its own, as painted.
  bool painted = false;
  for (std::size_t i = 0; i < t.items.size(); ++i) painted = painted || t.ItemText(i) == "2024      11     07";
  EXPECT_TRUE(painted);
  bool found = false;
  for (const auto& b : ofdtest::Blocks(t, true))
    if (noSpaces(b.text).find("开票日期") != std::string::npos) {
      found = true;
      EXPECT_NE(noSpaces(b.text).find("2024年11月07日"), std::string::npos) << b.text;
    }
  EXPECT_TRUE(found);
}
