// The page-text source: every page classified, invoice pages read into one record, progress
// over the whole call, the text page error and cancellation across pages.
#include <cstring>

#include "tests/textpage/textpage_fixture.h"

namespace textpage_test {
namespace {

class TextSourceTest : public TextPageTest {
 protected:
  // Goes through the session's context, so progress, log lines and error reports of the call land
  // where the tests read them. The record is passed on as the test left it, which lets a test fill
  // a field beforehand and see whether it survives.
  bool Run(G_InvoiceInfoData& r) { return invoice.GetInvoiceDataFromTextPage(session->context.get(), &doc, &r); }
};

// Builds a goods-list page, which the classifier answers with 2, while AddStandardPage gives 1.
// Code and number are printed in one piece with their labels, unlike on the standard page. Tests
// rely on its two goods rows and on the subtotal of 100.00.
FakePageData& AddGoodsList(FakeDocument& doc) {
  FakePageData& p = doc.AddPage(210, 297);
  p.Add("购买方名称:", 10, 35, 40, 38);
  p.Add("销售方名称:", 10, 42, 40, 45);
  p.Add("发票代码:011002000111", 10, 50, 60, 53);
  p.Add("发票号码:12345678", 80, 50, 115, 53);
  p.Add("序号", 8, 60, 14, 63);
  p.Add("金额", 145, 60, 153, 63);
  p.Add("税率", 168, 60, 176, 63);
  p.Add("税额", 190, 60, 198, 63);
  for (int i = 0; i < 2; ++i) {
    // The rows start at y 66 and 71 and are 3 high, so both lie between the column heads, which
    // end at 63, and the subtotal at 80. The amounts and taxes stand below their heads; the rate
    // column stays empty.
    float y = 66.0f + 5.0f * static_cast<float>(i);
    p.Add(i == 0 ? "*食品*饼干" : "*食品*牛奶", 20, y, 45, y + 3);
    p.Add("50.00", 150, y, 162, y + 3);
    p.Add("6.50", 195, y, 205, y + 3);
  }
  p.Add("小计", 10, 80, 16, 83);
  p.Add("¥100.00", 150, 80, 164, 83);
  return p;
}

TEST_F(TextSourceTest, InvoicePageAndGoodsListGiveOneRecord) {
  AddStandardPage(doc);
  AddGoodsList(doc);
  G_InvoiceInfoData r;
  EXPECT_TRUE(Run(r));
  EXPECT_EQ(Str(r.InvoiceCode), "011002000111");  // header from the invoice page only
  EXPECT_EQ(Str(r.InvoiceNo), "12345678");
  // One row from the standard page plus two from the list. Index 0 is the standard page's row
  // because pages are read in document order, and the Type in ExtraJson tells the two sources
  // apart.
  ASSERT_EQ(r.GoodsInfos.GetSize(), 3);
  EXPECT_EQ(Str(r.GoodsInfos[0].ExtraJson), "{\"Type\":1}");
  EXPECT_EQ(Str(r.GoodsInfos[1].Item), "*食品*饼干");
  EXPECT_EQ(Str(r.GoodsInfos[1].ExtraJson), "{\"Type\":2}");
  EXPECT_EQ(Str(r.GoodsInfos[2].ExtraJson), "{\"Type\":2}");
  // Both pages print ¥100.00, so adding the list's subtotal to the total would show here as 200.
  EXPECT_DOUBLE_EQ(r.TaxExclusiveTotalAmount, 100.0);  // from the invoice page's table
  EXPECT_TRUE(HasLine("OFDInvoice::GetInvoiceInfoData use GetBasicInvoiceData 2791 LINE"));
  // Two pages are read but the line appears once: the list page does not go through the
  // label-field extractor.
  EXPECT_EQ(Lines("OFDInvoice::GetInvoiceInfoData use").size(), 1u);
  EXPECT_TRUE(session->context->Reports().empty());
}

TEST_F(TextSourceTest, HostCallsAndResources) {
  // Starting unparsed makes the parse count below meaningful: the call has to parse the page
  // itself, and do it once.
  AddStandardPage(doc).parsed = false;
  G_InvoiceInfoData r;
  EXPECT_TRUE(Run(r));
  EXPECT_EQ(doc.createSearchCalls, 1);
  EXPECT_EQ(doc.liveSearches, 0);  // deleted at the end
  EXPECT_EQ(doc.livePages, 0);
  EXPECT_TRUE(doc.lastSearchIsMerge);
  EXPECT_EQ(doc.lastSearchOption.flags[3], 1);
  EXPECT_EQ(doc.lastSearchOption.flags[0], 0);
  EXPECT_EQ(doc.lastSearchOption.reserved, 0);
  EXPECT_EQ(doc.lastSearchOption.skipChars.str(), std::u16string(u" "));
  FakePageData& page = doc.Page(0);
  EXPECT_EQ(page.parseCalls, 1);
  EXPECT_TRUE(page.lastTextPageIsMerge);
  fakehost::FakeTextPage* tp = page.TextPage();
  EXPECT_TRUE(tp->lastLoadHadOption);
  const uint8_t expected[8] = {1, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(tp->lastLoadOption.bytes, expected, 8), 0);
  EXPECT_EQ(tp->textMode(), 1);
  EXPECT_EQ(tp->liveObjects, 0);
}

TEST_F(TextSourceTest, ProgressRunsOverAllPagesAndEndsAtTheMaximum) {
  AddStandardPage(doc);
  AddGoodsList(doc);
  G_InvoiceInfoData r;
  Run(r);
  const fakehost::CountingProgress& p = session->progress;
  EXPECT_EQ(p.begins, 1);
  EXPECT_EQ(p.beginName, "GetInvoiceData");
  EXPECT_EQ(p.beginText, "TextPage");
  EXPECT_EQ(p.beginMin, 0);
  EXPECT_EQ(p.beginMax, 1000);
  EXPECT_EQ(p.ends, 1);
  // 10 steps of the label fields and 7 of the goods table on page 0, 7 on page 1; the
  // position keeps counting across pages, then the final position.
  std::vector<int> expected;
  // The bound is 10 + 7 + 7 = 24. A new step in the goods table raises it by two here, since that
  // table is read on both pages.
  for (int i = 1; i <= 24; ++i) expected.push_back(i);
  expected.push_back(1000);
  EXPECT_EQ(p.positions, expected);
  for (const std::string& t : p.texts) EXPECT_EQ(t, "TextPage");
}

TEST_F(TextSourceTest, NoInvoicePageReturnsFalseAfterTheFullProgressRange) {
  // One page with text that is no invoice and one empty page, so no extractor runs and no step is
  // counted before the final position.
  doc.AddPage().Add("银行回单", 10, 10, 50, 15);
  doc.AddPage();
  G_InvoiceInfoData r;
  // Set before the call, to show that a failed read leaves the caller's record untouched.
  r.Note = "不变";
  EXPECT_FALSE(Run(r));
  EXPECT_EQ(Str(r.Note), "不变");
  EXPECT_EQ(r.GoodsInfos.GetSize(), 0);
  EXPECT_EQ(session->progress.positions, std::vector<int>{1000});
  EXPECT_EQ(session->progress.ends, 1);
  EXPECT_EQ(doc.liveSearches, 0);
}

TEST_F(TextSourceTest, PageWithoutTextPageIsReportedAndSkipped) {
  AddStandardPage(doc).hasTextPage = false;
  FakePageData& invalid = AddStandardPage(doc);
  // An invalid page is passed over before its text page is asked for, and without a report. The
  // single report expected below therefore belongs to page 0.
  invalid.valid = false;
  AddStandardPage(doc);
  G_InvoiceInfoData r;
  EXPECT_TRUE(Run(r));
  EXPECT_EQ(Str(r.InvoiceCode), "011002000111");  // only the third page was read
  ASSERT_EQ(session->context->Reports().size(), 1u);
  const TQContext::Report& report = session->context->Reports()[0];
  EXPECT_EQ(report.via, "SetError");
  EXPECT_EQ(report.code, 0x2000002u);
  EXPECT_EQ(report.message, "GetInvoiceDataFromTextPage get textpage error!");
  EXPECT_EQ(doc.Page(1).getTextPageCalls, 0);
}

// One record is one invoice: the reading stops at the second invoice page, so three invoices
// give the first one's fields, once, and its goods lines only.
TEST_F(TextSourceTest, TheSecondInvoicePageEndsTheRecord) {
  // Each round adds a standard page and overwrites its invoice code, so the code alone tells which
  // page a field came from.
  for (const char* code : {"111", "222", "333"}) PieceNamed(AddStandardPage(doc), "011002000111").text = code;
  G_InvoiceInfoData r;
  EXPECT_TRUE(Run(r));
  EXPECT_EQ(Str(r.InvoiceCode), "111");
  // Each of the three pages has one goods row; reading on past the first would give 2 or 3.
  EXPECT_EQ(r.GoodsInfos.GetSize(), 1);
  EXPECT_EQ(Lines("OFDInvoice::GetInvoiceInfoData use GetBasicInvoiceData").size(), 1u);
}

TEST_F(TextSourceTest, EmbeddedFontPageIsReadFromFixedWindows) {
  // No labels are printed here, so the values can be found by position alone. Moving a piece may
  // take it out of the window it is read from.
  FakePageData& p = doc.AddPage();
  p.Add("499098530361", 2, 20, 44, 23);
  p.Add("011002000111", 160, 7, 185, 10);
  p.Add("12345678", 160, 13, 176, 16);
  p.Add("03*4<0+2/1>9-8", 130, 32, 195, 35);
  G_InvoiceInfoData r;
  EXPECT_TRUE(Run(r));
  EXPECT_TRUE(HasLine("OFDInvoice::CheckInvoice return 1 linenum.1108"));
  EXPECT_TRUE(HasLine("OFDInvoice::GetExtraInvoiceData use GetBasicEmbedFontsInvoiceData 2796 LINE"));
  EXPECT_TRUE(Lines("OFDInvoice::GetInvoiceInfoData use").empty());
  EXPECT_EQ(Str(r.MachineNo), "499098530361");
  EXPECT_EQ(Str(r.InvoiceCode), "011002000111");
  EXPECT_EQ(Str(r.InvoiceNo), "12345678");
  // Only the goods table steps count progress on this path.
  EXPECT_EQ(session->progress.positions, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 1000}));
}

