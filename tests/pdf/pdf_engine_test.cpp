// The PDF engine on small PDFs written by hand (geometry, reading order, bad input, bounds)
// and on the real PDF samples (page text and metadata), and its converter to OFD read back
// with the OFD engine.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
}

#include "ofd/document.h"
#include "pdf/convert.h"
#include "pdf/document.h"
#include "tests/support/samples.h"
#include "tests/pdf/pdf_fixture.h"
#include "unicode/utf_convert.h"

namespace {

using pdf_test::FixtureOptions;
using pdf_test::FixturePage;
using pdf_test::MakePdf;
using pdf_test::TextAt;

constexpr double kMm = 25.4 / 72.0;

std::unique_ptr<pdf::Document> Open(const std::string& bytes, pdf::Error& e,
                                    const pdf::Limits& limits = pdf::DefaultLimits()) {
  return pdf::Document::OpenMemory(bytes, e, limits);
}

std::string PdfSample(const std::string& name) { return billtally_test::ReadSample("../pdf/" + name); }

const std::vector<std::string>& PdfSamples() {
  static const std::vector<std::string> names = {"standard-1p.pdf",
                                                 "standard-goodslist-2p.pdf",
                                                 "standard-1p-resaved.pdf",
                                                 "standard-1p-embedded-fonts.pdf",
                                                 "standard-1p-labels-without-unicode.pdf",
                                                 "standard-1p-reprinted.pdf",
                                                 "standard-1p-regional-layout.pdf",
                                                 "digital-special-1p.pdf",
                                                 "digital-ordinary-1p.pdf",
                                                 "digital-ordinary-1p-tall-page.pdf",
                                                 "air-itinerary-preview.pdf",
                                                 "not-invoice-trip-list.pdf"};
  return names;
}

// Glyph boxes follow the OFD rule, in millimetres from the top left of the crop box.
TEST(PdfPageText, GlyphBoxesByTheOfdRuleFromTheCropBox) {
  struct Case {
    const char* name;
    std::string cropBox;
    double x0, top;  // the crop box's left and top edge, points (PDF space)
  } cases[] = {{"media box", "", 0, 842}, {"crop box", "[50 100 545 742]", 50, 742}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pdf::Error e;
    auto doc = Open(MakePdf({FixturePage{TextAt(100, 700, 10, "AB"), "[0 0 595 842]", c.cropBox}}), e);
    ASSERT_TRUE(doc) << e.message;
    pdf::PageSize size = doc->Size(0);
    EXPECT_NEAR(size.width, (c.cropBox.empty() ? 595 : 495) * kMm, 1e-3);
    EXPECT_NEAR(size.height, (c.cropBox.empty() ? 842 : 642) * kMm, 1e-3);
    const ofd::PageText& t = doc->Text(0);
    ASSERT_EQ(t.glyphs.size(), 2u);
    ASSERT_EQ(t.items.size(), 1u);
    const double s = 10 * kMm, baseline = (c.top - 700) * kMm, x = (100 - c.x0) * kMm;
    const ofd::Glyph& a = t.glyphs[0];
    const ofd::Glyph& b = t.glyphs[1];
    EXPECT_EQ(a.ch, U'A');
    EXPECT_NEAR(a.x, x, 1e-3);
    EXPECT_NEAR(a.y, baseline, 1e-3);
    // 'A' is as wide as the step to 'B' (Helvetica: 667 / 1000 em).
    EXPECT_NEAR(a.box.l, x, 1e-3);
    EXPECT_NEAR(a.box.r, x + 0.667 * s, 1e-2);
    EXPECT_NEAR(a.box.t, baseline - 0.9 * s, 1e-3);
    EXPECT_NEAR(a.box.b, baseline + 0.1 * s, 1e-3);
    // The last glyph: half the size for a half-width character.
    EXPECT_NEAR(b.box.r - b.box.l, 0.5 * s, 1e-3);
    EXPECT_NEAR(t.items[0].fontSize, s, 1e-3);
    EXPECT_EQ(t.ItemText(0), "AB");
  }
}

// Objects are stored top to bottom, then left to right, whatever the drawing order.
TEST(PdfPageText, ObjectsInReadingOrder) {
  std::string content = TextAt(100, 400, 10, "Low") + TextAt(400, 700, 10, "Right") + TextAt(100, 700, 10, "Left") +
                        TextAt(250, 702, 8, "Mid");
  pdf::Error e;
  auto doc = Open(MakePdf({FixturePage{content}}), e);
  ASSERT_TRUE(doc) << e.message;
  const ofd::PageText& t = doc->Text(0);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < t.items.size(); ++i) texts.push_back(t.ItemText(i));
  EXPECT_EQ(texts, (std::vector<std::string>{"Left", "Mid", "Right", "Low"}));
  // The region reads of the OFD engine apply: the glyphs whose centres lie in the window.
  const ofd::Rect window{(400 - 1) * kMm, (842 - 712) * kMm, (400 + 12) * kMm, (842 - 698) * kMm};
  EXPECT_EQ(t.TextByRect(window), "Ri");
}

