// Header, party, total, note, cipher-area and signatory fields read label by label, the toll
// mark, cancellation at the check points, and the invoice title.
#include <algorithm>
#include <cstring>
#include <functional>

#include "invoice/page_options.h"
#include "tests/textpage/textpage_fixture.h"

namespace textpage_test {
namespace {

class BasicFieldsTest : public TextPageTest {
 protected:
  // Reads page index as a page of pageType with the label-driven extractor.
  void Read(int index, int pageType, G_InvoiceInfoData& record, bool withSearch = true,
            ITQApiProgress* progress = nullptr) {
    search.reset(withSearch ? doc.CreateSearch(billtally::SearchOption(), billtally::MergeTextOptions()) : nullptr);
    TextItemList pageItems;
    invoice.GetPageTextItems(TextPageOf(index), pageItems);
    context = ContextFor(index, pageType, search.get());
    if (progress) context.progress = progress;
    invoice.GetBasicInvoiceData(context, pageItems, &record);
  }
  std::unique_ptr<IG_Search> search;
  InvoicePageContext context;
};

TEST_F(BasicFieldsTest, StandardPageFields) {
  AddStandardPage(doc);
  G_InvoiceInfoData r;
  Read(0, 1, r);
  EXPECT_EQ(Str(r.MachineNo), "499098530361");
  EXPECT_EQ(Str(r.InvoiceCode), "011002000111");
  EXPECT_EQ(Str(r.InvoiceNo), "12345678");
  EXPECT_EQ(Str(r.IssueDate), "2021年05月20日");
  EXPECT_EQ(Str(r.InvoiceCheckCode), "12345678901234567890");
  EXPECT_EQ(Str(r.Buyer.BuyerName), "某某科技有限公司");
  EXPECT_EQ(Str(r.Buyer.BuyerTaxID), "91110000123456789X");
  EXPECT_EQ(Str(r.Buyer.BuyerAddrTel), "北京市海淀区010-12345678");
  EXPECT_EQ(Str(r.Buyer.BuyerFinancialAccount), "工商银行6222000011112222");
  EXPECT_DOUBLE_EQ(r.TaxInclusiveTotalAmount, 113.0);
  EXPECT_EQ(Str(r.Note), "订单号A1");
  EXPECT_EQ(Str(r.Seller.SellerName), "某某销售有限公司");
  EXPECT_EQ(Str(r.Seller.SellerTaxID), "91310000MA1234567Y");
  EXPECT_EQ(Str(r.Seller.SellerAddrTel), "上海市浦东新区021-87654321");
  EXPECT_EQ(Str(r.Seller.SellerFinancialAccount), "建设银行3100000099998888");
  // The vertical label 密码区 is taken out of the cipher text.
  EXPECT_EQ(Str(r.TaxControlCode), "03*4<0+2/1>9-85<7>3*+-/02199-8/1*2<3>4+5");
  EXPECT_EQ(Str(r.Payee), "张三");
  EXPECT_EQ(Str(r.Checker), "李四");
  EXPECT_EQ(Str(r.InvoiceClerk), "王五");
  EXPECT_TRUE(r.InvoiceSIA1.IsEmpty());
  EXPECT_TRUE(r.InvoiceTitle.IsEmpty());
  EXPECT_TRUE(r.GoodsInfos.GetSize() == 0);
  EXPECT_EQ(doc.Page(0).TextPage()->liveObjects, 0);
}

TEST_F(BasicFieldsTest, NoteLeavesOutItsOwnVerticalLabel) {
  // Real invoices print the label as one vertical piece "备注" beside the note.
  FakePageData& page = AddStandardPage(doc);
  std::erase_if(page.pieces, [](const Piece& p) { return p.text == "备" || p.text == "注"; });
  page.Add("备注", 116, 104, 119, 115);
  G_InvoiceInfoData r;
  Read(0, 1, r);
  EXPECT_EQ(Str(r.Note), "订单号A1");
}

// A note that holds 备 itself (设备, 备案) is read whole: only the label's own pieces are the label.
TEST_F(BasicFieldsTest, NoteThatHoldsTheLabelsCharacterIsReadWhole) {
  FakePageData& page = AddStandardPage(doc);
  for (Piece& p : page.pieces)
    if (p.text == "订单号A1") p.text = "设备维修备案号A1";
  G_InvoiceInfoData r;
  Read(0, 1, r);
  EXPECT_EQ(Str(r.Note), "设备维修备案号A1");
}

// The signatories are read the same whether the note's label is found (the payee's line is
// then read first, to bound the note) or not, and with the payee's value missing.
TEST_F(BasicFieldsTest, SignatoriesWithAndWithoutTheNoteLabel) {
  struct Case {
    const char* name;
    bool noteLabel;
    bool payeeValue;
    const char* note;
    const char* payee;
  };
  const Case cases[] = {
      {"label, payee", true, true, "订单号A1", "张三"},
      {"no label, payee", false, true, "订单号A1", "张三"},
      {"label, no payee", true, false, "订单号A1", ""},
      {"no label, no payee", false, false, "订单号A1", ""},
  };
  for (const Case& c : cases) {
    const int index = doc.GetPageCount();
    FakePageData& page = AddStandardPage(doc);
    if (!c.noteLabel) std::erase_if(page.pieces, [](const Piece& p) { return p.text == "备" || p.text == "注"; });
    if (!c.payeeValue) std::erase_if(page.pieces, [](const Piece& p) { return p.text == "张三"; });
    G_InvoiceInfoData r;
    Read(index, 1, r);
    EXPECT_EQ(Str(r.Note), c.note) << c.name;
    EXPECT_EQ(Str(r.Payee), c.payee) << c.name;
    EXPECT_EQ(Str(r.Checker), "李四") << c.name;
    EXPECT_EQ(Str(r.InvoiceClerk), "王五") << c.name;
    EXPECT_EQ(doc.Page(index).TextPage()->liveObjects, 0) << c.name;
  }
}

TEST_F(BasicFieldsTest, ReadingTwiceAppendsTextFieldsButReplacesTheCheckCode) {
  AddStandardPage(doc);
  G_InvoiceInfoData r;
  Read(0, 1, r);
  Read(0, 1, r);
  EXPECT_EQ(Str(r.InvoiceCode), "011002000111011002000111");
  EXPECT_EQ(Str(r.Note), "订单号A1订单号A1");
  EXPECT_EQ(Str(r.Payee), "张三张三");
  EXPECT_EQ(Str(r.InvoiceCheckCode), "12345678901234567890");
  EXPECT_DOUBLE_EQ(r.TaxInclusiveTotalAmount, 113.0);
}

TEST_F(BasicFieldsTest, CipherAreaLosesEveryCodeCharacterAndStartsAtTheCheckCodeLine) {
  FakePageData& page = AddStandardPage(doc);
  PieceNamed(page, "5<7>3*+-/0219").text = "5码7";
  // A cipher line right above the area's fixed top (28.2) but below the check-code line
  // (bottom 27): read only because the search moves the area's top to 27.
  page.Add("早", 170, 27.2f, 173, 28.8f);
  G_InvoiceInfoData r;
  Read(0, 1, r);
  EXPECT_EQ(Str(r.TaxControlCode), "早03*4<0+2/1>9-8579-8/1*2<3>4+5");
  G_InvoiceInfoData withoutSearch;
  Read(0, 1, withoutSearch, false);
  EXPECT_EQ(Str(withoutSearch.TaxControlCode), "03*4<0+2/1>9-8579-8/1*2<3>4+5");
  EXPECT_TRUE(HasLine("OFDInvoice::SearchInvoiceStrGRect get search error linenum.1316"));
}

TEST_F(BasicFieldsTest, AddressLabelSplitInTwoPiecesIsReadThroughItsTail) {
  FakePageData& page = AddStandardPage(doc);
  // Buyer: "地址、电" and "话：" as two pieces.
  Piece& buyerLabel = PieceNamed(page, "地址、电话:");  // the buyer's comes first
  buyerLabel.text = "地址、电";
  buyerLabel.rect.right = 32;
  page.Add("话:", 32, 40, 38, 43);
  G_InvoiceInfoData r;
  Read(0, 1, r);
  EXPECT_EQ(Str(r.Buyer.BuyerAddrTel), "北京市海淀区010-12345678");
}

TEST_F(BasicFieldsTest, AddressFallbackAlsoRunsWhenTheFullLabelHasNoValue) {
  FakePageData& page = AddStandardPage(doc);
  // The seller's address value is moved off its label's line: the label is found without a
  // value, so the "话：" fallback runs (and finds nothing either).
  PieceNamed(page, "上海市浦东新区 021-87654321").rect = CCA_GRect(40, 130, 100, 133);
  G_InvoiceInfoData r;
  Read(0, 1, r);
  EXPECT_TRUE(r.Seller.SellerAddrTel.IsEmpty());
  int stickyCalls = 0;
  for (const std::string& l : Lines("OFDInvoice::GetInvoiceStickyValue begin key:话："))
    if (!l.empty()) ++stickyCalls;
  EXPECT_EQ(stickyCalls, 1);  // the buyer's address was found, the seller's was not
}

TEST_F(BasicFieldsTest, TotalWithThousandsSeparatorIsReadWhole) {
  FakePageData& page = AddStandardPage(doc);
  PieceNamed(page, "¥113.00").text = "¥1,234.00";
  G_InvoiceInfoData r;
  Read(0, 1, r);
  EXPECT_DOUBLE_EQ(r.TaxInclusiveTotalAmount, 1234.00);
}

TEST_F(BasicFieldsTest, CreditInvoiceTotalKeepsItsSign) {
  FakePageData& page = AddStandardPage(doc);
  PieceNamed(page, "¥113.00").text = "¥-113.00";
  G_InvoiceInfoData r;
  Read(0, 1, r);
  EXPECT_DOUBLE_EQ(r.TaxInclusiveTotalAmount, -113.00);
}

TEST_F(BasicFieldsTest, WithoutTheLowerCaseLabelTheTotalComesFromItsUsualPlace) {
  FakePageData& page = AddStandardPage(doc);
  PieceNamed(page, "(小写)").text = "小";  // no "（小写）" on the page
  PieceNamed(page, "¥113.00").rect = CCA_GRect(158, 99, 180, 102);
  G_InvoiceInfoData r;
  Read(0, 1, r);
  EXPECT_DOUBLE_EQ(r.TaxInclusiveTotalAmount, 113.0);
  // The note region then starts at y = 107: the note piece (104..107) lies above it.
  EXPECT_TRUE(r.Note.IsEmpty());
}

TEST_F(BasicFieldsTest, TotalWithoutDigitsLeavesTheAmount) {
  FakePageData& page = AddStandardPage(doc);
  PieceNamed(page, "¥113.00").text = "¥";
  G_InvoiceInfoData r;
  r.TaxInclusiveTotalAmount = 7.5;
  Read(0, 1, r);
  EXPECT_DOUBLE_EQ(r.TaxInclusiveTotalAmount, 7.5);
}

TEST_F(BasicFieldsTest, TollMark) {
  struct Case {
    int pageType;
    const char* sia1;
    const char* sia2;
    const char* expected1;
    const char* expected2;
  };
  const Case cases[] = {
      {3, "", "", "通行费", ""},
      {3, "其他", "", "其他", "通行费"},
      {3, "其他", "另一", "通行费", "另一"},
      {1, "", "", "", ""},
  };
  AddStandardPage(doc);
  for (const Case& c : cases) {
    G_InvoiceInfoData r;
    r.InvoiceSIA1 = c.sia1;
    r.InvoiceSIA2 = c.sia2;
    Read(0, c.pageType, r);
    EXPECT_EQ(Str(r.InvoiceSIA1), c.expected1) << c.pageType << c.sia1 << c.sia2;
    EXPECT_EQ(Str(r.InvoiceSIA2), c.expected2) << c.pageType << c.sia1 << c.sia2;
  }
}

TEST_F(BasicFieldsTest, CancellationAtEachCheckPointKeepsWhatWasReadBefore) {
  using Probe = std::function<bool(const G_InvoiceInfoData&)>;
  // Fields in the order they are read.
  const std::vector<Probe> probes = {
      [](const G_InvoiceInfoData& r) { return !r.IssueDate.IsEmpty(); },
      [](const G_InvoiceInfoData& r) { return !r.InvoiceCheckCode.IsEmpty(); },
      [](const G_InvoiceInfoData& r) { return !r.Buyer.BuyerAddrTel.IsEmpty(); },
      [](const G_InvoiceInfoData& r) { return !r.Buyer.BuyerFinancialAccount.IsEmpty(); },
      [](const G_InvoiceInfoData& r) { return !r.Buyer.BuyerName.IsEmpty(); },
      [](const G_InvoiceInfoData& r) { return r.TaxInclusiveTotalAmount != 0; },
      [](const G_InvoiceInfoData& r) { return !r.Note.IsEmpty(); },
      [](const G_InvoiceInfoData& r) { return !r.Seller.SellerTaxID.IsEmpty(); },
      [](const G_InvoiceInfoData& r) { return !r.Seller.SellerName.IsEmpty(); },
      [](const G_InvoiceInfoData& r) { return !r.TaxControlCode.IsEmpty(); },
      [](const G_InvoiceInfoData& r) { return !r.Payee.IsEmpty(); },
      [](const G_InvoiceInfoData& r) { return !r.Checker.IsEmpty(); },
      [](const G_InvoiceInfoData& r) { return !r.InvoiceClerk.IsEmpty(); },
  };
  struct Case {
    int step;        // the SetPos call that reports cancellation (0: none)
    int checkPoint;  // the number logged
    size_t filled;   // how many probes hold a value
  };
  const Case cases[] = {
      {1, 1611, 1}, {2, 1643, 2}, {3, 1669, 3},  {4, 1690, 5},   {5, 1718, 5}, {6, 1739, 6},
      {7, 1782, 7}, {8, 1814, 9}, {9, 1850, 11}, {10, 1866, 12}, {0, 0, 13},
  };
  AddStandardPage(doc);
  for (const Case& c : cases) {
    fakehost::CountingProgress progress;
    progress.CancelAtStep(c.step);
    session->logger().ClearLines();
    G_InvoiceInfoData r;
    Read(0, 1, r, true, &progress);
    for (size_t i = 0; i < probes.size(); ++i)
      EXPECT_EQ(probes[i](r), i < c.filled) << "step " << c.step << " probe " << i;
    auto canceled = Lines("OFDInvoice::GetBasicInvoiceData is canceled");
    if (c.step == 0) {
      EXPECT_TRUE(canceled.empty());
      EXPECT_EQ(progress.positions.size(), 10u);
    } else {
      ASSERT_EQ(canceled.size(), 1u) << c.step;
      EXPECT_EQ(canceled[0], "OFDInvoice::GetBasicInvoiceData is canceled " + std::to_string(c.checkPoint) + ". LINE:");
      EXPECT_EQ(progress.positions.size(), static_cast<size_t>(c.step));
      bool atInfo = false;
      for (const std::string& l : session->Lines())
        if (l == "info: " + canceled[0]) atInfo = true;
      EXPECT_TRUE(atInfo);
    }
  }
}

// ---- Title ----------------------------------------------------------------------------------

TEST_F(BasicFieldsTest, TitleFromTheFirstStandardPage) {
  // Page 0: a goods list (not a standard page); page 1 and 2: standard pages.
  FakePageData& list = doc.AddPage(210, 297);
  list.Add("购买方名称:", 10, 35, 40, 38);
  list.Add("销售方名称:", 10, 42, 40, 45);
  list.Add("发票代码:", 10, 50, 30, 53);
  list.Add("发票号码:", 80, 50, 100, 53);
  list.Add("销售货物或者提供应税劳务清单", 50, 10, 150, 16, 5.0f);
  AddStandardPage(doc);
  FakePageData& second = AddStandardPage(doc);
  PieceNamed(second, "北京增值税电子普通发票").text = "上海增值税电子普通发票";
  G_InvoiceInfoData r;
  invoice.GetInvoiceTitle(&doc, &r);
  EXPECT_EQ(Str(r.InvoiceTitle), "北京增值税电子普通发票");
  // Classified with a merged, loaded text page; the title read reuses the loaded text.
  EXPECT_EQ(doc.Page(1).getTextPageCalls, 2);
  EXPECT_EQ(doc.Page(1).TextPage()->loadCalls, 1);
  EXPECT_TRUE(doc.Page(1).TextPage()->lastLoadHadOption);
  EXPECT_EQ(doc.Page(1).TextPage()->textMode(), 1);
  EXPECT_EQ(doc.Page(2).getTextPageCalls, 0);  // stops at the first standard page
  EXPECT_EQ(doc.livePages, 0);
}

TEST_F(BasicFieldsTest, TitleKeepsTheLargeFontAndAppends) {
  FakePageData& page = AddStandardPage(doc);
  page.Add("(小字)", 40, 8, 55, 11, 3.0f);
  G_InvoiceInfoData r;
  r.InvoiceTitle = "原";
  IG_PageManager pm(&doc, 0);
  invoice.GetInvoiceTitleFromPage(pm.GetPage(), &r);
  EXPECT_EQ(doc.Page(0).TextPage()->loadCalls, 1);  // loaded here, without an option block
  EXPECT_FALSE(doc.Page(0).TextPage()->lastLoadHadOption);
  EXPECT_EQ(Str(r.InvoiceTitle), "原北京增值税电子普通发票");
}

TEST_F(BasicFieldsTest, NoTitleForTollOnlyDocumentsOrBandsWithoutTheKeyword) {
  {
    FakePageData& page = AddStandardPage(doc);
    page.Add("车牌号", 30, 53, 39, 56);
    page.Add("类型", 80, 53, 86, 56);
    page.Add("通行日期起", 100, 53, 115, 56);
    page.Add("通行日期止", 130, 53, 145, 56);
    G_InvoiceInfoData r;
    invoice.GetInvoiceTitle(&doc, &r);
    EXPECT_TRUE(r.InvoiceTitle.IsEmpty());
  }
  FakeDocument other;
  FakePageData& page = AddStandardPage(other);
  PieceNamed(page, "北京增值税电子普通发票").text = "北京增值税电子普通";
  G_InvoiceInfoData r;
  r.InvoiceTitle = "原";
  invoice.GetInvoiceTitle(&other, &r);
  EXPECT_EQ(Str(r.InvoiceTitle), "原");
}

TEST_F(BasicFieldsTest, TitleSkipsInvalidPagesAndPagesWithoutText) {
  FakePageData& invalid = AddStandardPage(doc);
  invalid.valid = false;
  FakePageData& noText = AddStandardPage(doc);
  noText.hasTextPage = false;
  FakePageData& good = AddStandardPage(doc);
  PieceNamed(good, "北京增值税电子普通发票").text = "第三页发票";
  G_InvoiceInfoData r;
  invoice.GetInvoiceTitle(&doc, &r);
  EXPECT_EQ(Str(r.InvoiceTitle), "第三页发票");
  EXPECT_EQ(doc.Page(0).getTextPageCalls, 0);
  EXPECT_EQ(doc.Page(1).parseCalls, 1);
}

}  // namespace
}  // namespace textpage_test

