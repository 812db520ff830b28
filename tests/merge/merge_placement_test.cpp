// MergeInvoices over a scripted host: which page goes where, which sources are left out, what
// is reported, and that every path closes what it opened.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "invoice/ofd_invoice.h"
#include "merge/merge_layout.h"
#include "plugin/billtally_plugin.h"
#include "tests/merge/fake_merge_host.h"

using namespace fakemerge;

namespace {

const Size kHalf{210, 140};
const Size kA4{210, 297};

enum SlotKind { kTop, kBottom, kWhole, kOther };

SlotKind KindOf(const CCA_GRect& r) {
  auto same = [](const CCA_GRect& a, const CCA_GRect& b) {
    return std::fabs(a.left - b.left) < 1e-4 && std::fabs(a.top - b.top) < 1e-4 && std::fabs(a.right - b.right) < 1e-4 &&
           std::fabs(a.bottom - b.bottom) < 1e-4;
  };
  if (same(r, billtally::TopSlot())) return kTop;
  if (same(r, billtally::BottomSlot())) return kBottom;
  if (same(r, billtally::WholePageSlot())) return kWhole;
  return kOther;
}

// One drawn page: "file:page@slot"; the layout of a target page is its size and drawn pages.
std::string Describe(const Drawn& d) {
  const char* slot[] = {"top", "bottom", "whole", "other"};
  return d.source + ":" + std::to_string(d.sourcePage) + "@" + slot[KindOf(d.slot)];
}

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Count() = Counters{};
    billtally::State().host = &host;
    PluginLogger = &host.logger;
  }
  void TearDown() override {
    merged_.reset();
    billtally::State().host = nullptr;
    PluginLogger = nullptr;
    // Only the caller's context may remain; its document is gone with it.
    EXPECT_EQ(Count().liveContexts, 0);
    EXPECT_EQ(Count().liveDocuments, 0);
  }

  IG_Document* Merge(const std::vector<std::string>& names, TQSharedPtr<TQJson> options) {
    CCA_ArrayTemplate<CCA_WString> files;
    for (const auto& n : names) files.Add(CCA_WString(Utf8ToUtf16(n)));
    merged_ = std::make_unique<FakeContext>();
    return invoice.MergeInvoices(merged_.get(), files, "/out/merged.ofd", options);
  }

  static TQSharedPtr<TQJson> Options(bool pagesInPaper, bool invoicePageOnly) {
    auto o = TQJson::NewObject();
    o->SetBool("PagesInPaper", pagesInPaper);
    o->SetBool("InvoicePageOnly", invoicePageOnly);
    return o;
  }

  // "WxH[drawn,drawn]" per target page, in page order.
  std::vector<std::string> Layout() {
    std::vector<std::string> out;
    FakeDocument* d = merged_->doc.get();
    if (!d) return out;
    for (int i = 0; i < d->GetPageCount(); ++i) {
      IG_Page* p = d->GetPage(i);
      std::string s = std::to_string(static_cast<int>(std::lround(p->GetPageWidth() * 10))) + "x" +
                      std::to_string(static_cast<int>(std::lround(p->GetPageHeight() * 10))) + "[";
      bool first = true;
      for (const Drawn& dr : d->drawn)
        if (dr.targetPage == i) {
          s += (first ? "" : ",") + Describe(dr);
          first = false;
        }
      out.push_back(s + "]");
    }
    return out;
  }

  std::vector<std::string> InfoLines() {
    std::vector<std::string> out;
    for (auto& [level, line] : host.logger.lines)
      if (level == ITQLogger::kInfo) out.push_back(line);
    return out;
  }

  FakeHost host;
  OFDInvoice invoice{TQ_DOC_OFD};
  std::unique_ptr<FakeContext> merged_;
};