// One text-showing operation that moves the pen over a gap (a TJ adjustment, in thousandths
// of the size) draws, past half the size, what OFD holds as two objects: a table row's amount
// and its tax rate. Narrower gaps (kerning, a tight space) keep the object whole.
TEST(PdfPageText, AGapWiderThanHalfTheSizeSplitsTheObject) {
  struct Case {
    const char* tj;
    std::vector<std::string> objects;
  } cases[] = {
      {"[(33.39) -700 (13%)] TJ", {"33.39", "13%"}},
      {"[(33.39) -520 (13%)] TJ", {"33.39", "13%"}},
      {"[(33.39) -400 (13%)] TJ", {"33.3913%"}},
      {"[(33.39) -100 (13%)] TJ", {"33.3913%"}},
      {"[(33.39) 200 (13%)] TJ", {"33.3913%"}},
      {"(33.39 13%) Tj", {"33.39 13%"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tj);
    pdf::Error e;
    auto doc = Open(MakePdf({FixturePage{std::string("BT /F1 10 Tf 100 700 Td ") + c.tj + " ET\n"}}), e);
    ASSERT_TRUE(doc) << e.message;
    const ofd::PageText& t = doc->Text(0);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < t.items.size(); ++i) texts.push_back(t.ItemText(i));
    EXPECT_EQ(texts, c.objects);
  }
  // The split's second object starts where its first glyph is drawn, and the first one's last
  // glyph does not reach into it: a window over the rate reads the rate only.
  pdf::Error e;
  auto doc = Open(MakePdf({FixturePage{"BT /F1 10 Tf 100 700 Td [(33.39) -700 (13%)] TJ ET\n"}}), e);
  ASSERT_TRUE(doc) << e.message;
  const ofd::PageText& t = doc->Text(0);
  ASSERT_EQ(t.items.size(), 2u);
  const double rateLeft = t.items[1].rect.l;
  EXPECT_LT(t.items[0].rect.r, rateLeft);
  const ofd::Rect window{rateLeft - 0.5, (842 - 712) * kMm, rateLeft + 20, (842 - 698) * kMm};
  EXPECT_EQ(t.TextByRect(window), "13%");
}

TEST(PdfOpen, BadInputIsAnErrorNeverACrash) {
  struct Case {
    const char* name;
    std::string bytes;
    pdf::ErrorCode code;
  } cases[] = {
      {"empty", "", pdf::ErrorCode::kNotPdf},
      {"no header", "PK\x03\x04 not a pdf at all", pdf::ErrorCode::kNotPdf},
      {"header only", "%PDF-1.7\n", pdf::ErrorCode::kNotPdf},
      {"encrypted", MakePdf({FixturePage{TextAt(100, 700, 10, "x")}}, FixtureOptions{false, true, "", ""}),
       pdf::ErrorCode::kEncrypted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pdf::Error e;
    auto doc = Open(c.bytes, e);
    EXPECT_FALSE(doc);
    EXPECT_EQ(e.code, c.code) << e.message;
    EXPECT_FALSE(e.message.empty());
  }
}

TEST(PdfOpen, TruncatedFilesOpenOrFailCleanly) {
  const std::string whole = PdfSample("standard-1p.pdf");
  ASSERT_FALSE(whole.empty());
  for (std::size_t cut : {whole.size() / 2, whole.size() - 40, std::size_t{2000}, std::size_t{300}}) {
    pdf::Error e;
    auto doc = Open(whole.substr(0, cut), e);
    if (!doc) {
      EXPECT_FALSE(e.message.empty());
      continue;
    }
    EXPECT_TRUE(doc->Repaired()) << cut;
    for (std::size_t p = 0; p < doc->PageCount(); ++p) doc->Text(p);
  }
}

TEST(PdfOpen, BrokenCrossReferenceIsRepairedAndSaid) {
  pdf::Error e;
  auto good = Open(MakePdf({FixturePage{TextAt(100, 700, 10, "Total 12.50")}}), e);
  ASSERT_TRUE(good) << e.message;
  EXPECT_FALSE(good->Repaired());
  auto broken =
      Open(MakePdf({FixturePage{TextAt(100, 700, 10, "Total 12.50")}}, FixtureOptions{true, false, "", ""}), e);
  ASSERT_TRUE(broken) << e.message;
  EXPECT_TRUE(broken->Repaired());
  EXPECT_EQ(broken->Text(0).TextByRect(ofd::Rect{0, 0, 1000, 1000}), "Total 12.50");
}

TEST(PdfOpen, PagesWithoutTextAreSaid) {
  pdf::Error e;
  auto doc =
      Open(MakePdf({FixturePage{"0 0 1 rg 10 10 200 100 re f\n"}, FixturePage{"1 0 0 RG 5 5 m 90 90 l S\n"}}), e);
  ASSERT_TRUE(doc) << e.message;
  EXPECT_EQ(doc->PageCount(), 2u);
  EXPECT_FALSE(doc->HasText());
  auto second = Open(MakePdf({FixturePage{""}, FixturePage{TextAt(10, 10, 9, "x")}}), e);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->HasText());
}

