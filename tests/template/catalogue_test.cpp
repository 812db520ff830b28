// The catalogue: index entries to templates and signatures, the key map, signature matching
// and the kind of a page.
#include "tests/template/template_fixture.h"

namespace template_test {
namespace {

class CatalogueTest : public TemplateFixture {};

// The rectangle a box becomes, and the signature rectangle of the same box, seen through a
// Passenger template whose only item is its signature label {X 10, Y 20, Width 30, Height 4}.
TEST_F(CatalogueTest, BoxBecomesRectangleAndSignatureReachesFurtherDown) {
  ASSERT_TRUE(
      AddEntry("{\"FileName\": \"Passenger.ofd\", \"TemplateData\": [{\"TemplateItemName\": \"出行人\", "
               "\"KeyName\": \"PassengerTransportation/NameOfPassenger\", \"SelfBounbdary\": " +
               Box(10, 20, 30, 4) + ", \"ValueBounbdary\": {\"X\": 5}}]}"));
  FakePageData& page = doc.AddPage();
  IG_PageManager pm(&doc, 0);
  InvoiceTemplate* t = invoice.FindPageTemplate(pm.GetPage(), InvoiceTypeInfo{7, 5, 0}, GetData());
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->items.GetSize(), 1);
  EXPECT_EQ(t->items[0]->labelRect, CCA_GRect(10, 20, 40, 25));
  EXPECT_EQ(t->items[0]->valueRect, CCA_GRect(5, 0, 5, 0));  // missing numbers read as 0
  EXPECT_EQ(t->items[0]->valueType, 3);
  EXPECT_EQ(invoice.SignatureCount(), 1);

