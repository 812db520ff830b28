// IsInvoice, CheckInvoice and GetInvoiceType on the real samples through the loaded plugin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/integration_support.h"

namespace integration {
namespace {

TEST(Detection, PluginRegistersTheInvoiceInterface) {
  ASSERT_EQ(PluginHost::Loaded(), 1);
  ASSERT_NE(Invoice(), nullptr);
  EXPECT_EQ(Invoice()->GetInterfaceDocType(), TQ_DOC_OFD);
}

TEST(Detection, IsInvoiceOnEverySample) {
  ASSERT_NE(Invoice(), nullptr);
  const struct {
    const char* file;
    bool invoice;
  } cases[] = {
      {"standard-1p.ofd", true},        {"standard-goodslist-5p.ofd", true},     {"standard-text-only.ofd", true},
      {"digital-special-1p.ofd", true}, {"not-invoice-bank-receipt.ofd", false}, {"not-invoice-attachment.ofd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    OpenDocument d(Sample(c.file));
    ASSERT_TRUE(d);
    EXPECT_EQ(Invoice()->IsInvoice(d.ctx()), c.invoice);
    // A document that is no invoice is an ordinary answer, so the false cases must leave no error
    // report either.
    EXPECT_TRUE(d.host_ctx()->Reports().empty()) << d.host_ctx()->LastErrorMessage();
  }
}

// Page class of every page (CheckInvoice) and invoice kind of every page (GetInvoiceType).
TEST(Detection, PageClassAndKindOfEveryPage) {
  ASSERT_NE(Invoice(), nullptr);
  // Both vectors are indexed by page, so a row needs one entry in each for every page: the
  // goods-list sample has class 1 on page 0 and class 2 on pages 1 to 4.
  const struct {
    const char* file;
    std::vector<int> pageClass;
    std::vector<InvoiceTypeInfo> kind;
  } cases[] = {
      {"standard-1p.ofd", {1}, {{1, 1, 2}}},
      {"standard-goodslist-5p.ofd", {1, 2, 2, 2, 2}, {{1, 1, 2}, {1, 2, 2}, {1, 2, 2}, {1, 2, 2}, {1, 2, 2}}},
      {"standard-text-only.ofd", {1}, {{1, 1, 2}}},
      // Not a page the classifier knows: its kind comes from the Conventional template.
      {"digital-special-1p.ofd", {0}, {{3, 5, 2}}},
      {"not-invoice-bank-receipt.ofd", {0}, {{0, 0, 0}}},
      {"not-invoice-attachment.ofd", {0}, {{0, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    OpenDocument d(Sample(c.file));
    ASSERT_TRUE(d);
    // This stops the test before the loop could index past pageClass. The length of kind is not
    // compared, so it has to be kept equal by hand.
    ASSERT_EQ(d.doc()->GetPageCount(), static_cast<int>(c.pageClass.size()));
    for (int p = 0; p < d.doc()->GetPageCount(); ++p) {
      SCOPED_TRACE("page " + std::to_string(p));
      IG_PageManager page(d.doc(), p);
      ASSERT_TRUE(page);
      // CheckInvoice takes the page object, while GetInvoiceType below takes the page's index in
      // the document.
      EXPECT_EQ(Invoice()->CheckInvoice(d.ctx(), page.GetPage()), c.pageClass[static_cast<size_t>(p)]);
      InvoiceTypeInfo info = Invoice()->GetInvoiceType(d.ctx(), p, nullptr);
      const InvoiceTypeInfo& want = c.kind[static_cast<size_t>(p)];
      EXPECT_EQ(info.MainType, want.MainType);
      EXPECT_EQ(info.PageType, want.PageType);
      EXPECT_EQ(info.SpeciesType, want.SpeciesType);
    }
    EXPECT_TRUE(d.host_ctx()->Reports().empty()) << d.host_ctx()->LastErrorMessage();
  }
}

TEST(Detection, PageIndexOutsideTheDocument) {
  ASSERT_NE(Invoice(), nullptr);
  OpenDocument d(Sample("standard-1p.ofd"));
  ASSERT_TRUE(d);
  // The sample has one page, so 0 is the only valid index, and -1 and 1 are its nearest neighbours
  // on either side.
  for (int index : {-1, 1}) {
    SCOPED_TRACE(index);
    // Both indexes use the same context. Without clearing, the report of -1 would still be there
    // for index 1 and the count of one would fail.
    d.host_ctx()->ClearErrors();
    EXPECT_EQ(Invoice()->GetInvoiceType(d.ctx(), index, nullptr), (InvoiceTypeInfo{0, 0, 0}));
    // An assertion that stops the test, since the lines below read element 0.
    ASSERT_EQ(d.host_ctx()->Reports().size(), 1u);
    EXPECT_EQ(d.host_ctx()->Reports()[0].via, "SetErrorInfo");
    EXPECT_EQ(d.host_ctx()->Reports()[0].code, 0x2000002);
    EXPECT_EQ(d.host_ctx()->Reports()[0].message, "ErrorMessage:Invalid param！");
  }
  // A null page gets class 0, the same answer as a page the classifier does not know.
  EXPECT_EQ(Invoice()->CheckInvoice(d.ctx(), nullptr), 0);
}

}  // namespace
}  // namespace integration
