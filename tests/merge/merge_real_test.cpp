// MergeInvoices on real files through the real host: open, decrypt seals, place, save on
// close, and read the result back with the host's own reader.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>

#include "runtime/tq_host.h"
#include "invoice/ofd_invoice.h"
#include "ofd/document.h"
#include "plugin/billtally_plugin.h"
#include "tests/support/samples.h"

namespace {

using billtally_test::Sample;

// Drives MergeInvoices through a real host on sample files and checks the outcome on disk. The
// fixture publishes its host in the shared plugin state before each test and gives the test a
// scratch folder. One test merges two files, saves and closes through the context, then reads the
// target with the document reader and again through the host. The other two make the merge fail
// and check that neither a document nor a target file is left.
class RealMergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    billtally::State().host = &host;
    // The process id keeps test processes running at the same time apart. Tests within one process
    // get the same path, so each relies on TearDown having emptied it.
    dir = std::filesystem::temp_directory_path() / ("bt_merge_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // The shared state holds a bare pointer to a fixture member, so it is cleared here, before the
    // fixture and its host are destroyed.
    billtally::State().host = nullptr;
    std::filesystem::remove_all(dir);
  }

  // Members are destroyed in reverse order, so the host outlives the invoice object declared after
  // it.
  TQHost host;
  OFDInvoice invoice{TQ_DOC_OFD};
  std::filesystem::path dir;
};

// Keeps the order of the names, which matters to the caller: the first file is expected in the
// upper slot and the second in the lower one.
CCA_ArrayTemplate<CCA_WString> Files(std::initializer_list<std::string> names) {
  CCA_ArrayTemplate<CCA_WString> files;
  for (const std::string& n : names) files.Add(CCA_WString(Utf8ToUtf16(n)));
  return files;
}