TEST(PdfOpen, BoundsOfLimitsHold) {
  const std::string two = MakePdf({FixturePage{TextAt(10, 10, 9, "a")}, FixturePage{TextAt(10, 10, 9, "b")}});
  pdf::Limits onePage;
  onePage.maxPages = 1;
  pdf::Error e;
  EXPECT_FALSE(Open(two, e, onePage));
  EXPECT_EQ(e.code, pdf::ErrorCode::kTooLarge);

  // A page tree that claims more pages than the bound.
  auto claims = Open(MakePdf({FixturePage{TextAt(10, 10, 9, "a")}}, FixtureOptions{false, false, "", "20000"}), e);
  if (claims) {
    EXPECT_LE(claims->PageCount(), pdf::DefaultLimits().maxPages);
  }

  // Page boxes past what PDF allows (14400 units) are replaced by MuPDF with Letter; the
  // largest allowed page is read, and the converter refuses it with a reason (OFD pages this
  // host writes end at 5000 mm).
  auto absurd = Open(MakePdf({FixturePage{TextAt(10, 10, 9, "a"), "[0 0 1e10 1e10]", ""}}), e);
  ASSERT_TRUE(absurd) << e.message;
  EXPECT_NEAR(absurd->Size(0).width, 215.9, 0.01);
  auto largest = Open(MakePdf({FixturePage{TextAt(10, 10, 9, "a"), "[0 0 14400 14400]", ""}}), e);
  ASSERT_TRUE(largest) << e.message;
  EXPECT_TRUE(largest->PageReadable(0));
  EXPECT_NEAR(largest->Size(0).height, 5080, 0.01);
  EXPECT_EQ(largest->Text(0).glyphs.size(), 1u);
  pdf::ConvertResult big = pdf::ConvertToOfd(*largest);
  EXPECT_FALSE(big.ok);
  EXPECT_NE(big.error.find("5000 mm"), std::string::npos) << big.error;

  // Text beyond the glyph bound is cut and the page marked.
  pdf::Limits fewGlyphs;
  fewGlyphs.maxGlyphsPerPage = 5;
  auto cut = Open(MakePdf({FixturePage{TextAt(10, 10, 9, "abcdefghij")}}), e, fewGlyphs);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->Text(0).glyphs.size(), 5u);
  EXPECT_TRUE(cut->Text(0).truncated);

  // MuPDF's memory is bounded: a real invoice in 256 kB fails with an error.
  pdf::Limits tinyMemory;
  tinyMemory.maxMemoryBytes = 256 * 1024;
  auto starved = Open(PdfSample("standard-1p.pdf"), e, tinyMemory);
  if (starved) {
    for (std::size_t p = 0; p < starved->PageCount(); ++p)
      if (!starved->PageReadable(p)) {
        EXPECT_FALSE(starved->PageError(p).empty());
      }
  } else {
    EXPECT_FALSE(e.message.empty());
  }
}

TEST(PdfMetadata, InfoDictionaryAndTheInvoiceXmlOfTheXmp) {
  const std::string xmp =
      "<?xml version=\"1.0\"?><eInvoice xmlns:fp=\"urn:x\" Version=\"1.0\"><fp:InvoiceCode>0510</fp:InvoiceCode>"
      "<fp:Buyer><fp:BuyerName>甲公司</fp:BuyerName></fp:Buyer><fp:TaxInclusiveTotalAmount>506.00</"
      "fp:TaxInclusiveTotalAmount>"
      "<fp:GoodsInfos><fp:GoodsInfo><fp:Amount>1.00</fp:Amount></fp:GoodsInfo></fp:GoodsInfos></eInvoice>";
  pdf::Error e;
  auto doc = Open(MakePdf({FixturePage{TextAt(10, 10, 9, "a")}}, FixtureOptions{false, false, xmp, ""}), e);
  ASSERT_TRUE(doc) << e.message;
  EXPECT_EQ(doc->MetadataValue("InvoiceCode"), "0510");
  EXPECT_EQ(doc->MetadataValue("BuyerName"), "甲公司");
  EXPECT_EQ(doc->MetadataValue("TaxInclusiveTotalAmount"), "506.00");
  EXPECT_EQ(doc->MetadataValue("_version"), "1.0");
  EXPECT_EQ(doc->MetadataValue("_namespace"), "urn:x");
  // The goods lines' fields are not the invoice's.
  EXPECT_FALSE(doc->MetadataValue("Amount"));
  // Not an invoice XML, or not XML: no entries.
  EXPECT_TRUE(pdf::InvoiceXmlEntries("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>").empty());
  EXPECT_TRUE(pdf::InvoiceXmlEntries("<eInvoice><fp:InvoiceCode>").empty());

  auto sample = Open(PdfSample("standard-1p-labels-without-unicode.pdf"), e);
  ASSERT_TRUE(sample) << e.message;
  EXPECT_EQ(sample->MetadataValue("InvoiceCode"), "051002100211");
  EXPECT_EQ(sample->MetadataValue("InvoiceNo"), "04868863");
  EXPECT_EQ(sample->MetadataValue("SellerName"), "郫都区优舍酒店");
  auto info = Open(PdfSample("digital-special-1p.pdf"), e);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->MetadataValue("Creator"), "Suwell");
}