TEST(HalfSheetTest, ToleranceBoundsAreStrict) {
  struct Case {
    float w, h;
    bool half;
  } cases[] = {
      {210, 140, true},      {198.1f, 136.1f, true}, {221.9f, 143.9f, true}, {198, 140, false},
      {222, 140, false},     {210, 136, false},      {210, 144, false},      {210, 297, false},
      {140, 210, false},     {0, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(billtally::IsHalfSheetSize(c.w, c.h), c.half) << c.w << " x " << c.h;
  EXPECT_FALSE(billtally::IsHalfSheetPage(nullptr));
}

struct PlacementCase {
  const char* name;
  std::vector<std::pair<std::string, SourceScript>> sources;  // scripts; names not scripted do not open
  std::vector<std::string> order;
  bool pagesInPaper, invoicePageOnly;
  std::vector<std::string> layout;
};

TEST_F(MergeTest, PlacementTable) {
  const SourceScript half1{{kHalf}};
  const std::vector<PlacementCase> cases = {
      {"two half-sheet sources share one A4 page",
       {{"a", half1}, {"b", half1}}, {"a", "b"}, true, false,
       {"2100x2970[a:0@top,b:0@bottom]"}},
      {"a third half-sheet page without a successor keeps its own size",
       {{"a", half1}, {"b", half1}, {"c", half1}}, {"a", "b", "c"}, true, false,
       {"2100x2970[a:0@top,b:0@bottom]", "2100x1400[c:0@whole]"}},
      {"two half-sheet pages of one source, then an A4 source",
       {{"a", {{kHalf, kHalf}}}, {"b", {{kA4}}}}, {"a", "b"}, true, false,
       {"2100x2970[a:0@top,a:1@bottom]", "2100x2970[b:0@whole]"}},
      {"without PagesInPaper every page keeps its own size",
       {{"a", {{kHalf, kHalf}}}, {"b", {{kA4}}}, {"c", half1}}, {"a", "b", "c"}, false, false,
       {"2100x1400[a:0@whole]", "2100x1400[a:1@whole]", "2100x2970[b:0@whole]", "2100x1400[c:0@whole]"}},
      {"InvoicePageOnly places page 0 and pairs with the next source's first page",
       {{"a", {{kHalf, kHalf, kA4}}}, {"b", {{kHalf, kA4}}}}, {"a", "b"}, true, true,
       {"2100x2970[a:0@top,b:0@bottom]"}},
      {"InvoicePageOnly: a half-sheet page before an A4 source stays alone",
       {{"a", {{kHalf, kHalf}}}, {"b", {{kA4, kHalf}}}}, {"a", "b"}, true, true,
       {"2100x1400[a:0@whole]", "2100x2970[b:0@whole]"}},
      {"an unopenable source in the middle does not break the pairing",
       {{"a", half1}, {"b", half1}}, {"a", "missing", "b"}, true, false,
       {"2100x2970[a:0@top,b:0@bottom]"}},
      {"a pair runs across documents, the rest of the second document follows",
       {{"a", half1}, {"b", {{kHalf, kHalf, kHalf}}}}, {"a", "b"}, true, false,
       {"2100x2970[a:0@top,b:0@bottom]", "2100x2970[b:1@top,b:2@bottom]"}},
      {"sizes inside the tolerance pair, sizes outside do not",
       {{"a", {{{198.1f, 136.1f}}}}, {"b", {{{221.9f, 143.9f}}}}, {"c", {{{198, 140}}}}, {"d", {{{210, 144}}}}},
       {"a", "b", "c", "d"}, true, false,
       {"2100x2970[a:0@top,b:0@bottom]", "1980x1400[c:0@whole]", "2100x1440[d:0@whole]"}},
      {"an invalid page is left out; its neighbour is then no successor",
       {{"a", SourceScript{{kHalf, kHalf}, 2, 0, true, false, {1}}}, {"b", {{kA4}}}}, {"a", "b"}, true, false,
       {"2100x1400[a:0@whole]", "2100x2970[b:0@whole]"}},
      {"a source whose first page is invalid does not start a pair",
       {{"a", half1}, {"b", SourceScript{{kHalf, kHalf}, 2, 0, true, false, {0}}}}, {"a", "b"}, true, false,
       {"2100x1400[a:0@whole]", "2100x1400[b:1@whole]"}},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    host.manager.files.clear();
    for (const auto& [name, script] : c.sources) host.manager.files[name] = script;
    IG_Document* result = Merge(c.order, Options(c.pagesInPaper, c.invoicePageOnly));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result, merged_->doc.get());
    EXPECT_EQ(Layout(), c.layout);
    // Every drawn page was parsed first and followed by UpdatePage of its target.
    EXPECT_EQ(merged_->doc->unparsedImports, 0);
    ASSERT_EQ(merged_->doc->updates.size(), merged_->doc->drawn.size());
    for (size_t i = 0; i < merged_->doc->drawn.size(); ++i)
      EXPECT_EQ(merged_->doc->updates[i], merged_->doc->drawn[i].targetPage * 10);
    // Only the new document stays open, in the caller's context.
    EXPECT_EQ(Count().liveDocuments, 1);
    EXPECT_EQ(Count().liveContexts, 1);
    EXPECT_TRUE(merged_->errors.empty());
  }
}

TEST_F(MergeTest, NullOptionsMeanNeitherOption) {
  host.manager.files = {{"a", {{kHalf, kHalf}}}, {"b", {{kHalf}}}};
  ASSERT_NE(Merge({"a", "b"}, nullptr), nullptr);
  EXPECT_EQ(Layout(), (std::vector<std::string>{"2100x1400[a:0@whole]", "2100x1400[a:1@whole]", "2100x1400[b:0@whole]"}));
}

TEST_F(MergeTest, FinishStampsCreatorAndEndsProgress) {
  host.manager.files = {{"a", {{kHalf}}}, {"b", {{kHalf}}}};
  ASSERT_NE(Merge({"a", "b"}, Options(true, false)), nullptr);
  EXPECT_EQ(host.manager.createdTarget, "/out/merged.ofd");
  EXPECT_EQ(merged_->doc->metadata, (std::vector<std::pair<std::string, std::string>>{
                                        {"Creator", "NAB INVOICE Creator"}, {"CreatorVersion", "5.11.25.0723.1651"}}));
  FakeProgress& p = merged_->progress;
  EXPECT_EQ(p.begun, "MergeInvoices|Merge|0|100");
  // load a, load b, document a, page a0, document b, page b0, close a, close b, end.
  EXPECT_EQ(p.positions, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 100}));
  EXPECT_TRUE(p.ended);
  EXPECT_FALSE(p.badSetPos);
  ASSERT_FALSE(host.logger.lines.empty());
  EXPECT_EQ(host.logger.lines.front(), (std::pair<int, std::string>{ITQLogger::kDebug, "OFDInvoice::MergeInvoices"}));
}

