// The field and table readers on scripted pages.
#include "tests/template/template_fixture.h"

namespace template_test {
namespace {

class ReadersTest : public TemplateFixture {
 protected:
  void SetUp() override {
    TemplateFixture::SetUp();
    invoice.InitTemplateKeyMap();
    page = &doc.AddPage(210, 140);
    current = TQJsonFactory::ParseJsonString("{}");
  }
  TemplateItem* Item(const char* name, const char* key, CCA_GRect label, CCA_GRect value, int valueType = 3) {
    owned.push_back(std::make_unique<TemplateItem>());
    TemplateItem* item = owned.back().get();
    item->name = name;
    item->keyName = key;
    item->labelRect = label;
    item->valueRect = value;
    item->valueType = valueType;
    return item;
  }
  void ReadSingle(std::vector<TemplateItem*> items) {
    CCA_ArrayTemplate<TemplateItem*> list;
    for (TemplateItem* i : items) list.Add(i);
    IG_PageManager pm(&doc, 0);
    invoice.GetSingleData(pm.GetPage(), list, current, GetData());
  }
  // The goods table of the tests: header at y 50 to 53, rows below, table end at y 90.
  void ReadGoods(float limitY = 90) {
    CCA_ArrayTemplate<TemplateItem*> columns;
    columns.Add(Item("项目名称", "GoodsInfo/Item", CCA_GRect(5, 50, 30, 53), CCA_GRect(5, 55, 40, 88)));
    columns.Add(Item("数量", "GoodsInfo/Quantity", CCA_GRect(80, 50, 100, 53), CCA_GRect(78, 55, 102, 88), 2));
    columns.Add(Item("金额", "GoodsInfo/Amount", CCA_GRect(140, 50, 150, 53), CCA_GRect(128, 55, 153, 88), 2));
    columns.Add(Item("税率/征收率", "GoodsInfo/TaxScheme", CCA_GRect(157, 50, 175, 53), CCA_GRect(154, 55, 179, 88)));
    MultyDataSpec table;
    table.onlyKey = "GoodsInfo/Amount";
    table.prefix = "GoodsInfo/";
    table.arrayKey = "GoodsInfos";
    table.limitY = limitY;
    table.valueType = 2;
    IG_PageManager pm(&doc, 0);
    invoice.GetMultyData(pm.GetPage(), columns, current, GetData(), table);
  }
  TQSharedPtr<TQJson> Row(int i) { return current->GetArray("GoodsInfos")->GetArrayItem(i); }
  int RowCount() {
    TQSharedPtr<TQJson> rows = current->GetArray("GoodsInfos");
    return rows ? rows->GetArraySize() : -1;
  }