// Every sample opens, has pages of plausible size and text, and no glyph without Unicode.
TEST(PdfSamples, PageTextOfEverySample) {
  for (const std::string& name : PdfSamples()) {
    SCOPED_TRACE(name);
    pdf::Error e;
    auto doc = Open(PdfSample(name), e);
    ASSERT_TRUE(doc) << e.message;
    EXPECT_FALSE(doc->Repaired());
    EXPECT_TRUE(doc->HasText());
    for (std::size_t p = 0; p < doc->PageCount(); ++p) {
      EXPECT_TRUE(doc->PageReadable(p)) << doc->PageError(p);
      pdf::PageSize s = doc->Size(p);
      EXPECT_GT(s.width, 140);
      EXPECT_LT(s.width, 250);
      const ofd::PageText& t = doc->Text(p);
      EXPECT_FALSE(t.glyphs.empty());
      for (const ofd::Glyph& g : t.glyphs) ASSERT_NE(g.ch, U'\uFFFD');
    }
  }
}

// The labels of the 210 x 140 layouts sit where the OFD engine has them on the OFD samples.
TEST(PdfSamples, LabelsWhereTheOfdSamplesHaveThem) {
  pdf::Error e;
  auto pdfDoc = Open(PdfSample("standard-1p-reprinted.pdf"), e);
  ASSERT_TRUE(pdfDoc) << e.message;
  ofd::Error oe;
  auto ofdDoc = ofd::Document::OpenMemory(billtally_test::ReadSample("standard-text-only.ofd"), oe);
  ASSERT_TRUE(ofdDoc) << oe.message;
  // The reprinted PDF has the coordinates of standard-text-only.ofd: the label boxes agree to
  // a hundredth of a millimetre (measured: 0.001 mm).
  for (const char* label :
       {"发票代码", "发票号码", "开票日期", "机器编号", "校验码", "纳税人识别号", "价税合计", "开票人"}) {
    SCOPED_TRACE(label);
    auto a = pdfDoc->Text(0).Search(std::string(label), " ");
    auto b = ofdDoc->Text(0).Search(std::string(label), " ");
    ASSERT_FALSE(a.empty());
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_NEAR(a[i].rect.l, b[i].rect.l, 0.01);
      EXPECT_NEAR(a[i].rect.t, b[i].rect.t, 0.01);
      EXPECT_NEAR(a[i].rect.r, b[i].rect.r, 0.01);
      EXPECT_NEAR(a[i].rect.b, b[i].rect.b, 0.01);
    }
  }
}

// The converted document, read with the OFD engine, has the same page sizes and text, glyph for
// glyph at the same places, as the PDF.
TEST(PdfConvert, OfdPagesCarryTheTextWhereThePdfHasIt) {
  for (const std::string& name : PdfSamples()) {
    SCOPED_TRACE(name);
    pdf::Error e;
    auto doc = Open(PdfSample(name), e);
    ASSERT_TRUE(doc) << e.message;
    pdf::ConvertResult r = pdf::ConvertToOfd(*doc);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.stats.pages, doc->PageCount());
    EXPECT_GT(r.stats.paths, 0u);
    ofd::Error oe;
    auto ofdDoc = ofd::Document::OpenMemory(r.package, oe);
    ASSERT_TRUE(ofdDoc) << oe.message;
    ASSERT_EQ(ofdDoc->PageCount(), doc->PageCount());
    for (std::size_t p = 0; p < doc->PageCount(); ++p) {
      auto [w, h] = ofdDoc->PageSize(p);
      EXPECT_NEAR(w, doc->Size(p).width, 0.01);
      EXPECT_NEAR(h, doc->Size(p).height, 0.01);
      // Every glyph of the PDF's page text is in the OFD page at its pen position.
      const ofd::PageText& a = doc->Text(p);
      const ofd::PageText& b = ofdDoc->Text(p);
      std::size_t found = 0;
      for (const ofd::Glyph& g : a.glyphs) {
        if (g.ch == U' ') continue;
        for (const ofd::Glyph& o : b.glyphs)
          if (o.ch == g.ch && std::fabs(o.x - g.x) < 0.05 && std::fabs(o.y - g.y) < 0.05) {
            ++found;
            break;
          }
      }
      std::size_t glyphs = 0;
      for (const ofd::Glyph& g : a.glyphs) glyphs += g.ch != U' ';
      EXPECT_EQ(found, glyphs);
    }
  }
}