namespace textpage_test {
namespace {

// Labels printed in pieces, each colon an object of its own (a toll invoice's "发票代码"
// then ":"), read as the printed label; a colon that stands apart is no label's.
TEST_F(BasicFieldsTest, LabelsWhoseColonIsAPieceOfItsOwn) {
  FakePageData& page = AddStandardPage(doc);
  for (const char* label : {"机器编号:", "发票代码:", "发票号码:", "开票日期:", "校验码："}) {
    auto it = std::find_if(page.pieces.begin(), page.pieces.end(), [&](const Piece& p) { return p.text == label; });
    ASSERT_NE(it, page.pieces.end()) << label;
    const CCA_GRect r = it->rect;
    const size_t colon = label[std::strlen(label) - 1] == ':' ? 1 : 3;  // ":" or "："
    it->text = std::string(label, std::strlen(label) - colon);
    it->rect = CCA_GRect(r.left, r.top, r.right - 2, r.bottom);
    page.pieces.push_back(Piece{":", CCA_GRect(r.right - 1.8f, r.top, r.right, r.bottom), it->fontSize});
  }
  G_InvoiceInfoData r;
  Read(0, 1, r);
  EXPECT_EQ(Str(r.MachineNo), "499098530361");
  EXPECT_EQ(Str(r.InvoiceCode), "011002000111");
  EXPECT_EQ(Str(r.InvoiceNo), "12345678");
  EXPECT_EQ(Str(r.IssueDate), "2021年05月20日");
  EXPECT_EQ(Str(r.InvoiceCheckCode), "12345678901234567890");
}

// The first line of a seller's address, printed small and overlapping the tax ID's band, stays
// out of the tax ID: a tax ID is one token of its own characters.
TEST_F(BasicFieldsTest, TaxIdIsOneToken) {
  FakePageData& page = AddStandardPage(doc);
  page.Add("浙江省金华市金东区东孝街道", 82, 109, 120, 111.5f, 2.0f);
  G_InvoiceInfoData r;
  Read(0, 1, r);
  EXPECT_EQ(Str(r.Seller.SellerTaxID), "91310000MA1234567Y");
}

}  // namespace
}  // namespace textpage_test