TEST_F(TextSourceTest, CancellationStopsEachExtractorAtItsFirstCheckPointOnEveryPage) {
  AddStandardPage(doc);
  AddGoodsList(doc);
  // Cancelled before the call starts, so each extractor already meets the flag at its first check
  // point.
  session->progress.Cancel();
  G_InvoiceInfoData r;
  // Cancellation does not turn the result into false; the call still succeeds with a partly filled
  // record.
  EXPECT_TRUE(Run(r));
  EXPECT_EQ(Lines("OFDInvoice::GetBasicInvoiceData is canceled"),
            std::vector<std::string>{"OFDInvoice::GetBasicInvoiceData is canceled 1611. LINE:"});
  // One line for each page, as the goods table is tried on both. The label-field line above comes
  // once because page 1 is a list.
  EXPECT_EQ(Lines("OFDInvoice::GetExtraInvoiceData is canceled"),
            (std::vector<std::string>{"OFDInvoice::GetExtraInvoiceData is canceled 2466. LINE:",
                                      "OFDInvoice::GetExtraInvoiceData is canceled 2466. LINE:"}));
  EXPECT_EQ(Str(r.InvoiceCode), "011002000111");  // read before the first check point
  EXPECT_TRUE(r.InvoiceCheckCode.IsEmpty());
  EXPECT_EQ(r.GoodsInfos.GetSize(), 0);
  // Three steps are counted instead of 24, yet the final position is still sent.
  EXPECT_EQ(session->progress.positions, (std::vector<int>{1, 2, 3, 1000}));
}

