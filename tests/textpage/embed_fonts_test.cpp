// Pages read from fixed windows (embedded fonts): the per-field rules, the separator pairs
// carried from field to field, and the probe for the party values' left edge.
#include "tests/textpage/textpage_fixture.h"

namespace textpage_test {
namespace {

class EmbedFontsTest : public TextPageTest {
 protected:
  // A page whose windows hold the given signatory texts; everything else as printed.
  FakePageData& AddPage(const char* payee, const char* checker, const char* clerk, bool sellerTaxLine = true) {
    return AddPageTo(doc, payee, checker, clerk, sellerTaxLine);
  }
  static FakePageData& AddPageTo(FakeDocument& d, const char* payee, const char* checker, const char* clerk,
                                 bool sellerTaxLine = true) {
    FakePageData& p = d.AddPage();
    p.Add("机器编号:499098530361", 2, 20, 44, 23);
    p.Add("011002000111", 160, 7, 185, 10);
    p.Add("12345678", 160, 13, 176, 16);
    p.Add("开票日期:2021年05月20日", 150, 18, 205, 21);
    p.Add("校验码:12345 67890", 150, 25, 200, 28);
    p.Add("03*4<0+2/1>9-8", 130, 32, 205, 35);
    p.Add("5<7>3*+-/0219", 130, 38, 205, 41);
    p.Add("备注文字", 130, 105, 160, 108);
    p.Add(payee, 5, 125, 40, 128);
    p.Add(checker, 65, 125, 100, 128);
    p.Add(clerk, 110, 125, 145, 128);
    p.Add("¥1,234.50", 158, 99, 180, 102);
    // Party lines: label pieces end before x 36, values start at 38 or 40. The buyer's name
    // line lies between the machine-number window (to y 34) and the tax-number window (from
    // y 34.5).
    p.Add("名称:", 20, 33, 36, 35.6f);
    p.Add("某某科技有限公司", 38, 33, 80, 35.6f);
    p.Add("纳税人识别号:", 20, 37, 36, 40);
    p.Add("91110000123456789X", 40, 37, 90, 40);
    p.Add("地址、电话:", 20, 42, 36, 45);
    p.Add("北京市海淀区", 38, 42, 80, 45);
    p.Add("开户行及账号:", 20, 47.5f, 36, 50.5f);
    p.Add("工商银行", 38, 47.5f, 80, 50.5f);
    p.Add("名称:", 20, 104, 36, 107);
    p.Add("某某销售有限公司", 38, 104, 80, 107);
    if (sellerTaxLine) {
      p.Add("纳税人识别号:", 20, 110, 36, 113);
      p.Add("91310000MA1234567Y", 40, 110, 90, 113);
    }
    p.Add("地址、电话:", 20, 115, 36, 118);
    p.Add("上海市浦东新区", 38, 115, 80, 118);
    p.Add("开户行及账号:", 20, 120, 36, 123);
    p.Add("建设银行", 38, 120, 80, 123);
    return p;
  }
  G_InvoiceInfoData Read(G_InvoiceInfoData r = G_InvoiceInfoData()) { return ReadFrom(doc, r); }
  G_InvoiceInfoData ReadFrom(FakeDocument& d, G_InvoiceInfoData r = G_InvoiceInfoData()) {
    TextItemList unused;
    invoice.GetBasicEmbedFontsInvoiceData(d.Page(0).TextPage(), unused, &r);
    return r;
  }
};

TEST_F(EmbedFontsTest, FieldsFromFixedWindows) {
  AddPage("收款人\xC2\xA4张三", "复核\xC2\xA4李四", "开票人\xC2\xA4王五");
  G_InvoiceInfoData r;
  r.InvoiceTitle = "标题";
  r.InvoiceSIA1 = "标记";
  r = Read(r);
  EXPECT_EQ(Str(r.MachineNo), "499098530361");
  EXPECT_EQ(Str(r.InvoiceCode), "011002000111");
  EXPECT_EQ(Str(r.InvoiceNo), "12345678");
  EXPECT_EQ(Str(r.IssueDate), "2021年05月20日");
  EXPECT_EQ(Str(r.InvoiceCheckCode), "1234567890");
  EXPECT_EQ(Str(r.TaxControlCode), "03*4<0+2/1>9-85<7>3*+-/0219");
  EXPECT_EQ(Str(r.Note), "备注文字");
  EXPECT_EQ(Str(r.Payee), "张三");
  EXPECT_EQ(Str(r.Checker), "李四");
  EXPECT_EQ(Str(r.InvoiceClerk), "王五");
  EXPECT_DOUBLE_EQ(r.TaxInclusiveTotalAmount, 1234.5);  // thousands separator read whole
  EXPECT_EQ(Str(r.Seller.SellerName), "某某销售有限公司");
  EXPECT_EQ(Str(r.Seller.SellerTaxID), "91310000MA1234567Y");
  EXPECT_EQ(Str(r.Seller.SellerAddrTel), "上海市浦东新区");
  EXPECT_EQ(Str(r.Seller.SellerFinancialAccount), "建设银行");
  EXPECT_EQ(Str(r.Buyer.BuyerName), "某某科技有限公司");
  EXPECT_EQ(Str(r.Buyer.BuyerTaxID), "91110000123456789X");
  EXPECT_EQ(Str(r.Buyer.BuyerAddrTel), "北京市海淀区");
  EXPECT_EQ(Str(r.Buyer.BuyerFinancialAccount), "工商银行");
  // Untouched here.
  EXPECT_EQ(Str(r.InvoiceTitle), "标题");
  EXPECT_EQ(Str(r.InvoiceSIA1), "标记");
  EXPECT_EQ(r.GoodsInfos.GetSize(), 0);
  EXPECT_EQ(doc.Page(0).TextPage()->liveObjects, 0);
}

TEST_F(EmbedFontsTest, FieldsReplaceWhatTheRecordHeldExceptWhereNoDigitIsFound) {
  FakePageData& p = AddPage("收款人\xC2\xA4张三", "", "");
  PieceNamed(p, "机器编号:499098530361").text = "机器编号:";
  PieceNamed(p, "¥1,234.50").text = "¥";
  PieceNamed(p, "备注文字").text = " ";
  G_InvoiceInfoData r;
  r.MachineNo = "旧编号";
  r.InvoiceCode = "旧代码";
  r.Note = "旧备注";
  r.TaxInclusiveTotalAmount = 9.0;
  r = Read(r);
  EXPECT_EQ(Str(r.MachineNo), "旧编号");          // digits: no digit, untouched
  EXPECT_EQ(Str(r.InvoiceCode), "011002000111");  // digits: replaced
  EXPECT_EQ(Str(r.Note), "");                     // whole: replaced, even by nothing
  EXPECT_DOUBLE_EQ(r.TaxInclusiveTotalAmount, 9.0);
}

TEST_F(EmbedFontsTest, SeparatorPairsCarryFromFieldToField) {
  struct Case {
    const char* name;
    const char* payee;
    const char* checker;
    const char* clerk;
    const char* expectedPayee;
    const char* expectedChecker;
    const char* expectedClerk;
  };
  const Case cases[] = {
      {"currency sign everywhere", "收款人\xC2\xA4张三", "复核\xC2\xA4李四", "开票人\xC2\xA4王五", "张三", "李四",
       "王五"},
      // Payee without the sign: its fallback 1E 10 is carried to the checker, whose own
      // fallback is 46 10; that one goes on to the clerk, whose fallback is 1E 10 again.
      {"fallback pairs", "收款人\x1E\x10张三", "复核F\x10李四", "开票人\x1E\x10王五", "张三", "李四", "王五"},
      // The carried pair wins over the field's own fallback.
      {"carried currency sign first", "收款人\xC2\xA4张三", "复核F\x10李\xC2\xA4四", "开票人\xC2\xA4王五", "张三", "四",
       "王五"},
      {"carried 1E 10 first", "收款人\x1E\x10张三", "复核F\x10李\x1E\x10四", "开票人\x1E\x10王五", "张三", "四",
       "王五"},
      // No pair at all: the whole text.
      {"no pair", "收款人张三", "复核李四", "开票人王五", "收款人张三", "复核李四", "开票人王五"},
      // A pair ending the text does not count; the fallback is tried.
      {"sign at the end", "张三\x1E\x10收款人\xC2\xA4", "复核", "开票人", "收款人\xC2\xA4", "复核", "开票人"},
  };
  for (const Case& c : cases) {
    FakeDocument local;
    AddPageTo(local, c.payee, c.checker, c.clerk);
    G_InvoiceInfoData r = ReadFrom(local);
    EXPECT_EQ(Str(r.Payee), c.expectedPayee) << c.name;
    EXPECT_EQ(Str(r.Checker), c.expectedChecker) << c.name;
    EXPECT_EQ(Str(r.InvoiceClerk), c.expectedClerk) << c.name;
  }
}

TEST_F(EmbedFontsTest, ProbeFindsWhereTheSellerTaxNumberStarts) {
  FakePageData& p = doc.AddPage();
  // Label glyphs of 16/7 mm from x 20: the last centre is at 34.86; the value starts at 40.
  p.Add("纳税人识别号:", 20, 110, 36, 113);
  p.Add("91310000MA1234567Y", 40, 110, 90, 113);
  float x = invoice.GetEmbedFontsValueLeft(TextPageOf(0));
  // The first step past 34.86: 30.23 + 24 * 0.2, summed in single precision.
  float expected = 30.23f;
  for (int i = 0; i < 24; ++i) expected = expected + 0.2f;
  EXPECT_FLOAT_EQ(x, expected);
  EXPECT_GT(x, 34.86f);
  EXPECT_LT(x, 35.1f);
  EXPECT_EQ(doc.Page(0).TextPage()->regionReads, 25);
}

TEST_F(EmbedFontsTest, ProbeCases) {
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    float expected;
    int reads;
  };
  const Case cases[] = {
      {"digit at the first window", {{"91310000MA1234567Y", CCA_GRect(31, 110, 90, 113), 3}}, 30.23f, 1},
      {"empty window", {}, -1.0f, 1},
      {"never a digit", {{"ABCDEFGHIJ", CCA_GRect(20, 110, 120, 113), 3}}, -1.0f, 0},
      {"label only: empty once it is passed", {{"纳税人识别号:", CCA_GRect(20, 110, 36, 113), 3}}, -1.0f, 25},
  };
  for (const Case& c : cases) {
    FakeDocument local;
    FakePageData& p = local.AddPage();
    p.pieces = c.pieces;
    EXPECT_FLOAT_EQ(invoice.GetEmbedFontsValueLeft(p.TextPage()), c.expected) << c.name;
    int reads = c.reads;
    if (reads == 0) {
      // Every window from 30.23 up to 46.0 in steps of 0.2, summed in single precision.
      reads = 1;
      for (float x = 30.23f + 0.2f; x <= 46.0f; x = x + 0.2f) ++reads;
    }
    EXPECT_EQ(p.TextPage()->regionReads, reads) << c.name;
  }
}

TEST_F(EmbedFontsTest, FailedProbeReadsThePartyWindowsFromMinusOne) {
  AddPage("收款人\xC2\xA4张三", "", "", false);
  G_InvoiceInfoData r = Read();
  EXPECT_TRUE(r.Seller.SellerTaxID.IsEmpty());
  EXPECT_EQ(Str(r.Seller.SellerName), "名称：某某销售有限公司");
  EXPECT_EQ(Str(r.Buyer.BuyerTaxID), "纳税人识别号：91110000123456789X");
}

}  // namespace
}  // namespace textpage_test