namespace textpage_test {
namespace {

// The seller's tax ID when the values sit off their labels: the address line below may come as
// near the label's band as the tax ID itself, or nearer. The tax ID is the letters-and-digits
// token on the nearest line; without one, the field stays empty rather than take the address.
TEST_F(BasicFieldsTest, TaxIdIsATokenNeverTheNeighbouringAddress) {
  struct Case {
    const char* name;
    float up;  // how far the seller's values sit above their labels
    bool taxIdPrinted;
    const char* expected;
  };
  const Case cases[] = {
      {"values on their labels", 0, true, "91310000MA1234567Y"},
      {"values 2 mm up: both lines equally near", 2, true, "91310000MA1234567Y"},
      {"values 3 mm up: the address line nearer", 3, true, "91310000MA1234567Y"},
      {"no tax ID printed, the address in the band", 3, false, ""},
  };
  for (const Case& c : cases) {
    FakeDocument local;
    FakePageData& page = AddStandardPage(local);
    Piece& taxId = PieceNamed(page, "91310000MA1234567Y");
    Piece& address = PieceNamed(page, "上海市浦东新区 021-87654321");
    taxId.rect.top -= c.up;
    taxId.rect.bottom -= c.up;
    address.rect.top -= c.up;
    address.rect.bottom -= c.up;
    if (!c.taxIdPrinted) taxId.text = "";
    std::unique_ptr<IG_Search> localSearch(
        local.CreateSearch(billtally::SearchOption(), billtally::MergeTextOptions()));
    TextItemList pageItems;
    invoice.GetPageTextItems(local.Page(0).TextPage(), pageItems);
    InvoicePageContext ctx;
    ctx.pageType = 1;
    ctx.document = &local;
    ctx.search = localSearch.get();
    ctx.textPage = local.Page(0).TextPage();
    G_InvoiceInfoData r;
    invoice.GetBasicInvoiceData(ctx, pageItems, &r);
    EXPECT_EQ(Str(r.Seller.SellerTaxID), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace textpage_test

namespace textpage_test {
namespace {

// A signatory label printed one character per object ("收", "款", "人", ":" each its own) is read
// as the label; its pieces are not part of the value. Pieces too far apart, or with other text
// between them, make no label.
TEST_F(BasicFieldsTest, LabelPrintedOneCharacterPerObject) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, float>> pieces;  // text and left edge on the label's line
    const char* payee;
  };
  const Case cases[] = {
      {"each character apart", {{"收", 5}, {"款", 8.3f}, {"人", 11.6f}, {":", 14.9f}}, "张三"},
      {"two characters and the colon", {{"收款", 5}, {"人", 11.3f}, {":", 14.6f}}, "张三"},
      {"a gap wider than a letter's", {{"收", 5}, {"款", 10}, {"人", 13.3f}, {":", 16.6f}}, ""},
  };
  for (const Case& c : cases) {
    FakeDocument local;
    FakePageData& page = AddStandardPage(local);
    PieceNamed(page, "收款人:").text = "";
    for (const auto& [text, left] : c.pieces)
      page.Add(text, left, 125, left + 3.0f * static_cast<float>(Utf8ToUtf16(text).size()), 128);
    std::unique_ptr<IG_Search> localSearch(
        local.CreateSearch(billtally::SearchOption(), billtally::MergeTextOptions()));
    TextItemList pageItems;
    invoice.GetPageTextItems(local.Page(0).TextPage(), pageItems);
    InvoicePageContext ctx;
    ctx.pageType = 1;
    ctx.document = &local;
    ctx.search = localSearch.get();
    ctx.textPage = local.Page(0).TextPage();
    G_InvoiceInfoData r;
    invoice.GetBasicInvoiceData(ctx, pageItems, &r);
    EXPECT_EQ(Str(r.Payee), c.payee) << c.name;
    EXPECT_EQ(Str(r.Checker), "李四") << c.name;
  }
}

}  // namespace
}  // namespace textpage_test
