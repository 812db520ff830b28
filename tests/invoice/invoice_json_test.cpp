// InvoiceInfoToJson and the invoice type names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "invoice/ofd_invoice.h"

namespace {

// Builds invoice records by hand, renders them with InvoiceInfoToJson under a null context and
// inspects the resulting tree; a last test checks the names returned for type codes. Goods lines
// carry their page kind as JSON text in ExtraJson, and the rendering keeps only the lines of one
// kind. The usual path is a four-line record, an optional options text parsed on the way in, and a
// list of the item names that survived, so selection and order are compared in one step.
G_GoodsInfosData Line(const std::string& item, const std::string& extra) {
  G_GoodsInfosData line;
  line.Item = CCA_String(item);
  // The item name is worked into both texts, so "list-a" gives "规格list-a" and "单位list-a" and a
  // value can be traced back to its source line.
  line.Specification = CCA_String("规格" + item);
  line.MeasurementDimension = CCA_String("单位" + item);
  line.Quantity = "2";
  line.Price = "3.50";
  line.Amount = 7.0;
  line.TaxScheme = "13%";
  line.TaxAmount = 0.91;
  line.ExtraJson = CCA_String(extra);
  line.ExtraJsonType = "string";
  return line;
}

// The kinds alternate: indexes 0 and 2 are Type 1, indexes 1 and 3 are Type 2. The toll test
// relies on these positions, so reordering the lines means changing its index mapping too.
G_InvoiceInfoData Record() {
  G_InvoiceInfoData r;
  r.InvoiceCode = "033002000211";
  r.InvoiceNo = "83089647";
  r.Buyer.BuyerName = "个人";
  r.Seller.SellerName = "兰溪市悦济舫餐厅";
  r.TaxInclusiveTotalAmount = 526;
  r.GoodsInfos.Add(Line("page1-a", R"({"Type":1})"));
  r.GoodsInfos.Add(Line("list-a", R"({"Type":2})"));
  // The extra space and second member mean the kind has to come from parsing the text; comparing
  // it with a fixed string would lose this line.
  r.GoodsInfos.Add(Line("page1-b", R"({"Type": 1, "Other": "x"})"));
  r.GoodsInfos.Add(Line("list-b", R"({"Type":2})"));
  return r;
}

std::vector<std::string> Items(const TQSharedPtr<TQJson>& json) {
  std::vector<std::string> items;
  TQSharedPtr<TQJson> goods = json->GetMember("GoodsInfos");
  EXPECT_TRUE(goods && goods->IsArray());
  // EXPECT_TRUE records a failure but carries on, so a missing member has to leave here before the
  // loop dereferences it.
  if (!goods) return items;
  for (int i = 0; i < goods->GetArraySize(); ++i) items.push_back(goods->GetArrayItem(i)->GetString("Item", "").str());
  return items;
}

class InvoiceJson : public ::testing::Test {
 protected:
  // Null options reach the renderer as a null pointer, which is not the same as "{}": null selects
  // the Type 1 lines, while an object without GoodsInfosType selects none.
  TQSharedPtr<TQJson> Render(const G_InvoiceInfoData& r, const char* options) {
    return invoice_.InvoiceInfoToJson(nullptr, r, options ? TQJsonFactory::ParseJsonString(options) : nullptr);
  }
  OFDInvoice invoice_{TQ_DOC_OFD};
};

// Comparing whole vectors fixes the names, their order and their number at once. A new member also
// changes the count of 25 expected for the empty record.
TEST_F(InvoiceJson, MembersComeInTheirFixedOrder) {
  TQSharedPtr<TQJson> json = Render(Record(), nullptr);
  std::vector<std::string> names;
  for (const auto& [key, value] : json->Members()) names.push_back(key);
  EXPECT_EQ(names, (std::vector<std::string>{"InvoiceCode",
                                             "InvoiceNo",
                                             "TypeCode",
                                             "MachineNo",
                                             "IssueDate",
                                             "TaxControlCode",
                                             "InvoiceCheckCode",
                                             "GraphCode",
                                             "InvoiceSIA1",
                                             "InvoiceSIA2",
                                             "Payee",
                                             "Checker",
                                             "InvoiceClerk",
                                             "InvoiceTitle",
                                             "Note",
                                             "TaxInclusiveTotalAmount",
                                             "TaxExclusiveTotalAmount",
                                             "TaxTotalAmount",
                                             "Seller",
                                             "Buyer",
                                             "Extention",
                                             "GoodsInfos",
                                             "Signature",
                                             "_version",
                                             "_namespace"}));
  // The number "83089647" consists of digits only, yet it has to stay a JSON string, unlike the
  // totals, which are numbers.
  EXPECT_EQ(json->GetMember("InvoiceNo")->GetType(), TQJson::kString);
  EXPECT_EQ(json->GetMember("TypeCode")->GetType(), TQJson::kString) << "an empty field is an empty text";
  EXPECT_TRUE(json->GetMember("TaxInclusiveTotalAmount")->IsNumber());
  EXPECT_DOUBLE_EQ(json->GetFloat("TaxInclusiveTotalAmount", 0), 526.0);
  EXPECT_EQ(json->GetMember("Buyer")->GetString("BuyerName", "").str(), "个人");
  EXPECT_EQ(json->GetMember("Seller")->GetString("SellerName", "").str(), "兰溪市悦济舫餐厅");
  EXPECT_TRUE(json->GetMember("Extention")->IsObject());
}

TEST_F(InvoiceJson, OptionsSelectTheGoodsLinesOfOnePageKind) {
  struct Case {
    const char* options;
    std::vector<std::string> items;
  } cases[] = {
      {nullptr, {"page1-a", "page1-b"}},
      {R"({"GoodsInfosType": 1})", {"page1-a", "page1-b"}},
      {R"({"GoodsInfosType": 2})", {"list-a", "list-b"}},
      {R"({})", {}},
      {R"({"GoodsInfosType": 3})", {}},
      {R"({"Other": 1})", {}},
  };
  // One record serves all the cases, so lines dropped from it instead of from the output would
  // spoil the later ones; the size check after the loop looks for that.
  const G_InvoiceInfoData r = Record();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options ? c.options : "no options");
    TQSharedPtr<TQJson> json = Render(r, c.options);
    ASSERT_TRUE(json->HasMember("GoodsInfos"));
    EXPECT_TRUE(json->GetMember("GoodsInfos")->IsArray());
    EXPECT_EQ(Items(json), c.items);
  }
  EXPECT_EQ(r.GoodsInfos.GetSize(), 4) << "the caller's record changed";
}