TEST_F(TextSourceTest, PageContextChoosesTheExtractors) {
  AddStandardPage(doc);
  struct Case {
    int pageType;
    bool header;  // the label fields were read
    bool goods;   // the goods table was read
  };
  // The page is the same in every case and the type is set by hand, so the differences come from
  // the type alone: 1 and 3 read both parts, 2 and 4 the goods table, 0 and 5 nothing.
  const Case cases[] = {{1, true, true},  {3, true, true},   {2, false, true},
                        {4, false, true}, {0, false, false}, {5, false, false}};
  for (const Case& c : cases) {
    InvoicePageContext context = ContextFor(0, c.pageType, nullptr);
    TextItemList items;
    invoice.GetPageTextItems(TextPageOf(0), items);
    G_InvoiceInfoData r;
    // Without this, the line logged for type 1 would still be found for type 2, and the check on
    // c.header would fail.
    session->logger().ClearLines();
    invoice.GetInvoiceInfoData(context, items, &r, false);
    EXPECT_EQ(!r.InvoiceNo.IsEmpty(), c.header) << c.pageType;
    EXPECT_EQ(r.GoodsInfos.GetSize() > 0, c.goods) << c.pageType;
    EXPECT_EQ(HasLine("OFDInvoice::GetInvoiceInfoData use GetBasicInvoiceData 2791 LINE"), c.header) << c.pageType;
  }
}

TEST_F(TextSourceTest, GetInvoiceInfoFallsBackToThePageTextAndAddsTheTitle) {
  AddStandardPage(doc);
  G_InvoiceInfoData r;
  EXPECT_TRUE(invoice.GetInvoiceInfo(session->context.get(), &r));
  EXPECT_EQ(Str(r.InvoiceNo), "12345678");
  EXPECT_EQ(Str(r.InvoiceTitle), "北京增值税电子普通发票");
  EXPECT_DOUBLE_EQ(r.TaxInclusiveTotalAmount, 113.0);
}

TEST_F(TextSourceTest, InterfaceDetectionUsesTheClassifier) {
  // The list comes first here, so page 0 must answer 2 and page 1 must answer 1; the detection may
  // not depend on the invoice page leading.
  AddGoodsList(doc);
  AddStandardPage(doc);
  EXPECT_TRUE(invoice.IsInvoice(session->context.get()));
  IG_PageManager first(&doc, 0), second(&doc, 1);
  EXPECT_EQ(invoice.CheckInvoice(session->context.get(), first.GetPage()), 2);
  EXPECT_EQ(invoice.CheckInvoice(session->context.get(), second.GetPage()), 1);
  EXPECT_EQ(invoice.GetInvoiceType(session->context.get(), 1, nullptr), (InvoiceTypeInfo{1, 1, 2}));
}

}  // namespace
}  // namespace textpage_test