TEST_F(MergeTest, ProgressStaysUnderEachPhaseCap) {
  std::vector<std::string> order;
  for (int i = 0; i < 30; ++i) {
    std::string n = "f" + std::to_string(i);
    host.manager.files[n] = {{kA4, kA4, kA4}};
    order.push_back(n);
  }
  ASSERT_NE(Merge(order, nullptr), nullptr);
  const std::vector<int>& pos = merged_->progress.positions;
  ASSERT_EQ(pos.size(), 30u + 30u * 4u + 30u + 1u);
  for (size_t i = 0; i < pos.size(); ++i) {
    if (i > 0) EXPECT_GE(pos[i], pos[i - 1]);
    if (i < 30) EXPECT_LE(pos[i], 19);
    else if (i < 150) EXPECT_LE(pos[i], 79);
    else if (i < 180) EXPECT_LE(pos[i], 99);
  }
  EXPECT_EQ(pos[29], 19);
  EXPECT_EQ(pos[149], 79);
  EXPECT_EQ(pos[179], 99);
  EXPECT_EQ(pos.back(), 100);
  EXPECT_EQ(merged_->doc->GetPageCount(), 90);
}

TEST_F(MergeTest, NothingToMergeGivesNullAndClosesTheNewDocument) {
  host.manager.files = {{"empty", SourceScript{}}};
  for (const std::vector<std::string>& order : {std::vector<std::string>{}, std::vector<std::string>{"missing", "empty"}}) {
    Count().createdClosed = false;
    EXPECT_EQ(Merge(order, Options(true, false)), nullptr);
    EXPECT_TRUE(Count().createdClosed);
    EXPECT_EQ(merged_->doc, nullptr);
    EXPECT_EQ(Count().liveDocuments, 0);
    EXPECT_EQ(Count().liveContexts, 1);
    EXPECT_TRUE(merged_->errors.empty());
  }
}

TEST_F(MergeTest, CreateDocumentFailureBeginsNoProgress) {
  host.manager.failCreate = true;
  host.manager.files = {{"a", {{kHalf}}}};
  EXPECT_EQ(Merge({"a"}, nullptr), nullptr);
  EXPECT_TRUE(merged_->progress.begun.empty());
  EXPECT_TRUE(merged_->progress.positions.empty());
  EXPECT_EQ(Count().liveContexts, 1);
}

