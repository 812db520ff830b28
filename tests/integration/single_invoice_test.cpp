// GetInvoiceInfo, GetInvoiceMetaData and GetInvoiceXml on the real samples through the loaded
// plugin, against the issuer's invoice XML read straight from the package.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/integration_support.h"

namespace integration {
namespace {

// Debug logging kept in memory for the scope of one test; restored afterwards.
class KeptLog {
 public:
  KeptLog() : logger_(PluginHost::Host()->Logger()), level_(logger_.GetLevel()) {
    logger_.SetLevel(ITQLogger::kDebug);
    logger_.SetKeepLines(true);
    logger_.ClearLines();
  }
  ~KeptLog() {
    logger_.SetKeepLines(false);
    logger_.ClearLines();
    logger_.SetLevel(level_);
  }
  std::vector<std::string> Lines() const { return logger_.Lines(); }
  bool Has(const std::string& piece) const {
    for (const std::string& l : logger_.Lines())
      if (l.find(piece) != std::string::npos) return true;
    return false;
  }

 private:
  TQLogger& logger_;
  int level_;
};

// The record is the attachment's, completed with the title printed on the invoice page, and
// its goods lines marked with the kind of page they belong to: {"Type": 1} on a one-page
// invoice, {"Type": 2} when a goods-list page follows the invoice page.
TEST(SingleInvoice, StandardInvoicesComeFromTheirAttachment) {
  ASSERT_NE(Invoice(), nullptr);
  const struct {
    const char* file;
    const char* title;
    const char* pageKind;
  } cases[] = {
      {"standard-1p.ofd", "浙江增值税电子普通发票", "{\"Type\":1}"},
      {"standard-goodslist-5p.ofd", "重庆增值税电子普通发票", "{\"Type\":2}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    G_InvoiceInfoData want = AttachmentRecord(c.file);
    ASSERT_FALSE(want.InvoiceNo.str().empty());
    ASSERT_GT(want.GoodsInfos.GetSize(), 0);
    want.InvoiceTitle = c.title;
    for (G_GoodsInfosData& line : want.GoodsInfos) {
      line.ExtraJson = c.pageKind;
      line.ExtraJsonType = "string";
    }
    OpenDocument d(Sample(c.file));
    ASSERT_TRUE(d);
    G_InvoiceInfoData got;
    {
      KeptLog log;
      ASSERT_TRUE(Invoice()->GetInvoiceInfo(d.ctx(), &got));
      EXPECT_FALSE(log.Has("From textpage"));
      EXPECT_TRUE(log.Has("OFDInvoice::GetInvoiceData From Attachment. LINE:362"));
    }
    EXPECT_TRUE(d.host_ctx()->Reports().empty()) << d.host_ctx()->LastErrorMessage();
    ExpectSameRecord(got, want);
  }
}

TEST(SingleInvoice, AnInvoiceWithoutStructuredFormsIsReadFromItsPage) {
  ASSERT_NE(Invoice(), nullptr);
  OpenDocument d(Sample("standard-text-only.ofd"));
  ASSERT_TRUE(d);
  G_InvoiceInfoData got;
  {
    KeptLog log;
    EXPECT_TRUE(Invoice()->GetInvoiceInfo(d.ctx(), &got));
    EXPECT_TRUE(log.Has("OFDInvoice::GetInvoiceData From textpage. LINE:401"));
  }
  EXPECT_EQ(Str(got.InvoiceCode), "000000000000");
  EXPECT_EQ(Str(got.InvoiceNo), "00000000");
  EXPECT_EQ(Str(got.MachineNo), "999999999999");
  EXPECT_EQ(Str(got.Seller.SellerName), "武汉地铁集团有限公司");
  EXPECT_EQ(Str(got.Buyer.BuyerName), "xxxxxxx有限公司");
  EXPECT_DOUBLE_EQ(got.TaxInclusiveTotalAmount, 13.00);
  EXPECT_DOUBLE_EQ(got.TaxTotalAmount, 1.08);
  ASSERT_EQ(got.GoodsInfos.GetSize(), 3);
  EXPECT_DOUBLE_EQ(got.GoodsInfos[0].Amount, 2.75);
  EXPECT_DOUBLE_EQ(got.GoodsInfos[1].Amount, 2.75);
  EXPECT_DOUBLE_EQ(got.GoodsInfos[2].Amount, 6.42);
}

TEST(SingleInvoice, MetadataOfTheGoodsListInvoiceUsesTheChineseNames) {
  ASSERT_NE(Invoice(), nullptr);
  OpenDocument d(Sample("standard-goodslist-5p.ofd"));
  ASSERT_TRUE(d);
  G_InvoiceInfoData got;
  ASSERT_TRUE(Invoice()->GetInvoiceMetaData(d.ctx(), &got));
  EXPECT_EQ(Str(got.InvoiceCode), "050001700111");
  EXPECT_EQ(Str(got.InvoiceNo), "12235358");
  EXPECT_EQ(Str(got.IssueDate), "2020年08月05日");
  EXPECT_DOUBLE_EQ(got.TaxInclusiveTotalAmount, 10600.00);
  EXPECT_DOUBLE_EQ(got.TaxExclusiveTotalAmount, 10000.00);
  EXPECT_DOUBLE_EQ(got.TaxTotalAmount, 0);  // the package has no "合计税额"
  EXPECT_EQ(Str(got.Buyer.BuyerName), "个人");
  EXPECT_EQ(Str(got.Seller.SellerName), "财天下科技有限公司");
  EXPECT_EQ(Str(got.Seller.SellerTaxID), "91500102563638729E");
  // "校验码" is not one of the names read ("发票校验码" is).
  EXPECT_EQ(Str(got.InvoiceCheckCode), "");
  EXPECT_EQ(got.GoodsInfos.GetSize(), 0);
  EXPECT_TRUE(d.host_ctx()->Reports().empty());

  // The same values as the attachment, for the fields both carry.
  const G_InvoiceInfoData att = AttachmentRecord("standard-goodslist-5p.ofd");
  EXPECT_EQ(Str(got.InvoiceCode), Str(att.InvoiceCode));
  EXPECT_EQ(Str(got.InvoiceNo), Str(att.InvoiceNo));
  EXPECT_EQ(Str(got.IssueDate), Str(att.IssueDate));
  EXPECT_EQ(got.TaxInclusiveTotalAmount, att.TaxInclusiveTotalAmount);
  EXPECT_EQ(got.TaxExclusiveTotalAmount, att.TaxExclusiveTotalAmount);
}

TEST(SingleInvoice, MetadataAbsentLeavesTheRecordAlone) {
  ASSERT_NE(Invoice(), nullptr);
  OpenDocument d(Sample("standard-text-only.ofd"));
  ASSERT_TRUE(d);
  G_InvoiceInfoData got;
  got.InvoiceNo = "kept";
  EXPECT_FALSE(Invoice()->GetInvoiceMetaData(d.ctx(), &got));
  EXPECT_EQ(Str(got.InvoiceNo), "kept");
}

TEST(SingleInvoice, XmlParsesBackToTheSameRecord) {
  ASSERT_NE(Invoice(), nullptr);
  for (const char* file : {"standard-1p.ofd", "standard-goodslist-5p.ofd", "standard-text-only.ofd"}) {
    SCOPED_TRACE(file);
    OpenDocument d(Sample(file));
    ASSERT_TRUE(d);
    G_InvoiceInfoData info;
    ASSERT_TRUE(Invoice()->GetInvoiceInfo(d.ctx(), &info));
    const std::string xml = Str(Invoice()->GetInvoiceXml(d.ctx()));
    ASSERT_FALSE(xml.empty());
    G_InvoiceInfoData back;
    ASSERT_TRUE(RecordFromXml(xml, back)) << xml.substr(0, 400);
    ExpectSameRecord(back, info, /*xmlForm=*/true);
    EXPECT_TRUE(d.host_ctx()->Reports().empty()) << d.host_ctx()->LastErrorMessage();
  }
}

TEST(SingleInvoice, XmlWithoutADocumentIsTheEmptyRecordAndAnError) {
  ASSERT_NE(Invoice(), nullptr);
  ITQApiContext* ctx = PluginHost::Host()->CreateContext(0);
  const std::string xml = Str(Invoice()->GetInvoiceXml(ctx));
  G_InvoiceInfoData back;
  EXPECT_TRUE(RecordFromXml(xml, back)) << xml;
  ExpectSameRecord(back, G_InvoiceInfoData(), /*xmlForm=*/true);
  auto* c = static_cast<TQContext*>(ctx);
  ASSERT_FALSE(c->Reports().empty());
  EXPECT_EQ(c->Reports()[0].via, "SetError");
  EXPECT_EQ(c->Reports()[0].code, 0x2000002);
  EXPECT_EQ(c->Reports()[0].message, "The document is not open");
  PluginHost::Host()->ReleaseContext(&ctx);
}

// A cancelled reading fails with the cancellation: false and the error on the context, the
// caller's record as it was given (not a truncated invoice), the XML that of that record. A
// document read from its attachment needs no page and is read whole even so.
TEST(SingleInvoice, ACancelledReadingFailsAndKeepsTheCallersRecord) {
  ASSERT_NE(Invoice(), nullptr);
  for (const char* file : {"standard-text-only.ofd", "digital-special-1p.ofd", "standard-goodslist-5p.ofd"}) {
    SCOPED_TRACE(file);
    const bool fromAttachment = std::string(file) == "standard-goodslist-5p.ofd";
    for (int when : {0, 1}) {  // cancelled before the call, or by the first progress step
      SCOPED_TRACE(when ? "cancelled during the reading" : "cancelled before the call");
      OpenDocument d(Sample(file));
      ASSERT_TRUE(d);
      TQProgress progress;
      if (when == 0)
        progress.Cancel();
      else
        progress.SetObserver([&](const char*, int, int) { progress.Cancel(); });
      d.host_ctx()->SetProgress(&progress);
      G_InvoiceInfoData record;
      record.Note = "the caller's";
      KeptLog log;
      const bool ok = Invoice()->GetInvoiceInfo(d.ctx(), &record);
      if (fromAttachment) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(record.GoodsInfos.GetSize(), 100);
        EXPECT_TRUE(d.host_ctx()->Reports().empty());
        continue;
      }
      EXPECT_FALSE(ok);
      EXPECT_EQ(Str(record.Note), "the caller's");
      EXPECT_TRUE(record.InvoiceNo.IsEmpty());
      EXPECT_EQ(record.GoodsInfos.GetSize(), 0);
      EXPECT_TRUE(log.Has("OFDInvoice::GetInvoiceInfo is canceled")) << file;
      ASSERT_FALSE(d.host_ctx()->Reports().empty());
      EXPECT_EQ(d.host_ctx()->Reports().back().via, "SetError");
      EXPECT_EQ(d.host_ctx()->Reports().back().code, 0x2000002);
      EXPECT_EQ(d.host_ctx()->Reports().back().message, "The operation is canceled");
      G_InvoiceInfoData back;
      const std::string xml = Str(Invoice()->GetInvoiceXml(d.ctx()));
      EXPECT_TRUE(RecordFromXml(xml, back)) << xml;
      ExpectSameRecord(back, G_InvoiceInfoData(), /*xmlForm=*/true);
    }
  }
}

}  // namespace
}  // namespace integration