TEST(PdfConvert, RotatedTextAndImagesKeepTheirPlace) {
  // Text turned 90 degrees, and an inline image scaled into a 100 x 50 pt box at (200, 600).
  const std::string content =
      "BT /F1 12 Tf 0 1 -1 0 300 300 Tm (Up) Tj ET\n"
      "q 100 0 0 50 200 600 cm BI /W 2 /H 2 /CS /G /BPC 8 ID \x10\xff\xff\x10 EI Q\n";
  pdf::Error e;
  auto doc = Open(MakePdf({FixturePage{content}}), e);
  ASSERT_TRUE(doc) << e.message;
  pdf::ConvertResult r = pdf::ConvertToOfd(*doc);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.stats.images, 1u);
  ofd::Error oe;
  auto ofdDoc = ofd::Document::OpenMemory(r.package, oe);
  ASSERT_TRUE(ofdDoc) << oe.message;
  const ofd::PageText& a = doc->Text(0);
  const ofd::PageText& b = ofdDoc->Text(0);
  ASSERT_EQ(b.glyphs.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(b.glyphs[i].x, a.glyphs[i].x, 0.01);
    EXPECT_NEAR(b.glyphs[i].y, a.glyphs[i].y, 0.01);
  }
  // The second glyph is above the first: the run goes up the page.
  EXPECT_LT(b.glyphs[1].y, b.glyphs[0].y - 1);
}

// Glyphs without Unicode (the labels of standard-1p-labels-without-unicode.pdf, in embedded
// fonts without ToUnicode) are drawn as their outlines; the readable text stays text.
TEST(PdfConvert, GlyphsWithoutUnicodeAsOutlines) {
  pdf::Error e;
  auto doc = Open(PdfSample("standard-1p-labels-without-unicode.pdf"), e);
  ASSERT_TRUE(doc) << e.message;
  pdf::ConvertResult r = pdf::ConvertToOfd(*doc);
  ASSERT_TRUE(r.ok) << r.error;
  // At least the 137 glyphs the page text leaves out (MuPDF's text device also drops some).
  EXPECT_GE(r.stats.glyphOutlines, 137u);
  EXPECT_EQ(r.stats.glyphsLeftOut, 0u);
  ofd::Error oe;
  auto ofdDoc = ofd::Document::OpenMemory(r.package, oe);
  ASSERT_TRUE(ofdDoc) << oe.message;
  EXPECT_EQ(ofdDoc->Text(0).glyphs.size(), doc->Text(0).glyphs.size());
}

// The glyph count of a TrueType or OpenType file (its 'maxp' table), 0 when it has none.
unsigned GlyphCountOfFont(const std::string& f) {
  auto u16 = [&](std::size_t at) {
    return at + 2 <= f.size() ? static_cast<unsigned>(static_cast<unsigned char>(f[at]) << 8 |
                                                       static_cast<unsigned char>(f[at + 1]))
                              : 0u;
  };
  auto u32 = [&](std::size_t at) { return u16(at) << 16 | u16(at + 2); };
  const unsigned tables = u16(4);
  for (unsigned i = 0; i < tables; ++i) {
    const std::size_t entry = 12 + 16 * static_cast<std::size_t>(i);
    if (f.compare(entry, 4, "maxp") == 0) return u16(u32(entry + 8) + 4);
  }
  return 0;
}

