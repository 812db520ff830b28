// Transport invoices over two pages: the total line on the second page.
#include "tests/template/template_fixture.h"

namespace template_test {
namespace {

// One template entry serves both pages. The tests vary only the second page's number and the page
// selection, which decide whether two pages make one invoice.
class TwoPageTransportTest : public TemplateFixture {
 protected:
  void SetUp() override {
    // Runs first because it creates the session and sets PluginLogger, so the calls on invoice
    // below already have a logger.
    TemplateFixture::SetUp();
    invoice.InitTemplateKeyMap();
    // Rectangles are given as they end up after the 1.25 stretch: the subtotal's value box, 70.5
    // to 76, is written with height 4.4 and becomes 5.5 again.
    AddEntry(EntryJson("Passenger.ofd",
                       {ItemJson("发票号码", "InvoiceNo", CCA_GRect(150, 10, 168, 14), CCA_GRect(170, 10, 206, 15)),
                        ItemJson("项目名称", "GoodsInfo/Item", CCA_GRect(5, 50, 18, 53), CCA_GRect(5, 55, 40, 70)),
                        ItemJson("金额", "GoodsInfo/Amount", CCA_GRect(140, 50, 150, 53), CCA_GRect(128, 55, 153, 70)),
                        ItemJson("合计金额", "TaxExclusiveTotalAmount", CCA_GRect(20, 71.5f, 40, 75.5f),
                                 CCA_GRect(128, 70.5f, 153, 76)),
                        ItemJson("出行人", "PassengerTransportation/NameOfPassenger", CCA_GRect(10, 77, 20, 81),
                                 CCA_GRect(4.5f, 80, 27, 96)),
                        ItemJson("到达地", "PassengerTransportation/Destination", CCA_GRect(136, 77, 146, 81),
                                 CCA_GRect(127.5f, 80, 155, 96)),
                        ItemJson("价税合计", "TaxInclusiveTotalAmount", CCA_GRect(16, 98, 44, 102),
                                 CCA_GRect(155, 96.2f, 205, 103.7f))}));
  }
  // The first page: goods and the subtotal row, no total line.
  void AddFirstPage(const char* number) {
    FakePageData& p = doc.AddPage(210, 297);
    p.Add("发票号码：", 150, 10, 168, 13);
    p.Add(number, 171, 11, 200, 14);
    p.Add("项目名称", 5, 50, 17, 52);
    p.Add("金 额", 140, 50, 148, 52);
    p.Add("*运输服务*客运服务费", 6, 57, 38, 60);
    p.Add("47.84", 141, 57, 152, 60);
    // Lies at 72 to 75, inside the subtotal box (70.5 to 76) and below the goods amount box, which
    // ends at 70, so it is no second goods row.
    p.Add("¥47.84", 139, 72, 152, 75);
    p.Add("出行人", 10, 77, 19, 80);
  }
  // The second page: the header again and the total line.
  void AddSecondPage(const char* number) {
    FakePageData& p = doc.AddPage(210, 148);
    p.Add("发票号码：", 150, 10, 168, 13);
    p.Add(number, 171, 11, 200, 14);
    p.Add("价税合计（大写）", 16, 106, 42, 109);
    // Sits lower than the template's value box (96.2 to 103.7), as its label does by 8, so reading
    // that box where it stands would miss the amount.
    p.Add("¥49.28", 156, 106.5f, 175, 109.5f);
  }
};

TEST_F(TwoPageTransportTest, TheTotalLineOnTheNextPageEndsTheInvoice) {
  AddFirstPage("23442000000075223501");
  AddSecondPage("23442000000075223501");
  // endSelection stays false, so the invoice counted below was emitted by the page step itself.
  TQSharedPtr<TQJson> invoices = RunPages({0, 1});
  ASSERT_EQ(invoices->GetArraySize(), 1);
  TQSharedPtr<TQJson> inv = invoices->GetArrayItem(0);
  // The expected type is the entry's FileName without its extension.
  EXPECT_EQ(Str(inv->GetString("InvoiceMainType", "?")), "Passenger");
  EXPECT_EQ(Str(inv->GetString("PageRange", "?")), "0,1");
  EXPECT_DOUBLE_EQ(inv->GetFloat("TaxExclusiveTotalAmount", -1), 47.84);
  EXPECT_DOUBLE_EQ(inv->GetFloat("TaxInclusiveTotalAmount", -1), 49.28);
}

TEST_F(TwoPageTransportTest, AnotherInvoiceOnTheNextPageIsNotJoined) {
  AddFirstPage("23442000000075223501");
  AddSecondPage("23442000000075223502");
  TQSharedPtr<TQJson> invoices = RunPages({0, 1});
  ASSERT_GE(invoices->GetArraySize(), 1);
  EXPECT_EQ(Str(invoices->GetArrayItem(0)->GetString("PageRange", "?")), "0");
  // The fallback is -1, so 0 means the field was written although page 0 has no total, and 49.28
  // did not leak in from the other invoice.
  EXPECT_DOUBLE_EQ(invoices->GetArrayItem(0)->GetFloat("TaxInclusiveTotalAmount", -1), 0);
}

// A selection of the first page alone reads that page as the whole invoice.
TEST_F(TwoPageTransportTest, TheFirstPageAloneIsOneInvoice) {
  AddFirstPage("23442000000075223501");
  AddSecondPage("23442000000075223501");
  // The document still has two pages, but nextPageIndex is -1 here, so the invoice comes out
  // without a total line.
  TQSharedPtr<TQJson> invoices = RunPages({0});
  ASSERT_EQ(invoices->GetArraySize(), 1);
  EXPECT_EQ(Str(invoices->GetArrayItem(0)->GetString("PageRange", "?")), "0");
}

}  // namespace
}  // namespace template_test
