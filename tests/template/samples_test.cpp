// The shipped template index on the real samples, through the plugin as the host loads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/tq_host.h"
#include "tests/support/samples.h"

namespace {

using billtally_test::Sample;

// Gives the tests a std::string, so that EXPECT_EQ against a literal compares contents and a
// failure prints readable text.
std::string Str(const CCA_String& s) { return s.str(); }

// One host with its plugins serves the whole suite, while each Extract call makes and releases a
// context of its own. The tests therefore share the loaded plugin but not an open document.
class SamplesTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. A load error is reported as a failure here but
  // does not stop the tests; the count kept in loaded is checked again by each Extract call.
  static void SetUpTestSuite() {
    host = new TQHost;
    std::vector<std::string> errors;
    loaded = host->LoadPlugins(std::string(), &errors);
    for (const std::string& e : errors) ADD_FAILURE() << e;
  }
  static void TearDownTestSuite() {
    // The plugins are unloaded while the host still exists, so this has to come before the delete.
    host->UnloadPlugins();
    delete host;
    host = nullptr;
  }
  // GetInvoiceData of the whole document; fails the test when the sample cannot be opened.
  TQSharedPtr<TQJson> Extract(const std::string& name, TQDocType type = TQ_DOC_OFD) {
    // EXPECT is used instead of ASSERT because gtest's fatal assertions need a function returning
    // void. A failure therefore goes on to a null return, and callers must check the result before
    // using it.
    EXPECT_EQ(loaded, 1);
    ITQApiInvoice_Dev* invoice = host->GetInvoiceInterface(type);
    EXPECT_NE(invoice, nullptr);
    if (!invoice || !host->GetDocumentManager()) return nullptr;
    // From here on there is no early return, so the context is released at the end even when the
    // document does not open.
    ITQApiContext* ctx = host->CreateContext(0);
    std::string path = Sample(name);
    IG_Document* doc =
        host->GetDocumentManager()->OpenDocument(ctx, CCA_StringConverter::utf8_to_unicode(path.c_str()), nullptr);
    EXPECT_NE(doc, nullptr) << path;
    TQSharedPtr<TQJson> result;
    if (doc) {
      // The document is not passed on: the invoice interface is given only the context it was
      // opened in. That is why the reading has to happen before CloseDocument. The JSON is used by
      // the tests after both document and context are gone.
      result = invoice->GetInvoiceData(ctx, TQSharedPtr<TQJson>());
      host->GetDocumentManager()->CloseDocument(ctx);
    }
    host->ReleaseContext(&ctx);
    return result;
  }
  // Static because SetUpTestSuite is static and gtest builds a new fixture object for each test.
  static TQHost* host;
  static int loaded;
};
TQHost* SamplesTest::host = nullptr;
int SamplesTest::loaded = 0;