// Embedded fonts travel with the converted document as its font files, each text object's
// glyphs named by their index in that file (CGTransform); fonts the PDF did not embed are
// referred to by name only.
TEST(PdfConvert, EmbeddedFontsTravelAsFontFiles) {
  struct Case {
    const char* sample;
    bool embedded;
  } cases[] = {
      {"standard-1p-embedded-fonts.pdf", true},
      {"digital-ordinary-1p.pdf", true},
      {"standard-1p.pdf", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    pdf::Error e;
    auto doc = Open(PdfSample(c.sample), e);
    ASSERT_TRUE(doc) << e.message;
    pdf::ConvertResult r = pdf::ConvertToOfd(*doc);
    ASSERT_TRUE(r.ok) << r.error;
    ofd::Error oe;
    auto ofdDoc = ofd::Document::OpenMemory(r.package, oe);
    ASSERT_TRUE(ofdDoc) << oe.message;
    std::map<std::uint64_t, unsigned> glyphsOfFont;  // carried font -> glyphs in its file
    for (const ofd::Font& f : ofdDoc->Res().fonts) {
      if (f.fontFilePath.empty()) continue;
      ofd::Error re;
      std::optional<std::string> bytes = ofdDoc->package().Read(f.fontFilePath, re);
      ASSERT_TRUE(bytes) << f.fontFilePath << ": " << re.message;
      glyphsOfFont[f.ID] = GlyphCountOfFont(*bytes);
      EXPECT_GT(glyphsOfFont[f.ID], 1u) << f.fontFilePath;
    }
    EXPECT_EQ(!glyphsOfFont.empty(), c.embedded);
    const pugi::xml_document* page = ofdDoc->PageXml(0);
    ASSERT_TRUE(page);
    std::size_t carriedTexts = 0;
    for (pugi::xpath_node n : page->select_nodes("//*[local-name()='TextObject']")) {
      pugi::xml_node obj = n.node();
      auto font = glyphsOfFont.find(obj.attribute("Font").as_ullong());
      pugi::xml_node cg = obj.find_child([](pugi::xml_node x) { return std::string(x.name()) == "ofd:CGTransform"; });
      if (font == glyphsOfFont.end()) {
        EXPECT_FALSE(cg) << obj.attribute("ID").value();
        continue;
      }
      ++carriedTexts;
      ASSERT_TRUE(cg) << obj.attribute("ID").value();
      const std::string text = obj.child("ofd:TextCode").text().get();
      std::u32string chars = unicode::Utf8ToUtf32(text);
      EXPECT_EQ(cg.attribute("CodePosition").as_uint(9), 0u);
      EXPECT_EQ(cg.attribute("CodeCount").as_uint(), chars.size());
      EXPECT_EQ(cg.attribute("GlyphCount").as_uint(), chars.size());
      std::istringstream glyphs(cg.child("ofd:Glyphs").text().get());
      std::size_t count = 0;
      for (unsigned g; glyphs >> g; ++count) EXPECT_LT(g, font->second) << text;
      EXPECT_EQ(count, chars.size()) << text;
    }
    EXPECT_EQ(carriedTexts > 0, c.embedded);
  }
}

// Stencil masks (an image painting its colour where it is set, as QR codes often are) and
// images with soft masks (seals) become PNG images of the page's size and place.
TEST(PdfConvert, MaskedImages) {
  const std::string content =
      "1 0 0 rg q 40 0 0 40 100 100 cm BI /W 8 /H 2 /IM true /BPC 1 ID \x0f\xf0 EI Q\n" + TextAt(10, 10, 9, "x");
  pdf::Error e;
  auto doc = Open(MakePdf({FixturePage{content}}), e);
  ASSERT_TRUE(doc) << e.message;
  pdf::ConvertResult r = pdf::ConvertToOfd(*doc);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.stats.images, 1u);
  EXPECT_EQ(r.stats.imagesLeftOut, 0u);
  // The seal of the digital invoice is an image with a soft mask.
  auto sample = Open(PdfSample("digital-special-1p.pdf"), e);
  ASSERT_TRUE(sample);
  pdf::ConvertResult s = pdf::ConvertToOfd(*sample);
  ASSERT_TRUE(s.ok) << s.error;
  EXPECT_GE(s.stats.images, 1u);
  EXPECT_EQ(s.stats.imagesLeftOut, 0u);
  // Its clipping paths are carried as the Clips of the objects under them.
  EXPECT_GT(s.stats.clips, 0u);
}