TEST_F(RealMergeTest, TwoInvoicesOnOneA4PageReadBackWithBothCodes) {
  const std::string target = (dir / "merged.ofd").string();
  auto options = TQJson::NewObject();
  options->SetBool("PagesInPaper", true);
  options->SetBool("InvoicePageOnly", true);
  ITQApiContext* ctx = host.CreateContext(0);
  IG_Document* merged = invoice.MergeInvoices(
      ctx, Files({Sample("standard-1p.ofd"), Sample("standard-goodslist-5p.ofd")}), target.c_str(), options);
  ASSERT_NE(merged, nullptr);
  ASSERT_EQ(merged->GetPageCount(), 1);
  EXPECT_TRUE(static_cast<TQContext*>(ctx)->Reports().empty());
  // Save and close both work through the context, so they come before its release; the target is
  // opened by path only afterwards.
  ASSERT_TRUE(host.GetDocumentManager()->SaveDocument(ctx));
  ASSERT_TRUE(host.GetDocumentManager()->CloseDocument(ctx));
  host.ReleaseContext(&ctx);
  ASSERT_TRUE(std::filesystem::exists(target));

  ofd::Error e;
  auto out = ofd::Document::Open(target, e);
  ASSERT_TRUE(out) << e.message;
  ASSERT_EQ(out->PageCount(), 1u);
  EXPECT_EQ(out->PageSize(0), (std::pair<double, double>{210, 297}));
  EXPECT_EQ(out->docInfo().Creator, "NAB INVOICE Creator");
  EXPECT_EQ(out->docInfo().CreatorVersion, "5.11.25.0723.1651");

  // Every text object of both invoice pages is there, moved by its slot.
  const ofd::PageText& text = out->Text(0);
  // Vertical shift expected for each source. The second is 151.3 + 0.03 / 2 = 151.315; the 0.015
  // is well above the 2e-3 tolerance below, so leaving it out would fail the match.
  const struct {
    const char* sample;
    double dy;
  } sources[] = {{"standard-1p.ofd", 5.67}, {"standard-goodslist-5p.ofd", 151.3 + (140.03 - 140) / 2}};
  for (const auto& s : sources) {
    SCOPED_TRACE(s.sample);
    auto src = ofd::Document::Open(Sample(s.sample), e);
    ASSERT_TRUE(src);
    const ofd::PageText& from = src->Text(0);
    // Keeps the loop from passing on a page that yielded little or no text.
    ASSERT_GT(from.items.size(), 20u);
    // Looks for each source item anywhere in the merged page, so the order of the merged items
    // does not matter. Text, left, top and bottom must agree; the left edge is compared unshifted
    // because the slots move pages only downwards.
    for (std::size_t i = 0; i < from.items.size(); ++i) {
      ofd::Rect want = from.items[i].rect;
      want.t += s.dy;
      want.b += s.dy;
      bool found = false;
      for (std::size_t j = 0; j < text.items.size() && !found; ++j)
        found = text.ItemText(j) == from.ItemText(i) && std::fabs(text.items[j].rect.l - want.l) < 2e-3 &&
                std::fabs(text.items[j].rect.t - want.t) < 2e-3 && std::fabs(text.items[j].rect.b - want.b) < 2e-3;
      EXPECT_TRUE(found) << from.ItemText(i);
    }
  }

  // The invoice codes read back through the host's region read over the moved code boxes.
  ITQApiContext* reader = host.CreateContext(0);
  IG_Document* doc = host.GetDocumentManager()->OpenDocument(reader, CCA_WString(Utf8ToUtf16(target)), nullptr);
  ASSERT_NE(doc, nullptr);
  // Both print their code in the box 164 6.2 40 5.
  EXPECT_EQ(doc->GetTextByRect(CCA_GRect(164, 6.2f + 5.67f, 204, 11.2f + 5.67f), 0).str(), "033002000211");
  // The same box in the lower slot: 6.2 + 151.315 = 157.515 down to 11.2 + 151.315 = 162.515.
  std::string second = doc->GetTextByRect(CCA_GRect(164, 6.2f + 151.315f, 204, 11.2f + 151.315f), 0).str();
  auto goods = ofd::Document::Open(Sample("standard-goodslist-5p.ofd"), e);
  ASSERT_TRUE(goods);
  // The expected code comes from the source's own metadata. If the entry is absent, "?" stands in
  // and the comparison fails with a readable value.
  EXPECT_EQ(second, goods->CustomData("发票代码").value_or("?"));
  host.GetDocumentManager()->CloseDocument(reader);
  host.ReleaseContext(&reader);
}

TEST_F(RealMergeTest, APageThatCannotBePlacedFailsTheMerge) {
  // Bounds of the library caller's that the second invoice's page passes: the merge gives no
  // document, writes nothing, and its context names the bound and the page.
  ofd::Limits limits;
  limits.maxMergeResources = 1;
  // The limits must reach the host before the merge, which runs under them.
  host.SetDocumentLimits(limits);
  const std::string target = (dir / "bounded.ofd").string();
  ITQApiContext* ctx = host.CreateContext(0);
  EXPECT_EQ(invoice.MergeInvoices(ctx, Files({Sample("standard-1p.ofd"), Sample("standard-goodslist-5p.ofd")}),
                                  target.c_str(), nullptr),
            nullptr);
  const auto& reports = static_cast<TQContext*>(ctx)->Reports();
  // Stops here when there are no reports, since back() on an empty list is undefined.
  ASSERT_FALSE(reports.empty());
  EXPECT_NE(reports.back().message.find("not merged: too many resources: over 1"), std::string::npos)
      << reports.back().message;
  EXPECT_EQ(ctx->GetDocument(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(target));
  host.ReleaseContext(&ctx);
}

TEST_F(RealMergeTest, NothingOpenableLeavesNoFile) {
  const std::string target = (dir / "none.ofd").string();
  ITQApiContext* ctx = host.CreateContext(0);
  // Nothing creates absent.ofd in the scratch folder, so the only input cannot be opened.
  EXPECT_EQ(invoice.MergeInvoices(ctx, Files({(dir / "absent.ofd").string()}), target.c_str(), nullptr), nullptr);
  EXPECT_EQ(ctx->GetDocument(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(target));
  host.ReleaseContext(&ctx);
}

}  // namespace
