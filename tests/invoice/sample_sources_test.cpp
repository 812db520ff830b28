// The structured sources of the real sample documents, opened by the host's OFD engine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/goods_type.h"
#include "tests/support/real_host.h"

namespace {

using billtally_test::Sample;

using billtally_test::GoodsType;

using SampleSources = billtally_test::RealHostTest;

// The lone goods line has type 1, the type that rendering without options lets through, so the
// record and its JSON both show one line.
TEST_F(SampleSources, OnePageInvoiceFromItsAttachment) {
  ASSERT_NE(Open("standard-1p.ofd"), nullptr) << Sample("standard-1p.ofd");
  G_InvoiceInfoData record;
  ASSERT_TRUE(invoice_.GetStructuredInvoiceData(ctx_.get(), &record));
  EXPECT_EQ(record.InvoiceCode.str(), "033002000211");
  EXPECT_EQ(record.InvoiceNo.str(), "83089647");
  EXPECT_EQ(record.MachineNo.str(), "927000236092");
  ASSERT_EQ(record.GoodsInfos.GetSize(), 1);
  EXPECT_EQ(GoodsType(record.GoodsInfos[0]), 1);
  EXPECT_EQ(invoice_.InvoiceInfoToJson(ctx_.get(), record, nullptr)->GetMember("GoodsInfos")->GetArraySize(), 1);
}

// The file's hundred lines must come out as a hundred. If the lines were taken from both the
// attachment and the goods-list page, the count would be higher.
TEST_F(SampleSources, GoodsListInvoiceHasEachOfItsHundredLinesOnce) {
  IG_Document* doc = Open("standard-goodslist-5p.ofd");
  ASSERT_NE(doc, nullptr) << Sample("standard-goodslist-5p.ofd");
  ASSERT_EQ(doc->GetPageCount(), 5);
  {
    // Page indexes start at 0, so this is the second of the five pages. The block ends the page
    // manager's life before the record is read.
    IG_PageManager second(doc, 1);
    ASSERT_EQ(invoice_.CheckInvoice(ctx_.get(), second.GetPage()), 2) << "page 1 is the goods list";
  }
  G_InvoiceInfoData record;
  ASSERT_TRUE(invoice_.GetStructuredInvoiceData(ctx_.get(), &record));
  EXPECT_EQ(record.InvoiceNo.str(), "12235358");
  ASSERT_EQ(record.GoodsInfos.GetSize(), 100);
  for (const G_GoodsInfosData& line : record.GoodsInfos) EXPECT_EQ(GoodsType(line), 2);
  // The filter is what differs here. Asking for type 2 gives all 100 lines, null options give 0
  // because the default shows type 1, and the record's own ToJson does not filter.
  TQSharedPtr<TQJson> options = TQJsonFactory::ParseJsonString(R"({"GoodsInfosType": 2})");
  EXPECT_EQ(invoice_.InvoiceInfoToJson(ctx_.get(), record, options)->GetMember("GoodsInfos")->GetArraySize(), 100);
  EXPECT_EQ(invoice_.InvoiceInfoToJson(ctx_.get(), record, nullptr)->GetMember("GoodsInfos")->GetArraySize(), 0);
  EXPECT_EQ(record.ToJson()->GetMember("GoodsInfos")->GetArraySize(), 100);
}

TEST_F(SampleSources, CustomTagsOfTheSamplesGiveTheInvoiceToo) {
  // Both standard samples carry the invoice as custom tags as well; the attachment is read
  // first, so the tag tree is looked at directly here.
  struct Case {
    const char* file;
    const char* number;
  } cases[] = {{"standard-1p.ofd", "83089647"}, {"standard-goodslist-5p.ofd", "12235358"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // One context serves both files, so a document left open by the previous pass is closed before
    // the next one is opened.
    if (ctx_->GetDocument()) host_.GetDocumentManager()->CloseDocument(ctx_.get());
    IG_Document* doc = Open(c.file);
    ASSERT_NE(doc, nullptr);
    TQSharedPtr<TQJson> json = invoice_.GetCustomTagInvoiceJson(ctx_.get(), doc);
    ASSERT_TRUE(json);
    ASSERT_TRUE(json->HasMember("eInvoice"));
    G_InvoiceInfoData record;
    ASSERT_TRUE(record.FromJson(*json));
    EXPECT_EQ(record.InvoiceNo.str(), c.number);
    // Beyond the number, the fields only have to be filled, so the same checks fit both files.
    EXPECT_FALSE(record.MachineNo.IsEmpty());
    EXPECT_FALSE(record.IssueDate.IsEmpty());
    EXPECT_GT(record.TaxInclusiveTotalAmount, 0.0);
    EXPECT_GT(record.GoodsInfos.GetSize(), 0);
  }
}

TEST_F(SampleSources, DocumentsWithoutStructuredInvoiceGiveNothing) {
  for (const char* file : {"standard-text-only.ofd", "not-invoice-attachment.ofd", "digital-special-1p.ofd"}) {
    SCOPED_TRACE(file);
    if (ctx_->GetDocument()) host_.GetDocumentManager()->CloseDocument(ctx_.get());
    ASSERT_NE(Open(file), nullptr);
    G_InvoiceInfoData record;
    EXPECT_FALSE(invoice_.GetStructuredInvoiceData(ctx_.get(), &record));
    // Finding no structured invoice is an ordinary result: the call returns false and leaves no
    // error report on the context.
    EXPECT_TRUE(ctx_->Reports().empty());
  }
}

}  // namespace
