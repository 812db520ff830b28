// The page-text source on the real sample documents, opened by the host's OFD engine, checked
// against the issuer's invoice XML each carries (or, for the document converted from PDF, the
// values its page shows).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/goods_type.h"
#include "tests/support/real_host.h"

namespace {

using billtally_test::GoodsType;
using billtally_test::Sample;

// The tests read one document twice, through its page text and through its attached XML, into two
// records of the same type, so fields can be compared one to one.
class TextPageSamples : public billtally_test::RealHostTest {
 protected:
  // The issuer's invoice XML attachment read into a record.
  bool Truth(IG_Document* doc, G_InvoiceInfoData& truth) {
    // The first attachment with the wanted name decides the result: if it cannot be opened or
    // parsed the method returns false and looks no further. Attachments whose info cannot be read
    // are skipped like those with another name.
    for (int i = 0; i < doc->CountAttachments(); ++i) {
      G_AttachmentInfo info;
      if (!doc->GetAttachmentInfo(i, info) || info.name != "original_invoice") continue;
      // Declared before the XML document, so the reader is destroyed after the document parsed
      // from it.
      std::unique_ptr<ICA_StreamReader> reader(doc->OpenAttachment(i));
      if (!reader) return false;
      std::unique_ptr<ICA_XMLDoc> xml(CCA_Context::Get()->GetXMLFactory()->ParseXMLDoc(reader.get(), 1));
      if (!xml) return false;
      return truth.FromXml(xml->GetRootNode());
    }
    return false;
  }
};

// Lets dates be compared whatever separators they use: "2021年05月20日" gives "20210520", as the
// bytes of the Chinese characters fall outside '0' to '9'. Zero padding still counts, since "5月"
// gives "5" and not "05".
std::string Digits(const CCA_String& text) {
  std::string out;
  for (char c : text.str())
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// The pointers refer to lines held by r, in their order there, so r must outlive the result and
// its list must not change meanwhile.
std::vector<const G_GoodsInfosData*> LinesOfType(const G_InvoiceInfoData& r, int type) {
  std::vector<const G_GoodsInfosData*> out;
  for (const G_GoodsInfosData& line : r.GoodsInfos)
    if (GoodsType(line) == type) out.push_back(&line);
  return out;
}

// The fields the page text must give as the issuer's XML states them.
void ExpectHeaderAsTruth(const G_InvoiceInfoData& r, const G_InvoiceInfoData& t) {
  EXPECT_EQ(r.InvoiceCode.str(), t.InvoiceCode.str());
  EXPECT_EQ(r.InvoiceNo.str(), t.InvoiceNo.str());
  EXPECT_EQ(r.MachineNo.str(), t.MachineNo.str());
  EXPECT_EQ(Digits(r.IssueDate), Digits(t.IssueDate));
  EXPECT_EQ(r.InvoiceCheckCode.str(), t.InvoiceCheckCode.str());
  EXPECT_EQ(r.Buyer.BuyerName.str(), t.Buyer.BuyerName.str());
  EXPECT_EQ(r.Buyer.BuyerTaxID.str(), t.Buyer.BuyerTaxID.str());
  EXPECT_EQ(r.Seller.SellerName.str(), t.Seller.SellerName.str());
  EXPECT_EQ(r.Seller.SellerTaxID.str(), t.Seller.SellerTaxID.str());
  EXPECT_DOUBLE_EQ(r.TaxInclusiveTotalAmount, t.TaxInclusiveTotalAmount);
  EXPECT_DOUBLE_EQ(r.TaxExclusiveTotalAmount, t.TaxExclusiveTotalAmount);
  EXPECT_DOUBLE_EQ(r.TaxTotalAmount, t.TaxTotalAmount);
}

void ExpectLinesAsTruth(const std::vector<const G_GoodsInfosData*>& lines, const G_InvoiceInfoData& t) {
  // Keeps the index below within the truth's list. A failed ASSERT leaves only this helper, and
  // the calling test goes on.
  ASSERT_EQ(static_cast<int>(lines.size()), t.GoodsInfos.GetSize());
  for (size_t i = 0; i < lines.size(); ++i) {
    // Lines are paired by position, so the page text must give them in the order of the XML as
    // well as with the same values.
    const G_GoodsInfosData& want = t.GoodsInfos[static_cast<int>(i)];
    EXPECT_EQ(lines[i]->Item.str(), want.Item.str()) << "line " << i;
    EXPECT_DOUBLE_EQ(lines[i]->Amount, want.Amount) << "line " << i;
    EXPECT_EQ(lines[i]->TaxScheme.str(), want.TaxScheme.str()) << "line " << i;
    EXPECT_DOUBLE_EQ(lines[i]->TaxAmount, want.TaxAmount) << "line " << i;
  }
}

TEST_F(TextPageSamples, OnePageInvoiceFromItsPageText) {
  IG_Document* doc = Open("standard-1p.ofd");
  ASSERT_NE(doc, nullptr) << Sample("standard-1p.ofd");
  G_InvoiceInfoData truth;
  ASSERT_TRUE(Truth(doc, truth));
  G_InvoiceInfoData r;
  ASSERT_TRUE(invoice_.GetInvoiceDataFromTextPage(ctx_.get(), doc, &r));
  ExpectHeaderAsTruth(r, truth);
  ExpectLinesAsTruth(LinesOfType(r, 1), truth);
  // Counts lines of every type, so a line of another type beside the matched one would fail here.
  EXPECT_EQ(r.GoodsInfos.GetSize(), 1);
  EXPECT_TRUE(ctx_->Reports().empty());
}

TEST_F(TextPageSamples, GoodsListInvoiceFromItsPageText) {
  IG_Document* doc = Open("standard-goodslist-5p.ofd");
  ASSERT_NE(doc, nullptr) << Sample("standard-goodslist-5p.ofd");
  // Fatal, because the loop below opens pages 0 to 4.
  ASSERT_EQ(doc->GetPageCount(), 5);
  const int expectedTypes[5] = {1, 2, 2, 2, 2};
  for (int i = 0; i < 5; ++i) {
    IG_PageManager pm(doc, i);
    EXPECT_EQ(invoice_.CheckInvoice(ctx_.get(), pm.GetPage()), expectedTypes[i]) << "page " << i;
  }
  G_InvoiceInfoData truth;
  ASSERT_TRUE(Truth(doc, truth));
  G_InvoiceInfoData r;
  ASSERT_TRUE(invoice_.GetInvoiceDataFromTextPage(ctx_.get(), doc, &r));
  ExpectHeaderAsTruth(r, truth);
  // The goods-list pages carry the hundred lines; the invoice page's line referring to the
  // list ("（详见销货清单）", the whole amount) is left out, so the amount is counted once.
  ExpectLinesAsTruth(LinesOfType(r, 2), truth);
  EXPECT_TRUE(LinesOfType(r, 1).empty());
  // With the type 2 lines matched and no type 1 line left, an equal total rules out lines of any
  // other type.
  EXPECT_EQ(r.GoodsInfos.GetSize(), truth.GoodsInfos.GetSize());
}

TEST_F(TextPageSamples, InvoiceConvertedFromPdfFromItsPageText) {
  IG_Document* doc = Open("standard-text-only.ofd");
  ASSERT_NE(doc, nullptr) << Sample("standard-text-only.ofd");
  IG_PageManager pm(doc, 0);
  EXPECT_EQ(invoice_.CheckInvoice(ctx_.get(), pm.GetPage()), 1);
  G_InvoiceInfoData r;
  ASSERT_TRUE(invoice_.GetInvoiceDataFromTextPage(ctx_.get(), doc, &r));
  // What the page shows.
  EXPECT_EQ(r.InvoiceCode.str(), "000000000000");
  EXPECT_EQ(r.InvoiceNo.str(), "00000000");
  EXPECT_EQ(r.MachineNo.str(), "999999999999");
  EXPECT_EQ(Digits(r.IssueDate), "20241107");
  EXPECT_EQ(r.Buyer.BuyerName.str(), "xxxxxxx有限公司");
  EXPECT_EQ(r.Seller.SellerName.str(), "武汉地铁集团有限公司");
  EXPECT_DOUBLE_EQ(r.TaxInclusiveTotalAmount, 13.00);
  EXPECT_DOUBLE_EQ(r.TaxExclusiveTotalAmount, 11.92);
  EXPECT_DOUBLE_EQ(r.TaxTotalAmount, 1.08);
  ASSERT_EQ(r.GoodsInfos.GetSize(), 3);
  // The amounts add up to the tax-exclusive total checked above: 2.75 + 2.75 + 6.42 = 11.92, and
  // 1.08 tax makes 13.00.
  const double amounts[3] = {2.75, 2.75, 6.42};
  double tax = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(r.GoodsInfos[i].Amount, amounts[i]) << i;
    EXPECT_EQ(GoodsType(r.GoodsInfos[i]), 1);
    tax += r.GoodsInfos[i].TaxAmount;
  }
  // Adding doubles can gather rounding errors, so the sum gets a tolerance, far smaller than 0.01.
  EXPECT_NEAR(tax, 1.08, 1e-9);
}

}  // namespace
