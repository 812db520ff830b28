// PDF documents through the real host and the loaded plugin: every PDF sample read with the
// interface registered for document type 3 against the truth of its QR payload, non-invoices,
// the goods-list invoice, metadata, bad files, the converter GetConverter(3, 2) and merging.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/integration/integration_support.h"
#include "tests/pdf/pdf_fixture.h"

namespace integration {
namespace {

std::string PdfPath(const std::string& name) { return Sample("../pdf/" + name); }

ITQApiInvoice_Dev* PdfInvoice() { return PluginHost::Host()->GetInvoiceInterface(TQ_DOC_OTHER); }

std::string DigitsOf(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

TQSharedPtr<TQJson> Extract(ITQApiContext* ctx) {
  TQSharedPtr<TQJson> result = PdfInvoice()->GetInvoiceData(ctx, nullptr);
  EXPECT_TRUE(result && result->IsObject());
  return result;
}

std::vector<TQSharedPtr<TQJson>> Invoices(const TQSharedPtr<TQJson>& result) {
  std::vector<TQSharedPtr<TQJson>> out;
  TQSharedPtr<TQJson> list = result ? result->GetArray("Invoices") : nullptr;
  for (int i = 0; list && i < list->GetArraySize(); ++i) out.push_back(list->GetArrayItem(i));
  return out;
}

// The QR payload of each invoice sample (samples/README.md): code, number, amount (without tax
// for coded invoices, with tax for fully digital ones), date, check code.
struct Truth {
  const char* file;
  const char* code;
  const char* number;
  double amount;
  bool amountWithTax;
  const char* date;
  const char* checkCode;
  const char* pageRange;
};

const Truth kTruths[] = {
    {"standard-1p.pdf", "011002300211", "68831838", 207.97, false, "20230228", "59087835910439855111", "0"},
    {"standard-goodslist-2p.pdf", "051002200211", "45396125", 472.49, false, "20230404", "85657359542658081818", "0,1"},
    {"standard-1p-resaved.pdf", "044031800111", "41057150", 256.31, false, "20180903", "62156292123512234082", "0"},
    {"standard-1p-embedded-fonts.pdf", "052001900211", "33838314", 1233.96, false, "20220218", "85664897010029308315",
     "0"},
    {"standard-1p-labels-without-unicode.pdf", "051002100211", "04868863", 506, false, "20220825",
     "16038825060515428820", "0"},
    {"digital-special-1p.pdf", "", "24112000000019562163", 585.00, true, "20240407", "", "0"},
    {"digital-ordinary-1p.pdf", "", "26427000000144470353", 267.19, true, "20260108", "", "0"},
};

TEST(PdfHost, TheInterfaceOfDocumentTypeThreeIsRegistered) {
  ASSERT_NE(PdfInvoice(), nullptr);
  EXPECT_NE(PdfInvoice(), Invoice());
}

TEST(PdfHost, EverySampleAgainstItsQrPayload) {
  for (const Truth& t : kTruths) {
    SCOPED_TRACE(t.file);
    OpenDocument d(PdfPath(t.file));
    ASSERT_TRUE(d) << d.host_ctx()->LastErrorMessage();
    EXPECT_EQ(d.doc()->GetDocType(), TQ_DOC_OTHER);
    EXPECT_TRUE(PdfInvoice()->IsInvoice(d.ctx()));
    auto invoices = Invoices(Extract(d.ctx()));
    ASSERT_EQ(invoices.size(), 1u);
    const auto& inv = invoices[0];
    EXPECT_EQ(Str(inv->GetString("InvoiceCode", "")), t.code);
    EXPECT_EQ(Str(inv->GetString("InvoiceNo", "")), t.number);
    EXPECT_EQ(DigitsOf(Str(inv->GetString("IssueDate", ""))), t.date);
    const char* amountKey = t.amountWithTax ? "TaxInclusiveTotalAmount" : "TaxExclusiveTotalAmount";
    EXPECT_NEAR(inv->GetFloat(amountKey, -1), t.amount, 0.005);
    if (*t.checkCode) {
      EXPECT_EQ(Str(inv->GetString("InvoiceCheckCode", "")), t.checkCode);
    }
    EXPECT_EQ(Str(inv->GetString("PageRange", "")), t.pageRange);
  }
}

// Printed again through a print-to-PDF: its code and number are the truth given for it.
TEST(PdfHost, ReprintedInvoice) {
  OpenDocument d(PdfPath("standard-1p-reprinted.pdf"));
  ASSERT_TRUE(d);
  auto invoices = Invoices(Extract(d.ctx()));
  ASSERT_EQ(invoices.size(), 1u);
  EXPECT_EQ(Str(invoices[0]->GetString("InvoiceCode", "")), "051002000711");
  EXPECT_EQ(Str(invoices[0]->GetString("InvoiceNo", "")), "21895665");
}

TEST(PdfHost, GoodsListInvoiceIsOneInvoiceWithItsListLines) {
  OpenDocument d(PdfPath("standard-goodslist-2p.pdf"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d.doc()->GetPageCount(), 2);
  auto invoices = Invoices(Extract(d.ctx()));
  ASSERT_EQ(invoices.size(), 1u);
  TQSharedPtr<TQJson> goods = invoices[0]->GetMember("GoodsInfos");
  ASSERT_TRUE(goods);
  EXPECT_GE(goods->GetArraySize(), 2);
  // The invoice page's line says "see the list"; the list page's lines (page kind 2) add up to
  // the invoice's amount and tax.
  double amount = 0, tax = 0;
  int listLines = 0;
  for (int i = 0; i < goods->GetArraySize(); ++i) {
    TQSharedPtr<TQJson> line = goods->GetArrayItem(i);
    if (Str(line->GetString("ExtraJson", "")) != "{\"Type\":2}") continue;
    ++listLines;
    // Each row's amount and tax rate are drawn by one operation with a gap between them: the
    // rate cell holds the rate alone.
    EXPECT_EQ(Str(line->GetString("TaxScheme", "")), "13%") << i;
    amount += line->GetFloat("Amount", 0);
    tax += line->GetFloat("TaxAmount", 0);
  }
  EXPECT_EQ(listLines, 8) << Json(goods);
  EXPECT_NEAR(amount, 472.49, 0.005);
  EXPECT_NEAR(tax, 61.42, 0.005);
}

TEST(PdfHost, NotInvoicesAreRejected) {
  OpenDocument d(PdfPath("not-invoice-trip-list.pdf"));
  ASSERT_TRUE(d);
  EXPECT_FALSE(PdfInvoice()->IsInvoice(d.ctx()));
  EXPECT_TRUE(Invoices(Extract(d.ctx())).empty());
}

// The regional layout (241 x 140 mm) and the tall page (210 x 184 mm) are read by the host as
// every other page: the printed values are where the page has them. (Which fields the plugin's
// classifier and templates take from them is the plugin's matter.)
TEST(PdfHost, RegionalLayoutAndTallPageTextIsRead) {
  {
    OpenDocument d(PdfPath("standard-1p-regional-layout.pdf"));
    ASSERT_TRUE(d);
    IG_PageManager page(d.doc(), 0);
    ASSERT_TRUE(page);
    EXPECT_NEAR(page->GetPageWidth(), 241.0, 0.1);
    IG_TextPage* text = page->GetTextPage(nullptr);
    ASSERT_TRUE(text && text->LoadText());
    TQSearchOption option;
    option.skipChars = CCA_WString(u" ");
    std::unique_ptr<IG_Search> search(d.doc()->CreateSearch(option, nullptr));
    ASSERT_EQ(search->Search(CCA_WString(u"发票代码"), 0, 0, 0), 1);
    CCA_GRect label = search->GetResults()[0].rects[0];
    // The value right of the label and its colon, on the label's line.
    CCA_GRect value(label.right + 2.5f, label.top - 1, label.right + 40, label.bottom + 1);
    EXPECT_EQ(Str(d.doc()->GetTextByRect(value, 0)), "144032409110");
    ASSERT_EQ(search->Search(CCA_WString(u"发票号码"), 0, 0, 0), 1);
    label = search->GetResults()[0].rects[0];
    value = CCA_GRect(label.right + 2.5f, label.top - 1, label.right + 40, label.bottom + 1);
    EXPECT_EQ(Str(d.doc()->GetTextByRect(value, 0)), "02730522");
  }
  {
    OpenDocument d(PdfPath("digital-ordinary-1p-tall-page.pdf"));
    ASSERT_TRUE(d);
    IG_PageManager page(d.doc(), 0);
    EXPECT_NEAR(page->GetPageHeight(), 184.0, 0.1);
    auto invoices = Invoices(Extract(d.ctx()));
    ASSERT_EQ(invoices.size(), 1u);
    EXPECT_EQ(Str(invoices[0]->GetString("InvoiceNo", "")), "25317000002856389003");
    EXPECT_EQ(DigitsOf(Str(invoices[0]->GetString("IssueDate", ""))), "20251108");
    EXPECT_NEAR(invoices[0]->GetFloat("TaxInclusiveTotalAmount", -1), 17.14, 0.005);
    // The total with tax is printed 40 mm lower than on the 140 mm page.
    TQSearchOption option;
    option.skipChars = CCA_WString(u" ");
    std::unique_ptr<IG_Search> search(d.doc()->CreateSearch(option, nullptr));
    ASSERT_GE(search->Search(CCA_WString(u"¥17.14"), 0, 0, 0), 1);
    EXPECT_GT(search->GetResults()[0].rects[0].top, 100);
  }
}

// Where the labels are unreadable, the invoice XML of the XMP is the record of the metadata.
TEST(PdfHost, MetadataOfTheXmpInvoice) {
  OpenDocument d(PdfPath("standard-1p-labels-without-unicode.pdf"));
  ASSERT_TRUE(d);
  G_InvoiceInfoData record;
  ASSERT_TRUE(PdfInvoice()->GetInvoiceMetaData(d.ctx(), &record));
  EXPECT_EQ(Str(record.InvoiceCode), "051002100211");
  EXPECT_EQ(Str(record.InvoiceNo), "04868863");
  EXPECT_EQ(Str(record.MachineNo), "539909883692");
  EXPECT_EQ(Str(record.Buyer.BuyerName), "中铁文化旅游投资集团有限公司");
  EXPECT_EQ(Str(record.Seller.SellerTaxID), "92510124MA6794X98P");
  EXPECT_NEAR(record.TaxInclusiveTotalAmount, 506.0, 1e-9);
}

// The issuer's invoice XML in the XMP is the invoice where the page cannot be read by its
// labels: extract and GetInvoiceInfo take its fields (the page's machine number ran on into the
// buyer's name), and the page gives the goods lines the metadata does not name.
TEST(PdfHost, TheXmpInvoiceIsTheRecordWhereTheLabelsAreUnreadable) {
  OpenDocument d(PdfPath("standard-1p-labels-without-unicode.pdf"));
  ASSERT_TRUE(d);
  auto invoices = Invoices(Extract(d.ctx()));
  ASSERT_EQ(invoices.size(), 1u);
  const auto& inv = invoices[0];
  G_InvoiceInfoData record;
  ASSERT_TRUE(PdfInvoice()->GetInvoiceInfo(d.ctx(), &record));
  EXPECT_EQ(Str(record.MachineNo), "539909883692");
  EXPECT_EQ(Str(inv->GetString("MachineNo", "")), "539909883692");
  EXPECT_EQ(Str(inv->GetString("TypeCode", "")), "0");
  EXPECT_EQ(Str(inv->GetString("GraphCode", "")),
            "01,10,051002100211,04868863,506,20220825,16038825060515428820,D67A,");
  EXPECT_EQ(Str(inv->GetString("_namespace", "")), "http://www.edrm.org.cn/schema/e-invoice/2019");
  EXPECT_NEAR(inv->GetFloat("TaxInclusiveTotalAmount", -1), 506.0, 0.005);
  EXPECT_EQ(Str(inv->GetString("PageRange", "")), "0");
  TQSharedPtr<TQJson> goods = inv->GetMember("GoodsInfos");
  ASSERT_TRUE(goods);
  ASSERT_EQ(goods->GetArraySize(), 1) << Json(goods);
  EXPECT_EQ(Str(goods->GetArrayItem(0)->GetString("Item", "")), "*住宿服务*住宿费");
  EXPECT_NEAR(goods->GetArrayItem(0)->GetFloat("Amount", -1), 506.0, 0.005);
  ASSERT_EQ(record.GoodsInfos.GetSize(), 1);
  EXPECT_EQ(Str(record.GoodsInfos[0].Item), "*住宿服务*住宿费");
}

// standard-1p.pdf (labels readable) given an XMP invoice of its own code, number and date but
// another machine number, by an incremental update: the metadata shows the XMP's value, the
// invoice read keeps the page's.
std::string WithXmpInvoice(const std::string& pdf, const std::string& machineNo) {
  auto after = [&](const std::string& key, std::size_t from) {
    std::size_t at = pdf.find(key, from);
    return at == std::string::npos ? std::string() : pdf.substr(at + key.size(), 24);
  };
  const std::size_t trailer = pdf.rfind("trailer");
  const std::size_t startxref = pdf.rfind("startxref");
  if (trailer == std::string::npos || startxref == std::string::npos) return "";
  const int root = std::atoi(after("/Root ", trailer).c_str());
  const int size = std::atoi(after("/Size ", trailer).c_str());
  const long prev = std::atol(pdf.substr(startxref + 9, 24).c_str());
  if (root <= 0 || size <= 0 || prev <= 0) return "";
  // The page tree the catalog refers to ("12 0 R").
  std::string pages = after("/Pages ", pdf.find(std::to_string(root) + " 0 obj"));
  pages = pages.substr(0, pages.find('R') + 1);
  if (pages.size() < 5) return "";
  const std::string xmp =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><eInvoice xmlns:fp=\"http://www.edrm.org.cn/schema/e-invoice/2019\" "
      "Version=\"1.0\"><fp:InvoiceCode>011002300211</fp:InvoiceCode><fp:InvoiceNo>68831838</fp:InvoiceNo>"
      "<fp:IssueDate>2023年02月28日</fp:IssueDate><fp:MachineNo>" +
      machineNo + "</fp:MachineNo></eInvoice>";
  std::string out = pdf + "\n";
  char line[64];
  const std::size_t catalogAt = out.size();
  out += std::to_string(root) + " 0 obj\n<< /Type /Catalog /Pages " + pages + " /Metadata " + std::to_string(size) +
         " 0 R >>\nendobj\n";
  const std::size_t metaAt = out.size();
  out += std::to_string(size) + " 0 obj\n<< /Type /Metadata /Subtype /XML /Length " + std::to_string(xmp.size()) +
         " >>\nstream\n" + xmp + "\nendstream\nendobj\n";
  const std::size_t xref = out.size();
  out += "xref\n" + std::to_string(root) + " 1\n";
  std::snprintf(line, sizeof line, "%010zu 00000 n \n", catalogAt);
  out += line;
  out += std::to_string(size) + " 1\n";
  std::snprintf(line, sizeof line, "%010zu 00000 n \n", metaAt);
  out += line;
  out += "trailer\n<< /Size " + std::to_string(size + 1) + " /Root " + std::to_string(root) + " 0 R /Prev " +
         std::to_string(prev) + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

TEST(PdfHost, TheXmpInvoiceDoesNotReplaceReadableLabels) {
  std::ifstream in(PdfPath("standard-1p.pdf"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string updated = WithXmpInvoice(bytes, "999999999999");
  ASSERT_FALSE(updated.empty());
  TempDir dir;
  const std::string path = dir.File("with-xmp.pdf");
  std::ofstream(path, std::ios::binary) << updated;
  OpenDocument d(path);
  ASSERT_TRUE(d) << d.host_ctx()->LastErrorMessage();
  G_InvoiceInfoData meta;
  ASSERT_TRUE(PdfInvoice()->GetInvoiceMetaData(d.ctx(), &meta));
  EXPECT_EQ(Str(meta.MachineNo), "999999999999");
  G_InvoiceInfoData record;
  ASSERT_TRUE(PdfInvoice()->GetInvoiceInfo(d.ctx(), &record));
  EXPECT_EQ(Str(record.InvoiceNo), "68831838");
  EXPECT_EQ(Str(record.MachineNo), "661008404825");
  auto invoices = Invoices(Extract(d.ctx()));
  ASSERT_EQ(invoices.size(), 1u);
  EXPECT_EQ(Str(invoices[0]->GetString("MachineNo", "")), "661008404825");
}

class PdfFiles : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_.File(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  TempDir dir_;
};

TEST_F(PdfFiles, BadFilesGetClearErrors) {
  using pdf_test::FixtureOptions;
  using pdf_test::FixturePage;
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;  // a part of the error message
  } cases[] = {
      {"scanned.pdf", pdf_test::MakePdf({FixturePage{"q 100 0 0 100 0 0 cm 0 g 0 0 1 1 re f Q\n"}}),
       "no text on the page: a scanned invoice"},
      {"locked.pdf",
       pdf_test::MakePdf({FixturePage{pdf_test::TextAt(9, 9, 9, "x")}}, FixtureOptions{false, true, "", ""}),
       "encrypted"},
      {"garbage.pdf", "%PDF-1.4\n\x01\x02 garbage", "not a readable PDF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenDocument d(Write(c.name, c.bytes));
    EXPECT_FALSE(d);
    EXPECT_NE(d.host_ctx()->LastErrorMessage().find(c.message), std::string::npos) << d.host_ctx()->LastErrorMessage();
    EXPECT_TRUE(TQFailed(d.host_ctx()->LastErrorCode()));
  }
  // A damaged cross-reference table: the file opens and the repair is noted, not failed.
  OpenDocument repaired(Write("repaired.pdf", pdf_test::MakePdf({FixturePage{pdf_test::TextAt(9, 9, 9, "x")}},
                                                                FixtureOptions{true, false, "", ""})));
  ASSERT_TRUE(repaired);
  ASSERT_FALSE(repaired.host_ctx()->Reports().empty());
  EXPECT_NE(repaired.host_ctx()->LastErrorMessage().find("rebuilt"), std::string::npos);
  EXPECT_FALSE(TQFailed(repaired.host_ctx()->LastErrorCode()));
}

// GetConverter(3, 2): the converted document is read by the plugin like the PDF itself.
TEST(PdfConverter, ConvertedDocumentsReadLikeThePdf) {
  ITQApiConverter* converter = PluginHost::Host()->GetConverter(3, 2);
  ASSERT_NE(converter, nullptr);
  EXPECT_EQ(PluginHost::Host()->GetConverter(2, 3), nullptr);
  for (const Truth& t : kTruths) {
    SCOPED_TRACE(t.file);
    TQContext* ctx = PluginHost::Host()->CreateContext(0);
    std::unique_ptr<ICA_StreamWriter> writer(ICA_StreamWriter::CreateMemoryStreamWriter(-1));
    ASSERT_TRUE(converter->Convert(ctx, Wide(PdfPath(t.file)), writer.get(), nullptr)) << ctx->LastErrorMessage();
    std::unique_ptr<ICA_StreamReader> reader(
        ICA_StreamReader::CreateMemoryStreamReader(writer->GetBuffer(), writer->GetSize(), 1));
    IG_Document* doc = PluginHost::Host()->GetDocumentManager()->OpenDocumentFromStream(ctx, reader.get(), 0, nullptr);
    ASSERT_TRUE(doc) << ctx->LastErrorMessage();
    EXPECT_EQ(doc->GetDocType(), TQ_DOC_OFD);
    auto invoices = Invoices(Invoice()->GetInvoiceData(ctx, nullptr));
    ASSERT_EQ(invoices.size(), 1u);
    EXPECT_EQ(Str(invoices[0]->GetString("InvoiceCode", "")), t.code);
    EXPECT_EQ(Str(invoices[0]->GetString("InvoiceNo", "")), t.number);
    EXPECT_EQ(DigitsOf(Str(invoices[0]->GetString("IssueDate", ""))), t.date);
    EXPECT_NEAR(invoices[0]->GetFloat(t.amountWithTax ? "TaxInclusiveTotalAmount" : "TaxExclusiveTotalAmount", -1),
                t.amount, 0.005);
    PluginHost::Host()->GetDocumentManager()->CloseDocument(ctx);
    PluginHost::Host()->ReleaseContext(&ctx);
  }
  // A file that is not a PDF fails with the reason on the context.
  TQContext* ctx = PluginHost::Host()->CreateContext(0);
  std::unique_ptr<ICA_StreamWriter> writer(ICA_StreamWriter::CreateMemoryStreamWriter(-1));
  EXPECT_FALSE(converter->Convert(ctx, Wide(Sample("standard-1p.ofd")), writer.get(), nullptr));
  EXPECT_TRUE(TQFailed(ctx->LastErrorCode()));
  PluginHost::Host()->ReleaseContext(&ctx);
}

// Merging two-up a PDF invoice and an OFD invoice gives one A4 page with both.
TEST(PdfConverter, TwoUpMergeOfAPdfAndAnOfdInvoice) {
  TempDir dir;
  std::string target = dir.File("merged.ofd");
  TQContext* ctx = PluginHost::Host()->CreateContext(0);
  CCA_ArrayTemplate<CCA_WString> files;
  files.Add(Wide(PdfPath("standard-1p-embedded-fonts.pdf")));
  files.Add(Wide(Sample("standard-1p.ofd")));
  auto options = TQJson::NewObject();
  options->SetBool("PagesInPaper", true);
  IG_Document* merged = Invoice()->MergeInvoices(ctx, files, target.c_str(), options);
  ASSERT_TRUE(merged) << ctx->LastErrorMessage();
  ASSERT_EQ(merged->GetPageCount(), 1);
  IG_PageManager page(merged, 0);
  ASSERT_TRUE(page);
  EXPECT_NEAR(page->GetPageWidth(), 210, 0.01);
  EXPECT_NEAR(page->GetPageHeight(), 297, 0.01);
  ASSERT_TRUE(PluginHost::Host()->GetDocumentManager()->SaveDocument(ctx));
  PluginHost::Host()->GetDocumentManager()->CloseDocument(ctx);
  PluginHost::Host()->ReleaseContext(&ctx);
  // Both invoices' numbers are on the saved page.
  OpenDocument d(target);
  ASSERT_TRUE(d);
  const std::string all = Str(d.doc()->GetTextByRect(CCA_GRect(0, 0, 210, 297), 0));
  EXPECT_NE(all.find("33838314"), std::string::npos);
  EXPECT_NE(all.find("83089647"), std::string::npos);
}

}  // namespace
}  // namespace integration