  // Glyph centres at y = 30: below the label rectangle (bottom 25), inside the signature
  // rectangle (bottom 31.25).
  page.Add("出行人", 12, 29, 30, 31);
  EXPECT_EQ(invoice.GetTemplateInvoiceType(GetData(), pm.GetPage()).MainType, 7);
  // A signature label is looked for up to 3 mm around its rectangle (pages sit a few
  // millimetres off): centres at y = 34 are found, at y = 34.5 not.
  page.pieces.clear();
  page.Add("出行人", 12, 33, 30, 35);
  EXPECT_EQ(invoice.GetTemplateInvoiceType(GetData(), pm.GetPage()).MainType, 7);
  page.pieces.clear();
  page.Add("出行人", 12, 33.5f, 30, 35.5f);
  EXPECT_EQ(invoice.GetTemplateInvoiceType(GetData(), pm.GetPage()), (InvoiceTypeInfo{0, 0, 0}));
}

// The kind of a template comes from its file name: the first test it contains, case-sensitive.
TEST_F(CatalogueTest, KindTableDecidesTheKindFromTheFileName) {
  struct Case {
    const char* fileName;
    const char* label;
    int mainType;  // 0: rejected
  };
  const Case cases[] = {
      {"Conventional.ofd", "规格型号", 3},
      {"MyConventional_2.xml", "规格型号", 3},
      {"Immovable.ofd", "产权证书/不动产权证号", 4},
      {"Freightage.ofd", "运输货物名称", 5},
      {"Architectural.ofd", "建筑服务发生地", 6},
      {"Passenger.ofd", "出行人", 7},
      {"Medical.ofd", "门诊号", 8},
      {"SecondHandCar.ofd", "车牌照号", 9},
      {"MotorVehicle.ofd", "发动机号码", 10},
      {"immovable.ofd", "产权证书/不动产权证号", 0},
      {"Immovable", "产权证书/不动产权证号", 0},
      {"conventional.ofd", "规格型号", 0},
      {"", "出行人", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    OFDInvoice fresh(TQ_DOC_OFD);
    session->logger().ClearLines();
    std::string json = EntryJson(c.fileName, {ItemJson(c.label, "Note", CCA_GRect(10, 20, 60, 25), CCA_GRect())});
    bool accepted = fresh.AnalysisTemplateJson(TQJsonFactory::ParseJsonString(json.c_str()));
    EXPECT_EQ(accepted, c.mainType != 0);
    EXPECT_EQ(fresh.TemplateCount(), c.mainType != 0 ? 1 : 0);
    EXPECT_EQ(fresh.SignatureCount(), c.mainType != 0 ? 1 : 0);
    if (c.mainType == 0) {
      EXPECT_EQ(Log("OFDInvoice::AnalysisTemplateJson"),
                std::vector<std::string>{std::string("OFDInvoice::AnalysisTemplateJson error ") + c.fileName +
                                         ". LINE:5318"});
      continue;
    }
    FakePageData& page = doc.AddPage();
    page.Add(c.label, 12, 21, 58, 24);
    IG_PageManager pm(&doc, doc.PageCount() - 1);
    InvoiceTypeInfo info = fresh.GetTemplateInvoiceType(GetData(), pm.GetPage());
    EXPECT_EQ(info.MainType, c.mainType);
    // Other kinds than Conventional are always pages with the total line; no built-in
    // signatures are loaded here, so the VAT special one (no labels) matches.
    if (c.mainType != 3) {
      EXPECT_EQ(info.PageType, 5);
    }
    EXPECT_EQ(info.SpeciesType, 2);
  }
}

TEST_F(CatalogueTest, EntriesThatAreNotTemplates) {
  EXPECT_FALSE(invoice.AnalysisTemplateJson(TQSharedPtr<TQJson>()));
  EXPECT_FALSE(invoice.AnalysisTemplateJson(TQJsonFactory::ParseJsonString("[1, 2]")));
  // Without "TemplateData" the template is listed but has no items and no signature.
  EXPECT_TRUE(AddEntry("{\"FileName\": \"Freightage.ofd\"}"));
  EXPECT_EQ(invoice.TemplateCount(), 1);
  EXPECT_EQ(invoice.SignatureCount(), 0);
  // A kind whose signature label is not among the item names: listed, never recognised.
  EXPECT_TRUE(AddEntry(EntryJson("Passenger.ofd", {ItemJson("出行日期", "", CCA_GRect(1, 1, 2, 2), CCA_GRect())})));
  EXPECT_EQ(invoice.TemplateCount(), 2);
  EXPECT_EQ(invoice.SignatureCount(), 0);
}

// Only the first Conventional entry gives the Conventional signature; its rectangle is the one
// that decides.
TEST_F(CatalogueTest, OnlyTheFirstConventionalEntryGivesASignature) {
  AddEntry(EntryJson("Conventional.ofd", {ItemJson("规格型号", "GoodsInfo/Specification", CCA_GRect(40, 50, 55, 53),
                                                   CCA_GRect(40, 55, 64, 90))}));
  AddEntry(EntryJson("ConventionalSubtotal.ofd",
                     {ItemJson("规格型号", "GoodsInfo/Specification", CCA_GRect(100, 10, 115, 13), CCA_GRect())}));
  EXPECT_EQ(invoice.TemplateCount(), 2);
  EXPECT_EQ(invoice.SignatureCount(), 1);
  FakePageData& page = doc.AddPage();
  page.Add("规格型号", 101, 10.5f, 114, 12.5f);  // where the second entry has it
  IG_PageManager pm(&doc, 0);
  EXPECT_EQ(invoice.GetTemplateInvoiceType(GetData(), pm.GetPage()).MainType, 0);
  page.Add("规格型号", 41, 50.5f, 54, 52.5f);
  EXPECT_EQ(invoice.GetTemplateInvoiceType(GetData(), pm.GetPage()).MainType, 3);
}

// Two labels of the same name make a signature that needs both.
TEST_F(CatalogueTest, SignatureWithTwoLabelsNeedsBoth) {
  AddEntry(EntryJson("Passenger.ofd", {ItemJson("出行人", "", CCA_GRect(10, 60, 30, 64), CCA_GRect()),
                                       ItemJson("出行人", "", CCA_GRect(10, 90, 30, 94), CCA_GRect())}));
  FakePageData& page = doc.AddPage();
  page.Add("出行人", 11, 61, 29, 63);
  IG_PageManager pm(&doc, 0);
  EXPECT_EQ(invoice.GetTemplateInvoiceType(GetData(), pm.GetPage()).MainType, 0);
  page.Add("出行人", 11, 91, 29, 93);
  EXPECT_EQ(invoice.GetTemplateInvoiceType(GetData(), pm.GetPage()).MainType, 7);
}

TEST_F(CatalogueTest, MatchTypeSignatureLooksInsideEachLabelRectangle) {
  FakePageData& page = doc.AddPage();
  page.Add("发票号码：", 150, 10, 166, 13);
  page.Add("开票日期：", 150, 30, 166, 33);
  TypeSignature signature;
  EXPECT_TRUE(invoice.MatchTypeSignature(signature, 0, GetData()));  // no labels: every page
  auto add = [&](const char* text, CCA_GRect rect) {
    SignatureLabel* label = new SignatureLabel;
    label->text = text;
    label->rect = rect;
    signature.labels.Add(label);
  };
  add("发票号码", CCA_GRect(145, 5, 205, 20));
  EXPECT_TRUE(invoice.MatchTypeSignature(signature, 0, GetData()));
  EXPECT_FALSE(invoice.MatchTypeSignature(signature, 1, GetData()));  // no such page: no text
  add("开票日期", CCA_GRect(145, 5, 205, 25));                        // printed, but below this rectangle
  EXPECT_FALSE(invoice.MatchTypeSignature(signature, 0, GetData()));
}

TEST_F(CatalogueTest, KeyMap) {
  invoice.InitTemplateKeyMap();
  EXPECT_EQ(invoice.KeyMapSize(), 85);
  struct Case {
    const char* key;
    const char* json;
  };
  const Case cases[] = {
      {"备注", "Note"},
      {"Note", "Note"},
      {"MedicalServiceOutpatient/Gender", "Gender"},
      {"MedicalServiceOutpatient/MedicalInsurancePoolingFundPayment", "MedicalInsurancePoolingFundPayment"},
      {"Buyer/BuyerName", "Buyer/BuyerName"},
      {"BuyerName", "BuyerName"},
      {"GoodsInfo/Amount", "GoodsInfo/Amount"},
      {"FreightService/Destination", "FreightService/Destination"},
      {"PassengerTransportation/VehicleType", "PassengerTransportation/VehicleType"},
      {"VehicleIdentificationNumber", "VehicleIdentificationNumber"},
      {"UsedCarMarketTel", "UsedCarMarketTel"},
  };
  for (const Case& c : cases) EXPECT_EQ(Str(invoice.GetJsonKey(c.key)), c.json) << c.key;
  EXPECT_TRUE(Log("OFDInvoice::GetJsonKey").empty());
  for (const char* missing : {"Gender", "buyer/BuyerName", "备注 ", ""}) {
    session->logger().ClearLines();
    EXPECT_EQ(Str(invoice.GetJsonKey(missing)), "") << missing;
    EXPECT_EQ(Log("OFDInvoice::GetJsonKey"),
              std::vector<std::string>{std::string("OFDInvoice::GetJsonKey error str:") + missing + "!"});
  }
}

// PageType of a Conventional page from the strip at the left edge below y = 80.
TEST_F(CatalogueTest, ConventionalPageTypeFromTheTotalStrip) {
  AddEntry(EntryJson("Conventional.ofd", {ItemJson("规格型号", "", CCA_GRect(40, 50, 55, 53), CCA_GRect())}));
  struct Case {
    std::vector<std::pair<const char*, CCA_GRect>> pieces;
    int pageType;
  };
  const Case cases[] = {
      {{}, 3},
      {{{"小计", CCA_GRect(20, 88, 40, 91)}}, 3},
      {{{"价税合计（大写）", CCA_GRect(16, 98, 44, 101)}}, 5},
      {{{"小合计计", CCA_GRect(20, 88, 40, 91)}, {"价税合计（大写）", CCA_GRect(16, 98, 44, 101)}}, 4},
      // The subtotal and total labels on lines of their own, as this host reads them.
      {{{"小", CCA_GRect(20, 84, 23, 87)},
        {"计", CCA_GRect(36, 84, 39, 87)},
        {"合", CCA_GRect(20, 90, 23, 93)},
        {"计", CCA_GRect(36, 90, 39, 93)},
        {"价税合计（大写）", CCA_GRect(16, 98, 44, 101)}},
       4},
      // A 小计 below the total label is no subtotal line of this page.
      {{{"价税合计（大写）", CCA_GRect(16, 98, 44, 101)}, {"小计", CCA_GRect(20, 110, 40, 113)}}, 5},
      // The strip's right edge is x = 45: a total label beyond it is not seen.
      {{{"价税合计（大写）", CCA_GRect(50, 98, 78, 101)}}, 3},
      // Above y = 80 it is not seen either.
      {{{"价税合计（大写）", CCA_GRect(16, 70, 44, 73)}}, 3},
  };
  for (const Case& c : cases) {
    FakePageData& page = doc.AddPage(210, 140);
    page.Add("规格型号", 41, 50.5f, 54, 52.5f);
    for (const auto& p : c.pieces) page.Add(p.first, p.second.left, p.second.top, p.second.right, p.second.bottom);
    IG_PageManager pm(&doc, doc.PageCount() - 1);
    InvoiceTypeInfo info = invoice.GetTemplateInvoiceType(GetData(), pm.GetPage());
    EXPECT_EQ(info.MainType, 3);
    EXPECT_EQ(info.PageType, c.pageType) << (c.pieces.empty() ? "" : c.pieces.back().first);
  }
}

TEST_F(CatalogueTest, NullPageHasNoKind) {
  EXPECT_EQ(invoice.GetTemplateInvoiceType(GetData(), nullptr), (InvoiceTypeInfo{0, 0, 0}));
  EXPECT_EQ(Log("OFDInvoice::GetInvoiceType"),
            std::vector<std::string>{"OFDInvoice::GetInvoiceType page is null,LINE:4709"});
}

// The shipped index, loaded from beside the host library, with the built-in signatures.
class ShippedIndexTest : public TemplateFixture {
 protected:
  // A page laid out like the fully digital e-invoice: title, number and date labels, the
  // goods header and the total-in-words label where that form prints them.
  FakePageData& DigitalPage(const char* title) {
    FakePageData& page = doc.AddPage(210, 140);
    page.Add(title, 57.06f, 7.72f, 57.06f + 7.07f * 13, 14.79f, 7.07f);
    page.Add("发票号码：", 154.53f, 11.05f, 170.53f, 14.35f);
    page.Add("开票日期：", 154.53f, 17.05f, 170.53f, 20.35f);
    page.Add("规格型号", 42.13f, 53.16f, 54.83f, 56.33f);
    page.Add("合计", 20.53f, 92.16f, 39.7f, 95.33f);
    page.Add("价税合计（大写）", 16.93f, 98.66f, 42.33f, 101.83f);
    return page;
  }
};

TEST_F(ShippedIndexTest, LoadsTemplatesSignaturesAndKeyMap) {
  EXPECT_TRUE(invoice.InitTemplate());
  EXPECT_TRUE(Log("OFDInvoice::InitTemplate").empty());
  EXPECT_TRUE(Log("OFDInvoice::AnalysisTemplateJson").empty());
  EXPECT_EQ(invoice.TemplateCount(), 6);
  // Immovable, Freightage, Architectural, Passenger and the first Conventional entry.
  EXPECT_EQ(invoice.SignatureCount(), 5);
  EXPECT_EQ(invoice.KeyMapSize(), 85);
}

TEST_F(ShippedIndexTest, DigitalInvoicePagesAreConventional) {
  ASSERT_TRUE(invoice.InitTemplate());
  DigitalPage("电子发票（增值税专用发票）");
  DigitalPage("电子发票（普通发票）");
  FakePageData& standard = DigitalPage("北京增值税电子普通发票");
  (void)standard;
  struct Case {
    int page;
    InvoiceTypeInfo info;
  };
  for (const Case& c : {Case{0, {3, 5, 2}}, Case{1, {3, 5, 1}}, Case{2, {0, 0, 0}}}) {
    IG_PageManager pm(&doc, c.page);
    EXPECT_EQ(invoice.GetTemplateInvoiceType(GetData(), pm.GetPage()), c.info) << c.page;
  }
  // The page selects the single-page Conventional template.
  IG_PageManager pm(&doc, 0);
  InvoiceTemplate* t = invoice.FindPageTemplate(pm.GetPage(), InvoiceTypeInfo{3, 5, 2}, GetData());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Str(t->fileName), "Conventional.ofd");
}

}  // namespace
}  // namespace template_test