  FakePageData* page = nullptr;
  TQSharedPtr<TQJson> current;
  std::vector<std::unique_ptr<TemplateItem>> owned;
};

TEST_F(ReadersTest, SingleFieldsGoToTheirObjects) {
  page->Add("24112000000048542163", 170, 11, 200, 14);
  page->Add("海南麒麟云服科技有限公司", 20, 34, 58, 37);
  page->Add("91460300MAA92DJN95", 54, 44, 99, 47);
  page->Add("北京互联三六五科技有限公司", 121, 34, 161, 37);
  page->Add("¥4449.00", 156, 98, 171, 101);
  page->Add("￥12.50", 156, 104, 171, 107);
  page->Add("12.5元", 156, 110, 171, 113);
  page->Add("收款人:李蓉蓉", 12, 120, 60, 123);
  ReadSingle({
      Item("发票号码", "InvoiceNo", CCA_GRect(), CCA_GRect(170, 10, 206, 15)),
      Item("购买方名称", "Buyer/BuyerName", CCA_GRect(), CCA_GRect(20, 33, 104, 38)),
      Item("购买方纳税人识别号", "Buyer/BuyerTaxID", CCA_GRect(), CCA_GRect(54, 43, 104, 48), 2),
      Item("销售方名称", "Seller/SellerName", CCA_GRect(), CCA_GRect(120.8f, 33, 205, 38)),
      Item("名称", "BuyerName", CCA_GRect(), CCA_GRect(20, 33, 104, 38)),
      Item("价税合计", "TaxInclusiveTotalAmount", CCA_GRect(), CCA_GRect(155, 97, 205, 102), 2),
      Item("合计金额", "TaxExclusiveTotalAmount", CCA_GRect(), CCA_GRect(155, 103, 205, 108), 2),
      Item("合计税额", "TaxTotalAmount", CCA_GRect(), CCA_GRect(155, 109, 205, 114), 2),
      Item("备注", "", CCA_GRect(), CCA_GRect(11, 119, 205, 124)),
      Item("开票人", "InvoiceClerk", CCA_GRect(), CCA_GRect(32, 129, 100, 134)),
  });
  EXPECT_EQ(Str(current->GetString("InvoiceNo", "?")), "24112000000048542163");
  TQSharedPtr<TQJson> buyer = current->GetMember("Buyer");
  ASSERT_TRUE(buyer && buyer->IsObject());
  EXPECT_EQ(Str(buyer->GetString("BuyerName", "?")), "海南麒麟云服科技有限公司");
  // Buyer and seller values stay texts whatever their value type.
  EXPECT_TRUE(buyer->GetMember("BuyerTaxID")->IsString());
  EXPECT_EQ(Str(buyer->GetString("BuyerTaxID", "?")), "91460300MAA92DJN95");
  EXPECT_EQ(Str(current->GetMember("Seller")->GetString("SellerName", "?")), "北京互联三六五科技有限公司");
  // A key of the map without a prefix is a top-level member.
  EXPECT_EQ(Str(current->GetString("BuyerName", "?")), "海南麒麟云服科技有限公司");
  // Amounts are read from their first digit, whatever yen sign (half- or full-width) stands
  // before them; text after a number is ignored.
  EXPECT_TRUE(current->GetMember("TaxInclusiveTotalAmount")->IsNumber());
  EXPECT_DOUBLE_EQ(current->GetFloat("TaxInclusiveTotalAmount", -1), 4449.0);
  EXPECT_DOUBLE_EQ(current->GetFloat("TaxExclusiveTotalAmount", -1), 12.5);
  EXPECT_DOUBLE_EQ(current->GetFloat("TaxTotalAmount", -1), 12.5);
  // An item without a known key name is looked up by its label: "备注" gives "Note".
  EXPECT_EQ(Str(current->GetString("Note", "?")), "收款人:李蓉蓉");
  // Values are written even when nothing is printed.
  ASSERT_TRUE(current->HasMember("InvoiceClerk"));
  EXPECT_EQ(Str(current->GetString("InvoiceClerk", "?")), "");
  EXPECT_EQ(Log("OFDInvoice::GetJsonKey"), std::vector<std::string>{"OFDInvoice::GetJsonKey error str:!"});
}

TEST_F(ReadersTest, BuyerAndSellerAreSetEvenWhenEmpty) {
  ReadSingle({});
  ASSERT_TRUE(current->GetMember("Buyer"));
  ASSERT_TRUE(current->GetMember("Seller"));
  EXPECT_EQ(current->GetMember("Buyer")->MemberCount(), 0);
  // Seller first, then Buyer.
  ASSERT_EQ(current->MemberCount(), 2);
  EXPECT_EQ(current->Members()[0].first, "Seller");
}

TEST_F(ReadersTest, RowsFromTheAnchorColumn) {
  TQSharedPtr<TQJson> rows = current->AddArray("GoodsInfos");
  rows->InsertArrayItem(-1, TQJsonFactory::ParseJsonString("{\"Item\": \"earlier\"}"));
  page->Add("项目名称", 6, 50.5f, 29, 52.5f);          // header, above the rows
  page->Add("*信息技术服务*技术服务", 5, 56, 38, 59);  // a name printed on two lines
  page->Add("费", 5, 60.5f, 8, 63.5f);
  page->Add("1", 100, 56, 101.5f, 59);
  page->Add("4197.17", 142, 56, 153, 59);
  page->Add("6%", 165, 56, 169, 59);
  page->Add("*软件*许可", 5, 66, 30, 69);
  page->Add("2", 100, 66, 101.5f, 69);
  page->Add("20.5", 145, 66, 151, 69);
  page->Add("*软件*维护", 5, 72, 30, 75);
  page->Add("3.00", 145, 72, 151, 75);
  page->Add("13%", 165, 72, 170, 75);
  page->Add("¥4217.67", 140, 91, 153, 94);  // the total line below the table's end
  ReadGoods(90);
  ASSERT_EQ(RowCount(), 4);
  EXPECT_EQ(Str(Row(0)->GetString("Item", "?")), "earlier");  // untouched: its page is done
  struct Expect {
    const char* item;
    double quantity, amount;
    const char* rate;
  };
  const Expect rows_[] = {
      {"*信息技术服务*技术服务费", 1, 4197.17, "6%"}, {"*软件*许可", 2, 20.5, ""}, {"*软件*维护", 0, 3, "13%"}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    TQSharedPtr<TQJson> r = Row(i + 1);
    EXPECT_EQ(Str(r->GetString("Item", "?")), rows_[i].item);
    EXPECT_DOUBLE_EQ(r->GetFloat("Quantity", -1), rows_[i].quantity);
    EXPECT_DOUBLE_EQ(r->GetFloat("Amount", -1), rows_[i].amount);
    EXPECT_TRUE(r->GetMember("Amount")->IsNumber());
    EXPECT_EQ(Str(r->GetString("TaxScheme", "?")), rows_[i].rate);
  }
  EXPECT_EQ(Row(1)->Members()[0].first, "Amount");  // the anchor value comes first
}

// A page that continues the previous page's last line and has no amount of its own.
TEST_F(ReadersTest, ContinuationPageAppendsToThePreviousRow) {
  TQSharedPtr<TQJson> rows = current->AddArray("GoodsInfos");
  rows->InsertArrayItem(-1,
                        TQJsonFactory::ParseJsonString("{\"Amount\": 5, \"Item\": \"*信息技术\", \"Quantity\": 1}"));
  page->Add("服务*费", 5, 55, 20, 58);
  page->Add("7", 100, 55, 101.5f, 58);  // a number column is not continued
  ReadGoods(90);
  ASSERT_EQ(RowCount(), 1);
  EXPECT_EQ(Str(Row(0)->GetString("Item", "?")), "*信息技术服务*费");
  EXPECT_DOUBLE_EQ(Row(0)->GetFloat("Quantity", -1), 1);
  EXPECT_FALSE(Row(0)->HasMember("TaxScheme"));  // nothing printed there: nothing appended
  EXPECT_TRUE(Log("OFDInvoice::GetMultyData").empty());
}

// A line split by the page break: its end stands above the first new row.
TEST_F(ReadersTest, SplitRowIsCompletedBeforeTheNewRows) {
  TQSharedPtr<TQJson> rows = current->AddArray("GoodsInfos");
  rows->InsertArrayItem(-1, TQJsonFactory::ParseJsonString("{\"Amount\": 5, \"Item\": \"*信息技术\"}"));
  page->Add("项目名称", 6, 50.5f, 29, 52.5f);  // header: above the lower third of its label
  page->Add("服务*", 5, 53.5f, 20, 56.5f);     // centre 55: below 53 - 3/3 = 52
  page->Add("*软件*许可", 5, 60, 30, 63);
  page->Add("20.5", 145, 60, 151, 63);
  ReadGoods(90);
  ASSERT_EQ(RowCount(), 2);
  EXPECT_EQ(Str(Row(0)->GetString("Item", "?")), "*信息技术服务*");
  EXPECT_EQ(Str(Row(1)->GetString("Item", "?")), "*软件*许可");
  EXPECT_DOUBLE_EQ(Row(1)->GetFloat("Amount", -1), 20.5);
}

TEST_F(ReadersTest, NoRowsWithoutAnchorColumnOrAnchorText) {
  {
    CCA_ArrayTemplate<TemplateItem*> columns;
    columns.Add(Item("项目名称", "GoodsInfo/Item", CCA_GRect(5, 50, 30, 53), CCA_GRect(5, 55, 40, 88)));
    MultyDataSpec table;
    table.onlyKey = "GoodsInfo/Amount";
    table.arrayKey = "GoodsInfos";
    IG_PageManager pm(&doc, 0);
    invoice.GetMultyData(pm.GetPage(), columns, current, GetData(), table);
    EXPECT_FALSE(current->HasMember("GoodsInfos"));
    EXPECT_EQ(Log("OFDInvoice::GetMultyData"),
              std::vector<std::string>{"OFDInvoice::GetMultyData don't fine onlykey:GoodsInfo/Amount . LINE:4088"});
  }
  session->logger().ClearLines();
  page->Add("名字", 5, 60, 30, 63);
  ReadGoods(90.5f);
  EXPECT_EQ(RowCount(), 0);  // the array is made, no row
  EXPECT_EQ(Log("OFDInvoice::GetMultyData"),
            std::vector<std::string>{"OFDInvoice::GetMultyData don't fine onlykey data:GoodsInfo/Amount, "
                                     "onlyRect:128.00,55.00,153.00,90.50. LINE:4111"});
}

}  // namespace
}  // namespace template_test