// A clipping path holds for the objects drawn under it until its state is restored: each of
// them carries it as a Clip of its own (page coordinates made relative to the object), one Clip
// for each path in force; objects after the restore carry none. Clips of the text kind are
// counted as ignored.
TEST(PdfConvert, ClippingPathsBecomeTheClipsOfTheObjectsUnderThem) {
  const std::string content =
      "q 100 700 200 50 re W n 0 0 m 595 0 l 595 842 l h f "           // a triangle, clipped to a band
      "q 150 600 20 200 re W* n 50 500 m 450 500 l 450 800 l h f Q Q "  // and to a second path inside it
      "10 10 30 30 re f\n";                                             // unclipped
  pdf::Error e;
  auto doc = Open(MakePdf({FixturePage{content}}), e);
  ASSERT_TRUE(doc) << e.message;
  pdf::ConvertResult r = pdf::ConvertToOfd(*doc);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.stats.clips, 2u);
  EXPECT_EQ(r.stats.clipsIgnored, 0u);
  ofd::Error oe;
  auto ofdDoc = ofd::Document::OpenMemory(r.package, oe);
  ASSERT_TRUE(ofdDoc) << oe.message;
  const pugi::xml_document* page = ofdDoc->PageXml(0);
  ASSERT_TRUE(page);
  std::vector<pugi::xml_node> paths;
  for (pugi::xpath_node n : page->select_nodes("//*[local-name()='PathObject']")) paths.push_back(n.node());
  ASSERT_EQ(paths.size(), 3u);
  auto numbers = [](const char* text) {
    std::vector<double> v;
    std::istringstream in(text);
    for (double d; in >> d;) v.push_back(d);
    return v;
  };
  auto clipsOf = [&](pugi::xml_node obj) {
    std::vector<std::vector<double>> out;  // each clip path's boundary on the page, mm
    const std::vector<double> b = numbers(obj.attribute("Boundary").value());
    for (pugi::xml_node c : obj.child("ofd:Clips").children("ofd:Clip")) {
      std::vector<double> cb = numbers(c.child("ofd:Area").child("ofd:Path").attribute("Boundary").value());
      if (cb.size() == 4 && b.size() == 4) out.push_back({b[0] + cb[0], b[1] + cb[1], cb[2], cb[3]});
    }
    return out;
  };
  // The band: x 100..300 pt, y 700..750 pt (PDF, y up).
  const std::vector<double> band{100 * kMm, (842 - 750) * kMm, 200 * kMm, 50 * kMm};
  const std::vector<double> inner{150 * kMm, (842 - 800) * kMm, 20 * kMm, 200 * kMm};
  auto expectRect = [](const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 0.01) << i;
  };
  std::vector<std::vector<double>> first = clipsOf(paths[0]), second = clipsOf(paths[1]), third = clipsOf(paths[2]);
  ASSERT_EQ(first.size(), 1u);
  expectRect(first[0], band);
  ASSERT_EQ(second.size(), 2u);
  expectRect(second[0], band);
  expectRect(second[1], inner);
  EXPECT_STREQ(paths[1].child("ofd:Clips").last_child().child("ofd:Area").child("ofd:Path").attribute("Rule").value(),
               "Even-Odd");
  EXPECT_TRUE(third.empty());
  EXPECT_FALSE(paths[2].child("ofd:Clips"));
  // Clips come first in the object, before its colours and data.
  EXPECT_STREQ(paths[0].first_child().name(), "ofd:Clips");

  // A filled rectangle under rectangular clips is the rectangle they leave, with no Clips (a
  // reader that does not apply Clips draws it right); one they leave nothing of is not drawn.
  struct RectCase {
    const char* content;
    std::vector<double> rect;  // the path's boundary, mm; empty: no path object
  } rects[] = {
      {"q 100 700 200 50 re W n 0 0 595 842 re f Q\n", band},
      {"q 100 700 200 50 re W n q 150 600 20 200 re W n 0 0 595 842 re f Q Q\n",
       {150 * kMm, (842 - 750) * kMm, 20 * kMm, 50 * kMm}},
      {"q 100 700 200 50 re W n 0 0 50 50 re f Q\n", {}},
  };
  for (const RectCase& c : rects) {
    SCOPED_TRACE(c.content);
    auto rd = Open(MakePdf({FixturePage{c.content}}), e);
    ASSERT_TRUE(rd) << e.message;
    pdf::ConvertResult rr = pdf::ConvertToOfd(*rd);
    ASSERT_TRUE(rr.ok) << rr.error;
    auto ro = ofd::Document::OpenMemory(rr.package, oe);
    ASSERT_TRUE(ro) << oe.message;
    pugi::xml_node p = ro->PageXml(0)->select_node("//*[local-name()='PathObject']").node();
    if (c.rect.empty()) {
      EXPECT_FALSE(p);
      continue;
    }
    ASSERT_TRUE(p);
    EXPECT_FALSE(p.child("ofd:Clips"));
    std::vector<double> got = numbers(p.attribute("Boundary").value());
    ASSERT_EQ(got.size(), 4u);
    // The boundary has 0.01 mm of room on every side.
    expectRect({got[0] + 0.01, got[1] + 0.01, got[2] - 0.02, got[3] - 0.02}, c.rect);
  }

  // Text used as a clip is not carried: counted, and the objects under it are drawn unclipped.
  auto textClip = Open(MakePdf({FixturePage{"BT /F1 40 Tf 7 Tr 100 700 Td (Clip) Tj ET 0 0 595 842 re f\n"}}), e);
  ASSERT_TRUE(textClip) << e.message;
  pdf::ConvertResult t = pdf::ConvertToOfd(*textClip);
  ASSERT_TRUE(t.ok) << t.error;
  EXPECT_EQ(t.stats.clipsIgnored, 1u);
  EXPECT_NE(t.notes.find("clips of text"), std::string::npos) << t.notes;
}