TEST_F(SamplesTest, FullyDigitalInvoiceIsReadThroughTheConventionalTemplate) {
  TQSharedPtr<TQJson> result = Extract("digital-special-1p.ofd");
  ASSERT_TRUE(result);
  TQSharedPtr<TQJson> invoices = result->GetArray("Invoices");
  ASSERT_TRUE(invoices && invoices->IsArray());
  // Fatal, since the next line takes item 0. The whole result is printed on failure to show what
  // was read instead.
  ASSERT_EQ(invoices->GetArraySize(), 1) << Str(TQJsonFactory::BuildJsonString(result));
  TQSharedPtr<TQJson> inv = invoices->GetArrayItem(0);
  SCOPED_TRACE(Str(TQJsonFactory::BuildJsonString(inv)));
  EXPECT_EQ(Str(inv->GetString("InvoiceMainType", "")), "Conventional");
  // Page numbers in the range count from zero, so a one-page document gives "0".
  EXPECT_EQ(Str(inv->GetString("PageRange", "")), "0");
  EXPECT_EQ(Str(inv->GetString("InvoiceNo", "")), "24112000000048542163");
  EXPECT_EQ(Str(inv->GetString("IssueDate", "")), "2024年05月28日");
  TQSharedPtr<TQJson> buyer = inv->GetMember("Buyer"), seller = inv->GetMember("Seller");
  ASSERT_TRUE(buyer && seller);
  EXPECT_EQ(Str(buyer->GetString("BuyerName", "")), "海南麒麟云服科技有限公司");
  EXPECT_EQ(Str(buyer->GetString("BuyerTaxID", "")), "91460300MAA92DJN95");
  EXPECT_EQ(Str(seller->GetString("SellerName", "")), "北京互联三六五科技有限公司");
  EXPECT_EQ(Str(seller->GetString("SellerTaxID", "")), "91110108690017781B");
  // The three totals agree with each other: 4197.17 + 251.83 = 4449.00. The tolerance of 1e-9 only
  // absorbs floating-point error; a value one cent off fails.
  EXPECT_NEAR(inv->GetFloat("TaxExclusiveTotalAmount", -1), 4197.17, 1e-9);
  EXPECT_NEAR(inv->GetFloat("TaxTotalAmount", -1), 251.83, 1e-9);
  EXPECT_NEAR(inv->GetFloat("TaxInclusiveTotalAmount", -1), 4449.00, 1e-9);
  EXPECT_EQ(Str(inv->GetString("TaxInclusiveTotalAmountInChinese", "")), "肆仟肆佰肆拾玖圆整");
  EXPECT_EQ(Str(inv->GetString("InvoiceClerk", "")), "于俪");
  // Only a part of the note is looked for, so other text around it does not matter.
  EXPECT_NE(Str(inv->GetString("Note", "")).find("收款人:李蓉蓉;"), std::string::npos);
  TQSharedPtr<TQJson> goods = inv->GetArray("GoodsInfos");
  ASSERT_TRUE(goods && goods->IsArray());
  ASSERT_EQ(goods->GetArraySize(), 1);
  TQSharedPtr<TQJson> line = goods->GetArrayItem(0);
  EXPECT_EQ(Str(line->GetString("Item", "")), "*信息技术服务*技术服务费");
  EXPECT_NEAR(line->GetFloat("Amount", -1), 4197.17, 1e-9);
  EXPECT_EQ(Str(line->GetString("TaxScheme", "")), "6%");
  EXPECT_NEAR(line->GetFloat("TaxAmount", -1), 251.83, 1e-9);
  EXPECT_NEAR(line->GetFloat("Quantity", -1), 1, 1e-9);
  // Compared as text, so that all printed decimals must survive; the amount above is the same
  // figure rounded to 4197.17.
  EXPECT_EQ(Str(line->GetString("Price", "")), "4197.16981132075");
  // The fallback "?" differs from the expected empty text, so a missing member fails: the column
  // must be written even when nothing is printed in it.
  EXPECT_EQ(Str(line->GetString("Specification", "?")), "");
}

TEST_F(SamplesTest, StandardInvoicesStayWithThePageTextEngine) {
  struct Case {
    const char* file;
    const char* pageRange;
  };
  // The five-page sample must come out as a single invoice covering pages 0 to 4, not as one
  // invoice per page.
  for (const Case& c : {Case{"standard-1p.ofd", "0"}, Case{"standard-goodslist-5p.ofd", "0,1,2,3,4"},
                        Case{"standard-text-only.ofd", "0"}}) {
    // Names the sample in failure messages. A failed ASSERT leaves the whole test, so the samples
    // after it are then not run.
    SCOPED_TRACE(c.file);
    TQSharedPtr<TQJson> result = Extract(c.file);
    ASSERT_TRUE(result);
    TQSharedPtr<TQJson> invoices = result->GetArray("Invoices");
    ASSERT_TRUE(invoices);
    ASSERT_EQ(invoices->GetArraySize(), 1) << Str(TQJsonFactory::BuildJsonString(result));
    EXPECT_EQ(Str(invoices->GetArrayItem(0)->GetString("InvoiceMainType", "")), "Standard");
    EXPECT_EQ(Str(invoices->GetArrayItem(0)->GetString("PageRange", "")), c.pageRange);
  }
}

TEST_F(SamplesTest, NonInvoicesGiveNoInvoices) {
  for (const char* file : {"not-invoice-bank-receipt.ofd", "not-invoice-attachment.ofd"}) {
    SCOPED_TRACE(file);
    TQSharedPtr<TQJson> result = Extract(file);
    ASSERT_TRUE(result);
    // The exact text is compared: the array must be there and empty, with no other member beside
    // it.
    EXPECT_EQ(Str(TQJsonFactory::BuildJsonString(result)), "{\"Invoices\":[]}");
  }
}

}  // namespace