TEST_F(InvoiceJson, LinesWithoutAPageKindAreLeftOut) {
  G_InvoiceInfoData r;
  // In order: no text, text that is not JSON, an array, a bare number, a truncated object, and a
  // key in the wrong case. None may fail the rendering or stop the valid line added after them
  // from appearing.
  for (const char* extra : {"", "Type=1", "[1]", "1", "{\"Type\":", "{\"type\":1}"})
    r.GoodsInfos.Add(Line(std::string("bad ") + extra, extra));
  r.GoodsInfos.Add(Line("good", R"({"Type":1})"));
  EXPECT_EQ(Items(Render(r, nullptr)), (std::vector<std::string>{"good"}));
}

// Either field switches the layout when it contains "通行费" anywhere, as in "ETC通行费发票". The fields
// are examined separately: "通行" and "费" would only match if joined, and that case stays an
// ordinary invoice.
TEST_F(InvoiceJson, TollInvoicesUseTheTollLayout) {
  struct Case {
    const char* sia1;
    const char* sia2;
    bool toll;
  } cases[] = {
      {"", "", false},       {"通行费", "", true},        {"", "通行费", true}, {"成品油", "通行费", true},
      {"通行", "费", false}, {"ETC通行费发票", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sia1) + "|" + c.sia2);
    G_InvoiceInfoData r = Record();
    r.InvoiceSIA1 = c.sia1;
    r.InvoiceSIA2 = c.sia2;
    TQSharedPtr<TQJson> goods = Render(r, nullptr)->GetMember("GoodsInfos");
    ASSERT_EQ(goods->GetArraySize(), 2);
    for (int i = 0; i < goods->GetArraySize(); ++i) {
      TQSharedPtr<TQJson> line = goods->GetArrayItem(i);
      EXPECT_EQ(line->HasMember("PlateNo"), c.toll);
      EXPECT_EQ(line->HasMember("Specification"), !c.toll);
      const G_GoodsInfosData& source = r.GoodsInfos[i == 0 ? 0 : 2];
      if (c.toll) {
        // The toll layout renames columns and keeps their contents: the specification appears as
        // the plate number, the quantity "2" as the start date and the price "3.50" as the end
        // date.
        EXPECT_EQ(line->GetString("PlateNo", "").str(), source.Specification.str());
        EXPECT_EQ(line->GetString("TrafficDateStart", "").str(), source.Quantity.str());
        EXPECT_EQ(line->GetString("TrafficDateEnd", "").str(), source.Price.str());
      }
      EXPECT_DOUBLE_EQ(line->GetFloat("Amount", 0), 7.0);
    }
  }
}

TEST_F(InvoiceJson, EmptyRecordGivesEmptyValues) {
  TQSharedPtr<TQJson> json = Render(G_InvoiceInfoData(), nullptr);
  EXPECT_EQ(json->MemberCount(), 25);
  // The fallbacks "x" and -1 differ from the expected values, so an absent member fails instead of
  // passing as empty or zero.
  EXPECT_EQ(json->GetString("InvoiceCode", "x").str(), "");
  EXPECT_EQ(json->GetString("_namespace", "x").str(), "");
  EXPECT_DOUBLE_EQ(json->GetFloat("TaxTotalAmount", -1), 0.0);
  EXPECT_EQ(json->GetMember("GoodsInfos")->GetArraySize(), 0);
}

TEST(TypeNames, EveryCodeHasItsName) {
  OFDInvoice invoice(TQ_DOC_OFD);
  const char* const names[] = {"Unknown",      "Standard",      "Toll",      "Conventional", "Immovable",
                               "Freightage",   "Architectural", "Passenger", "Medical",      "SecondHandCar",
                               "MotorVehicle", "Railway",       "Unknown"};
  // The code is the index into names, so the loop bound and the 13 entries must change together.
  // Codes 0 and 12 sit just outside the named range 1 to 11 and give "Unknown", as do -1 and 1000.
  for (int code = 0; code <= 12; ++code) EXPECT_EQ(invoice.TypeName(code).str(), names[code]) << code;
  EXPECT_EQ(invoice.TypeName(-1).str(), "Unknown");
  EXPECT_EQ(invoice.TypeName(1000).str(), "Unknown");
}

}  // namespace