// A shading becomes a picture of what it paints within the clip: here an axial shading from red
// at the clip's left edge to blue at its right.
TEST(PdfConvert, ShadingsArePicturesOfWhatTheyPaint) {
  pdf_test::FixtureOptions options;
  options.resources = "/Shading << /S1 7 0 R >>";
  options.objects = {
      "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [100 0 300 0] /Extend [true true] "
      "/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>"};
  pdf::Error e;
  auto doc = Open(MakePdf({FixturePage{"q 100 600 200 100 re W n /S1 sh Q\n"}}, options), e);
  ASSERT_TRUE(doc) << e.message;
  pdf::ConvertResult r = pdf::ConvertToOfd(*doc);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.stats.shadings, 1u);
  EXPECT_EQ(r.stats.shadingsLeftOut, 0u);
  ofd::Error oe;
  auto ofdDoc = ofd::Document::OpenMemory(r.package, oe);
  ASSERT_TRUE(ofdDoc) << oe.message;
  const pugi::xml_document* page = ofdDoc->PageXml(0);
  ASSERT_TRUE(page);
  pugi::xml_node image = page->select_node("//*[local-name()='ImageObject']").node();
  ASSERT_TRUE(image);
  std::istringstream boundary(image.attribute("Boundary").value());
  double b[4] = {0, 0, 0, 0};
  boundary >> b[0] >> b[1] >> b[2] >> b[3];
  // The clip's rectangle, to the picture's pixel.
  const double want[4] = {100 * kMm, (842 - 700) * kMm, 200 * kMm, 100 * kMm};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(b[i], want[i], 0.2) << i;
  // Its colours: red at the left, blue at the right.
  std::string png;
  for (const std::string& name : ofdDoc->package().EntryNames())
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) {
      ofd::Error re;
      png = ofdDoc->package().Read(name, re).value_or("");
    }
  ASSERT_FALSE(png.empty());
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  ASSERT_TRUE(ctx);
  fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(png.data()), png.size());
  fz_image* img = fz_new_image_from_buffer(ctx, buf);
  fz_pixmap* pix = fz_get_pixmap_from_image(ctx, img, nullptr, nullptr, nullptr, nullptr);
  const int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix), n = fz_pixmap_components(ctx, pix);
  const unsigned char* row = fz_pixmap_samples(ctx, pix) + static_cast<std::size_t>(h / 2) * fz_pixmap_stride(ctx, pix);
  const unsigned char* left = row + 2 * n;
  const unsigned char* right = row + static_cast<std::size_t>(w - 3) * n;
  EXPECT_GT(left[0], 200);
  EXPECT_LT(left[2], 55);
  EXPECT_LT(right[0], 55);
  EXPECT_GT(right[2], 200);
  fz_drop_pixmap(ctx, pix);
  fz_drop_image(ctx, img);
  fz_drop_buffer(ctx, buf);
  fz_drop_context(ctx);
}

// What draws a soft mask (here a white page-wide rectangle in the mask's form) is not page
// content: only the square painted under the mask is converted, and the objects after the
// mask's state is restored keep the clips that were in force before it.
TEST(PdfConvert, SoftMaskContentIsNotDrawn) {
  pdf_test::FixtureOptions options;
  options.resources = "/ExtGState << /M1 7 0 R >>";
  const std::string form = "1 g 0 0 595 842 re f";
  options.objects = {"<< /SMask << /Type /Mask /S /Luminosity /G 8 0 R >> >>",
                     "<< /Type /XObject /Subtype /Form /BBox [0 0 595 842] /Group << /S /Transparency /CS "
                     "/DeviceGray >> /Length " +
                         std::to_string(form.size()) + " >>\nstream\n" + form + "\nendstream"};
  const std::string content =
      "q 0 0 220 842 re W n "                        // a clip around everything below
      "q /M1 gs 0 0 1 rg 100 100 50 50 re f Q "      // the masked square
      "1 0 0 rg 200 200 50 50 re f Q\n";             // after the mask, still clipped: 20 pt wide
  pdf::Error e;
  auto doc = Open(MakePdf({FixturePage{content}}, options), e);
  ASSERT_TRUE(doc) << e.message;
  pdf::ConvertResult r = pdf::ConvertToOfd(*doc);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.stats.paths, 2u);
  ofd::Error oe;
  auto ofdDoc = ofd::Document::OpenMemory(r.package, oe);
  ASSERT_TRUE(ofdDoc) << oe.message;
  const pugi::xml_document* page = ofdDoc->PageXml(0);
  ASSERT_TRUE(page);
  std::vector<pugi::xml_node> paths;
  for (pugi::xpath_node n : page->select_nodes("//*[local-name()='PathObject']")) paths.push_back(n.node());
  ASSERT_EQ(paths.size(), 2u);
  for (pugi::xml_node p : paths) {
    SCOPED_TRACE(p.attribute("ID").value());
    EXPECT_FALSE(std::string(p.child("ofd:FillColor").attribute("Value").value()) == "255 255 255");
  }
  // The square after the mask keeps the clip in force before it (boundaries have 0.01 mm of
  // room on every side).
  std::istringstream red(paths[1].attribute("Boundary").value());
  double b[4] = {0, 0, 0, 0};
  red >> b[0] >> b[1] >> b[2] >> b[3];
  EXPECT_NEAR(b[0] + 0.01, 200 * kMm, 0.01);
  EXPECT_NEAR(b[2] - 0.02, 20 * kMm, 0.01);
}

}  // namespace
