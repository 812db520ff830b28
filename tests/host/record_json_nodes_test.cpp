// The JSON a record writes: exact text of every part, values that stay valid and separate
// after the tree or a sibling is dropped or changed, goods lines that keep their contents
// while their array grows, and the empty object callers parse to start a tree.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/invoice_record.h"
#include "host/tq_json.h"

namespace {

std::string Text(const TQSharedPtr<TQJson>& j) { return j ? TQJsonFactory::BuildJsonString(j).str() : "(none)"; }

// Texts longer than any short-string buffer, so that a value moved away or freed shows.
std::string Long(const std::string& tag) { return tag + std::string(40, 'x') + "明细"; }

G_GoodsInfosData LongLine(int i) {
  G_GoodsInfosData line;
  line.Item = CCA_String(Long("item" + std::to_string(i)));
  line.Specification = CCA_String(Long("spec" + std::to_string(i)));
  line.MeasurementDimension = CCA_String(Long("unit" + std::to_string(i)));
  line.Quantity = CCA_String(std::to_string(i));
  line.Price = "3.50";
  line.Amount = 7.25 + i;
  line.TaxScheme = "13%";
  line.TaxAmount = 0.5;
  line.ExtraJson = CCA_String(R"({"Type":2})");
  line.ExtraJsonType = "string";
  return line;
}

TEST(RecordJson, GoodsLineTextInEachLayout) {
  G_GoodsInfosData line;
  line.Item = "餐饮服务";
  line.Specification = "A-1";
  line.MeasurementDimension = "次";
  line.Quantity = "1";
  line.Price = "100";
  line.Amount = 94.34;
  line.TaxScheme = "6%";
  line.TaxAmount = 5.66;
  line.ExtraJson = R"({"Type":1})";
  line.ExtraJsonType = "string";
  struct Case {
    TQSharedPtr<TQJson> json;
    const char* text;
  };
  const Case cases[] = {
      {line.ToJson(),
       R"({"Item":"餐饮服务","Specification":"A-1","MeasurementDimension":"次","Quantity":"1","Price":"100",)"
       R"("Amount":94.34,"TaxScheme":"6%","TaxAmount":5.66,"ExtraJson":"{\"Type\":1}","ExtraJsonType":"string"})"},
      {line.ToJson(1),
       R"({"Item":"餐饮服务","Specification":"A-1","MeasurementDimension":"次","Quantity":"1","Price":"100",)"
       R"("Amount":94.34,"TaxScheme":"6%","TaxAmount":5.66})"},
      {line.ToJson(3),
       R"({"Item":"餐饮服务","PlateNo":"A-1","Type":"次","TrafficDateStart":"1","TrafficDateEnd":"100",)"
       R"("Amount":94.34,"TaxScheme":"6%","TaxAmount":5.66})"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.json), c.text);
  EXPECT_EQ(cases[0].json->GetMember("Amount")->GetType(), TQJson::kDouble);
  EXPECT_EQ(cases[0].json->GetMember("Item")->GetType(), TQJson::kString);
}

TEST(RecordJson, ValuesOutliveTheirObjectAndStaySeparate) {
  const G_GoodsInfosData line = LongLine(1);
  TQSharedPtr<TQJson> item, spec, amount;
  {
    TQSharedPtr<TQJson> j = line.ToJson();
    item = j->GetMember("Item");
    spec = j->GetMember("Specification");
    amount = j->GetMember("Amount");
    // Writing one value changes that value only, inside the object too.
    item->SetValueString(CCA_String(Long("changed")));
    EXPECT_EQ(j->GetString("Item", "").str(), Long("changed"));
    EXPECT_EQ(j->GetString("Specification", "").str(), Long("spec1"));
    // Replacing a member leaves the values beside it as they were.
    j->SetString("Quantity", CCA_String(Long("q")));
    EXPECT_EQ(j->GetString("Quantity", "").str(), Long("q"));
    EXPECT_EQ(j->GetString("MeasurementDimension", "").str(), Long("unit1"));
    TQSharedPtr<TQJson> copy = j->Clone();
    j.reset();
    EXPECT_EQ(copy->GetString("Item", "").str(), Long("changed"));
    EXPECT_EQ(copy->GetString("Price", "").str(), "3.50");
  }
  // The object is gone; the values held stay readable (and, under the sanitizers, valid).
  EXPECT_EQ(item->AsString().str(), Long("changed"));
  EXPECT_EQ(spec->AsString().str(), Long("spec1"));
  EXPECT_DOUBLE_EQ(amount->AsDouble(), 8.25);
}

TEST(RecordJson, RecordValuesOutliveTheRecordTree) {
  G_InvoiceInfoData record;
  record.InvoiceNo = CCA_String(Long("no"));
  record.Note = CCA_String(Long("note"));
  record.TaxTotalAmount = 12.5;
  record.Seller.SellerName = CCA_String(Long("seller"));
  record._namespace = CCA_String(Long("ns"));
  record.GoodsInfos.Add(LongLine(1));
  TQSharedPtr<TQJson> no, ns, tax, seller, goodsItem;
  {
    TQSharedPtr<TQJson> j = record.ToJson();
    EXPECT_EQ(j->MemberCount(), 25);
    no = j->GetMember("InvoiceNo");
    ns = j->GetMember("_namespace");
    tax = j->GetMember("TaxTotalAmount");
    seller = j->GetMember("Seller")->GetMember("SellerName");
    goodsItem = j->GetMember("GoodsInfos")->GetArrayItem(0)->GetMember("Item");
    no->SetValueString("1");
    EXPECT_EQ(j->GetString("Note", "").str(), Long("note"));
  }
  EXPECT_EQ(no->AsString().str(), "1");
  EXPECT_EQ(ns->AsString().str(), Long("ns"));
  EXPECT_DOUBLE_EQ(tax->AsDouble(), 12.5);
  EXPECT_EQ(seller->AsString().str(), Long("seller"));
  EXPECT_EQ(goodsItem->AsString().str(), Long("item1"));
}

TEST(RecordJson, GoodsLinesKeepTheirContentsWhileTheArrayGrowsAndMoves) {
  G_InvoiceInfoData record;
  std::vector<G_GoodsInfosData> expected;
  for (int i = 0; i < 100; ++i) {
    G_GoodsInfosData line = LongLine(i);
    expected.push_back(line);
    if (i % 2)
      record.GoodsInfos.Add(std::move(line));
    else
      record.GoodsInfos.Add(line);
  }
  G_InvoiceInfoData moved = std::move(record);
  G_InvoiceInfoData assigned;
  assigned = std::move(moved);
  ASSERT_EQ(assigned.GoodsInfos.GetSize(), 100);
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(assigned.GoodsInfos[i] == expected[static_cast<size_t>(i)]) << i;
  // A copy is a copy: the source keeps its lines.
  G_InvoiceInfoData copy = assigned;
  EXPECT_TRUE(copy == assigned);
  EXPECT_EQ(Text(copy.ToJson()), Text(assigned.ToJson()));
}

TEST(RecordJson, EmptyObjectTexts) {
  struct Case {
    const char* text;
    int length;
    const char* out;
  };
  const Case cases[] = {
      {"{}", -1, "{}"},    {"{}", 2, "{}"},     {"{}x", 2, "{}"},  // only the given length is read
      {" {} ", -1, "{}"},  {"{ }", -1, "{}"},   {"{}}", -1, "(none)"},
      {"{", -1, "(none)"}, {"{}", 1, "(none)"}, {"[]", -1, "[]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Text(TQJsonFactory::ParseJsonString(c.text, c.length)), c.out) << c.text << " " << c.length;
  // Every call gives a tree of its own to write into.
  TQSharedPtr<TQJson> a = TQJsonFactory::ParseJsonString("{}");
  TQSharedPtr<TQJson> b = TQJsonFactory::ParseJsonString("{}");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(a->IsObject());
  a->SetInt("Type", 2);
  EXPECT_EQ(Text(a), R"({"Type":2})");
  EXPECT_EQ(Text(b), "{}");
}

}  // namespace