namespace {

// A city's own layout: the standard form stretched across a 241 mm page, without a machine
// number. It is read at the form's width, every field where the form has it.
TEST_F(SamplesTest, RegionalLayoutStretchedAcrossAWiderPageIsAStandardInvoice) {
  // The path climbs out of the sample folder to a PDF, and the document type selects the invoice
  // interface used for it.
  TQSharedPtr<TQJson> result = Extract("../pdf/standard-1p-regional-layout.pdf", TQ_DOC_OTHER);
  ASSERT_TRUE(result);
  TQSharedPtr<TQJson> invoices = result->GetArray("Invoices");
  ASSERT_TRUE(invoices && invoices->GetArraySize() == 1) << TQJsonHelper::ToString(result).str();
  TQSharedPtr<TQJson> inv = invoices->GetArrayItem(0);
  EXPECT_EQ(Str(inv->GetString("InvoiceMainType", "")), "Standard");
  EXPECT_EQ(Str(inv->GetString("PageRange", "")), "0");
  EXPECT_EQ(Str(inv->GetString("InvoiceCode", "")), "144032409110");
  EXPECT_EQ(Str(inv->GetString("InvoiceNo", "")), "02730522");
  EXPECT_EQ(Str(inv->GetString("IssueDate", "")), "2024年01月17日");
  // With an empty fallback this holds whether the member is absent or empty; it fails only if some
  // text is read as the number.
  EXPECT_EQ(Str(inv->GetString("MachineNo", "")), "");
  // Its signatory labels are printed a character per object ("收", "款", "人", "：").
  EXPECT_EQ(Str(inv->GetString("Payee", "")), "方晓璐");
  EXPECT_EQ(Str(inv->GetString("Checker", "")), "刘玉文");
  EXPECT_EQ(Str(inv->GetString("InvoiceClerk", "")), "钟晶");
  // Half a cent of tolerance still tells neighbouring cent values apart. The totals fit together:
  // 36.12 + 1.08 = 37.20.
  EXPECT_NEAR(inv->GetFloat("TaxInclusiveTotalAmount", 0), 37.20, 0.005);
  EXPECT_NEAR(inv->GetFloat("TaxExclusiveTotalAmount", 0), 36.12, 0.005);
  EXPECT_NEAR(inv->GetFloat("TaxTotalAmount", 0), 1.08, 0.005);
  TQSharedPtr<TQJson> buyer = inv->GetMember("Buyer");
  TQSharedPtr<TQJson> seller = inv->GetMember("Seller");
  ASSERT_TRUE(buyer && seller);
  EXPECT_EQ(Str(buyer->GetString("BuyerName", "")), "中铁文化旅游投资集团有限公司");
  EXPECT_EQ(Str(buyer->GetString("BuyerTaxID", "")), "91520000MA6DKWDM90");
  EXPECT_EQ(Str(seller->GetString("SellerName", "")), "深圳市中交出行科技有限公司");
  EXPECT_EQ(Str(seller->GetString("SellerTaxID", "")), "91440300MA5DBYX94A");
  TQSharedPtr<TQJson> goods = inv->GetArray("GoodsInfos");
  // The null check comes first, so the size is not asked of a missing array.
  ASSERT_TRUE(goods && goods->GetArraySize() == 1);
  EXPECT_EQ(Str(goods->GetArrayItem(0)->GetString("Item", "")), "*运输服务*客运服务费");
  EXPECT_NEAR(goods->GetArrayItem(0)->GetFloat("Amount", 0), 36.12, 0.005);
  EXPECT_EQ(Str(goods->GetArrayItem(0)->GetString("Price", "")), "36.12");  // "金" and "额" printed apart
  EXPECT_EQ(Str(goods->GetArrayItem(0)->GetString("TaxScheme", "")), "3%");
}

// The passenger invoice's goods line: its layout prints 单价 before 数量 and no 单位 column;
// each value is read under the header the page prints.
TEST_F(SamplesTest, PassengerGoodsLineColumnsFollowThePrintedHeaders) {
  TQSharedPtr<TQJson> result = Extract("digital-passenger-2p.ofd");
  ASSERT_TRUE(result);
  TQSharedPtr<TQJson> invoices = result->GetArray("Invoices");
  ASSERT_TRUE(invoices && invoices->GetArraySize() == 1);
  TQSharedPtr<TQJson> goods = invoices->GetArrayItem(0)->GetArray("GoodsInfos");
  ASSERT_TRUE(goods && goods->GetArraySize() == 1);
  TQSharedPtr<TQJson> line = goods->GetArrayItem(0);
  EXPECT_EQ(Str(line->GetString("Item", "")), "*运输服务*客运服务费");
  EXPECT_EQ(Str(line->GetString("MeasurementDimension", "?")), "");
  // Quantity and price together catch swapped columns: read in the template's order, 47.8446601942
  // would land in the quantity and 1.0 in the price.
  EXPECT_DOUBLE_EQ(line->GetFloat("Quantity", -1), 1.0);
  EXPECT_EQ(Str(line->GetString("Price", "")), "47.8446601942");
  EXPECT_NEAR(line->GetFloat("Amount", -1), 47.84, 0.005);
  EXPECT_EQ(Str(line->GetString("TaxScheme", "")), "3%");
  EXPECT_NEAR(line->GetFloat("TaxAmount", -1), 1.44, 0.005);
}

}  // namespace