TEST_F(MergeTest, SealAndSignatureFailuresLeaveTheFileOutAndKeepTheError) {
  SourceScript sealedOk{{kHalf}};
  sealedOk.sealCount = 2;
  SourceScript sealedBad = sealedOk;
  sealedBad.decryptOk = false;
  SourceScript noSign{{kHalf}};
  noSign.noSign = true;
  host.manager.files = {{"ok", sealedOk}, {"bad", sealedBad}, {"nosign", noSign}, {"plain", {{kHalf}}}};
  ASSERT_NE(Merge({"ok", "bad", "nosign", "plain"}, Options(true, false)), nullptr);
  EXPECT_EQ(Layout(), (std::vector<std::string>{"2100x2970[ok:0@top,plain:0@bottom]"}));
  EXPECT_EQ(merged_->errors, (std::vector<std::pair<TQErrorCode, std::string>>{{0x2000006u, "DecryptSeal error"},
                                                                               {0x2000006u, "ITQApiSign null"}}));
  // DecryptSeal runs only for documents that carry seals.
  EXPECT_EQ(Count().decryptCalls, 2);
}

TEST_F(MergeTest, TypeThreeSourcesAreConvertedOrLeftOut) {
  SourceScript other{{kHalf}};
  other.docType = 3;
  other.convertsTo = "converted";
  SourceScript broken = other;
  broken.convertsTo.clear();  // the converter fails
  SourceScript dangling = other;
  dangling.convertsTo = "nowhere";  // converts, but the result does not open
  host.manager.files = {{"x.pdf", other}, {"broken.pdf", broken}, {"dangling.pdf", dangling},
                        {"converted", {{kHalf}}}, {"b", {{kHalf}}}};
  ASSERT_NE(Merge({"x.pdf", "broken.pdf", "dangling.pdf", "b"}, Options(true, false)), nullptr);
  EXPECT_EQ(Layout(), (std::vector<std::string>{"2100x2970[converted:0@top,b:0@bottom]"}));

  host.hasConverter = false;
  ASSERT_NE(Merge({"x.pdf", "b"}, Options(true, false)), nullptr);
  EXPECT_EQ(Layout(), (std::vector<std::string>{"2100x1400[b:0@whole]"}));
}

// Cancellation at every poll of a run: null, the check point logged, nothing left open, the
// progress not ended.
TEST_F(MergeTest, CancellationAtEveryCheckPoint) {
  SourceScript conv{{kHalf}};
  conv.docType = 3;
  conv.convertsTo = "converted";
  host.manager.files = {{"a", {{kHalf, kHalf}}}, {"x.pdf", conv}, {"converted", {{kHalf}}}};
  // Polls: load a (1), load x.pdf (2), document a (3), pages (4, 5), document x (6), page (7),
  // close a (8), close x (9).
  const int expected[] = {3322, 3322, 3450, 3492, 3492, 3450, 3492, 3586, 3586};
  for (int poll = 1; poll <= 9; ++poll) {
    SCOPED_TRACE(poll);
    host.logger.lines.clear();
    Count().createdClosed = false;
    CCA_ArrayTemplate<CCA_WString> files;
    for (const char* n : {"a", "x.pdf"}) files.Add(CCA_WString(Utf8ToUtf16(n)));
    merged_ = std::make_unique<FakeContext>();
    merged_->progress.cancelAtPoll = poll;
    EXPECT_EQ(invoice.MergeInvoices(merged_.get(), files, "/out/m.ofd", Options(true, false)), nullptr);
    EXPECT_EQ(InfoLines(), std::vector<std::string>{"OFDInvoice::MergeInvoices is canceled " +
                                                    std::to_string(expected[poll - 1]) + ". LINE:"});
    EXPECT_TRUE(Count().createdClosed);
    EXPECT_EQ(Count().saveCalls, 0);  // a cancelled merge writes no file
    EXPECT_FALSE(merged_->progress.ended);
    EXPECT_EQ(Count().liveDocuments, 0);
    EXPECT_EQ(Count().liveContexts, 1);
  }
}

}  // namespace
