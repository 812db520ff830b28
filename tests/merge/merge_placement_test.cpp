// MergeInvoices over a scripted host: which page goes where, which sources are left out, what
// is reported, and that every path closes what it opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "invoice/ofd_invoice.h"
#include "merge/merge_layout.h"
#include "plugin/billtally_plugin.h"
#include "tests/support/fake_host.h"

using fakehost::CountingProgress;
using fakehost::FakeDocument;
using fakehost::FakeFile;
using fakehost::PageSize;
using fakehost::ScriptedHost;

namespace {

// Two of these stacked are 280 high and fit on one kA4 page of 297, which is the pairing most
// tests look for.
const PageSize kHalf{210, 140};
const PageSize kA4{210, 297};

enum SlotKind { kTop, kBottom, kWhole, kOther };

// Slots are compared edge by edge with a small tolerance for float rounding. A rectangle that
// matches none becomes kOther, so a misplaced page shows as "other" in the layout text instead of
// passing unnoticed.
SlotKind KindOf(const CCA_GRect& r) {
  auto same = [](const CCA_GRect& a, const CCA_GRect& b) {
    return std::fabs(a.left - b.left) < 1e-4 && std::fabs(a.top - b.top) < 1e-4 &&
           std::fabs(a.right - b.right) < 1e-4 && std::fabs(a.bottom - b.bottom) < 1e-4;
  };
  if (same(r, billtally::TopSlot())) return kTop;
  if (same(r, billtally::BottomSlot())) return kBottom;
  if (same(r, billtally::WholePageSlot())) return kWhole;
  return kOther;
}

// One drawn page: "file:page@slot"; the layout of a target page is its size and drawn pages.
std::string Describe(const FakeDocument::Import& d) {
  // Indexed by SlotKind, so the order of these words must follow the order of the enum.
  const char* slot[] = {"top", "bottom", "whole", "other"};
  return d.sourceDocument + ":" + std::to_string(d.sourcePage) + "@" + slot[KindOf(d.slot)];
}

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.Logger().SetKeepLines(true);
    host.Logger().SetLevel(-1);  // keep the lines, print none
    // The plugin finds its host and logger through globals, so both must be set before any merge
    // runs.
    billtally::State().host = &host;
    PluginLogger = &host.Logger();
  }
  void TearDown() override {
    // The context goes first, while the host is still registered. The two counts below are then
    // expected to be zero, so a context or document left open in any test of this fixture fails
    // here.
    merged_.reset();
    billtally::State().host = nullptr;
    PluginLogger = nullptr;
    // Only the caller's context may remain; its document is gone with it.
    EXPECT_EQ(host.liveContexts(), 0);
    EXPECT_EQ(host.manager().liveDocuments, 0);
  }

  // A fresh caller's context (made by the host, so that it is counted) with a fresh progress.
  void NewCaller() {
    // The old context holds a raw pointer to the old progress, so it must be destroyed before
    // progress_ is replaced on the next line.
    merged_.reset();
    progress_ = std::make_unique<CountingProgress>();
    // merged_ takes ownership, so the next NewCaller or TearDown deletes this context.
    merged_.reset(host.CreateContext(0));
    merged_->SetProgress(progress_.get());
  }

  // The returned document lives in the caller's context. A second call in the same test replaces
  // that context, so earlier results and Created() pointers must not be used after it.
  IG_Document* Merge(const std::vector<std::string>& names, TQSharedPtr<TQJson> options) {
    CCA_ArrayTemplate<CCA_WString> files;
    for (const auto& n : names) files.Add(CCA_WString(Utf8ToUtf16(n)));
    NewCaller();
    return invoice.MergeInvoices(merged_.get(), files, "/out/merged.ofd", options);
  }

  // The document MergeInvoices created in the caller's context (null when it was closed).
  FakeDocument* Created() { return dynamic_cast<FakeDocument*>(merged_->GetDocument()); }

  // What MergeInvoices reported to the caller's context with SetError.
  std::vector<std::pair<TQErrorCode, std::string>> Errors() const {
    std::vector<std::pair<TQErrorCode, std::string>> out;
    // The context also records reports made in other ways; only those marked SetError are kept, in
    // the order they came.
    for (const TQContext::Report& r : merged_->Reports())
      if (r.via == "SetError") out.emplace_back(r.code, r.message);
    return out;
  }

  // Both keys are written even when false, so an explicit false is tested here and missing options
  // are tested by passing null instead.
  static TQSharedPtr<TQJson> Options(bool pagesInPaper, bool invoicePageOnly) {
    auto o = TQJson::NewObject();
    o->SetBool("PagesInPaper", pagesInPaper);
    o->SetBool("InvoicePageOnly", invoicePageOnly);
    return o;
  }

  // "WxH[drawn,drawn]" per target page, in page order.
  std::vector<std::string> Layout() {
    std::vector<std::string> out;
    FakeDocument* d = Created();
    // A merge whose document was closed gives an empty layout rather than a crash.
    if (!d) return out;
    for (int i = 0; i < d->GetPageCount(); ++i) {
      IG_Page* p = d->GetPage(i);
      // Sizes are multiplied by ten and rounded, so one decimal survives without float noise: 210
      // prints as 2100, and 198.1f would print as 1981.
      std::string s = std::to_string(static_cast<int>(std::lround(p->GetPageWidth() * 10))) + "x" +
                      std::to_string(static_cast<int>(std::lround(p->GetPageHeight() * 10))) + "[";
      bool first = true;
      // All imports are scanned for each page, so drawings on one page appear in the order they
      // were made. For a pair, the top slot is therefore expected before the bottom one.
      for (const FakeDocument::Import& dr : d->imports)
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
    for (const std::string& line : host.Logger().Lines())
      if (line.rfind("info: ", 0) == 0) out.push_back(line.substr(6));
    return out;
  }

  ScriptedHost host;
  OFDInvoice invoice{TQ_DOC_OFD};
  std::unique_ptr<CountingProgress> progress_;
  std::unique_ptr<TQContext> merged_;
};

// The values sit on both sides of each bound: 198 and 222 fail where 198.1 and 221.9 pass, and 136
// and 144 fail where 136.1 and 143.9 pass. The 140 x 210 case shows that a turned half sheet does
// not count.
TEST(HalfSheetTest, ToleranceBoundsAreStrict) {
  struct Case {
    float w, h;
    bool half;
  } cases[] = {
      {210, 140, true},  {198.1f, 136.1f, true}, {221.9f, 143.9f, true}, {198, 140, false}, {222, 140, false},
      {210, 136, false}, {210, 144, false},      {210, 297, false},      {140, 210, false}, {0, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(billtally::IsHalfSheetSize(c.w, c.h), c.half) << c.w << " x " << c.h;
  // A missing page must answer false, so a caller may ask about a successor that does not exist.
  EXPECT_FALSE(billtally::IsHalfSheetPage(nullptr));
}

struct PlacementCase {
  const char* name;
  std::vector<std::pair<std::string, FakeFile>> sources;  // names not scripted do not open
  // The merge argument, kept apart from sources so that a row can name a file that has no script.
  std::vector<std::string> order;
  bool pagesInPaper, invoicePageOnly;
  std::vector<std::string> layout;
};

TEST_F(MergeTest, PlacementTable) {
  const FakeFile half1{{kHalf}};
  // Pairing looks only at the very next page to be placed. In the last row b:0 is invalid, so a:0
  // stays alone although b:1 is a valid half sheet. A source that does not open is different: it
  // drops out beforehand, so a and b still pair around "missing". A page used as the lower half is
  // not placed again, which is why b continues with b:1 in the cross-document row.
  const std::vector<PlacementCase> cases = {
      {"two half-sheet sources share one A4 page",
       {{"a", half1}, {"b", half1}},
       {"a", "b"},
       true,
       false,
       {"2100x2970[a:0@top,b:0@bottom]"}},
      {"a third half-sheet page without a successor keeps its own size",
       {{"a", half1}, {"b", half1}, {"c", half1}},
       {"a", "b", "c"},
       true,
       false,
       {"2100x2970[a:0@top,b:0@bottom]", "2100x1400[c:0@whole]"}},
      {"two half-sheet pages of one source, then an A4 source",
       {{"a", {{kHalf, kHalf}}}, {"b", {{kA4}}}},
       {"a", "b"},
       true,
       false,
       {"2100x2970[a:0@top,a:1@bottom]", "2100x2970[b:0@whole]"}},
      {"without PagesInPaper every page keeps its own size",
       {{"a", {{kHalf, kHalf}}}, {"b", {{kA4}}}, {"c", half1}},
       {"a", "b", "c"},
       false,
       false,
       {"2100x1400[a:0@whole]", "2100x1400[a:1@whole]", "2100x2970[b:0@whole]", "2100x1400[c:0@whole]"}},
      {"InvoicePageOnly places page 0 and pairs with the next source's first page",
       {{"a", {{kHalf, kHalf, kA4}}}, {"b", {{kHalf, kA4}}}},
       {"a", "b"},
       true,
       true,
       {"2100x2970[a:0@top,b:0@bottom]"}},
      {"InvoicePageOnly: a half-sheet page before an A4 source stays alone",
       {{"a", {{kHalf, kHalf}}}, {"b", {{kA4, kHalf}}}},
       {"a", "b"},
       true,
       true,
       {"2100x1400[a:0@whole]", "2100x2970[b:0@whole]"}},
      {"an unopenable source in the middle does not break the pairing",
       {{"a", half1}, {"b", half1}},
       {"a", "missing", "b"},
       true,
       false,
       {"2100x2970[a:0@top,b:0@bottom]"}},
      {"a pair runs across documents, the rest of the second document follows",
       {{"a", half1}, {"b", {{kHalf, kHalf, kHalf}}}},
       {"a", "b"},
       true,
       false,
       {"2100x2970[a:0@top,b:0@bottom]", "2100x2970[b:1@top,b:2@bottom]"}},
      {"sizes inside the tolerance pair, sizes outside do not",
       {{"a", {{{198.1f, 136.1f}}}}, {"b", {{{221.9f, 143.9f}}}}, {"c", {{{198, 140}}}}, {"d", {{{210, 144}}}}},
       {"a", "b", "c", "d"},
       true,
       false,
       {"2100x2970[a:0@top,b:0@bottom]", "1980x1400[c:0@whole]", "2100x1440[d:0@whole]"}},
      {"an invalid page is left out; its neighbour is then no successor",
       {{"a", FakeFile{.pages = {kHalf, kHalf}, .invalidPages = {1}}}, {"b", {{kA4}}}},
       {"a", "b"},
       true,
       false,
       {"2100x1400[a:0@whole]", "2100x2970[b:0@whole]"}},
      {"a source whose first page is invalid does not start a pair",
       {{"a", half1}, {"b", FakeFile{.pages = {kHalf, kHalf}, .invalidPages = {0}}}},
       {"a", "b"},
       true,
       false,
       {"2100x1400[a:0@whole]", "2100x1400[b:1@whole]"}},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The host is shared by all rows, so scripts of an earlier row must go, or a name meant to be
    // missing could open.
    host.manager().files.clear();
    for (const auto& [name, file] : c.sources) host.manager().files[name] = file;
    IG_Document* result = Merge(c.order, Options(c.pagesInPaper, c.invoicePageOnly));
    // Stops the test here, because the checks below dereference the created document.
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result, Created());
    EXPECT_EQ(Layout(), c.layout);
    // Every page was drawn without options after both pages were parsed, and followed by
    // UpdatePage of its target.
    const FakeDocument& merged = *Created();
    for (const FakeDocument::Import& imp : merged.imports) {
      EXPECT_TRUE(imp.sourceParsed && imp.targetParsed) << Describe(imp);
      EXPECT_FALSE(imp.hadOptions) << Describe(imp);
    }
    // Asserted before the loop, which uses one index for both lists.
    ASSERT_EQ(merged.updates.size(), merged.imports.size());
    // Update i must name the target of import i with flags 0. A shared A4 page is therefore
    // updated twice, once after each half.
    for (size_t i = 0; i < merged.imports.size(); ++i)
      EXPECT_EQ(merged.updates[i], std::make_pair(merged.imports[i].targetPage, 0));
    // Only the new document stays open, in the caller's context.
    EXPECT_EQ(host.manager().liveDocuments, 1);
    EXPECT_EQ(host.liveContexts(), 1);
    EXPECT_TRUE(Errors().empty());
  }
}

// All three pages are half sheets that PagesInPaper would pair, so three separate pages prove that
// pairing is off when options are null.
TEST_F(MergeTest, NullOptionsMeanNeitherOption) {
  host.manager().files = {{"a", {{kHalf, kHalf}}}, {"b", {{kHalf}}}};
  ASSERT_NE(Merge({"a", "b"}, nullptr), nullptr);
  EXPECT_EQ(Layout(),
            (std::vector<std::string>{"2100x1400[a:0@whole]", "2100x1400[a:1@whole]", "2100x1400[b:0@whole]"}));
}

// With two one-page sources the run is short enough to check each progress position exactly, along
// with the metadata and the first log line.
TEST_F(MergeTest, FinishStampsCreatorAndEndsProgress) {
  host.manager().files = {{"a", {{kHalf}}}, {"b", {{kHalf}}}};
  ASSERT_NE(Merge({"a", "b"}, Options(true, false)), nullptr);
  EXPECT_EQ(host.manager().createdTarget, "/out/merged.ofd");
  EXPECT_EQ(Created()->metadataWrites,
            (std::vector<std::pair<std::string, std::string>>{{"Creator", "NAB INVOICE Creator"},
                                                              {"CreatorVersion", "5.11.25.0723.1651"}}));
  CountingProgress& p = *progress_;
  EXPECT_EQ(p.begins, 1);
  // The recorded event holds the name, the text and the range, so this one string checks all the
  // arguments of Begin.
  EXPECT_EQ(p.events.front(), "Begin MergeInvoices Merge 0 100");
  // load a, load b, document a, page a0, document b, page b0, close a, close b, end.
  EXPECT_EQ(p.positions, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 100}));
  EXPECT_EQ(p.ends, 1);
  // Every step says "Merge" and passes -1.
  EXPECT_EQ(std::count(p.texts.begin(), p.texts.end(), "Merge"), static_cast<long>(p.texts.size()));
  EXPECT_EQ(std::count(p.reserved.begin(), p.reserved.end(), -1), static_cast<long>(p.reserved.size()));
  const std::vector<std::string> lines = host.Logger().Lines();
  // Guards front() below, which is undefined on an empty vector.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "debug: OFDInvoice::MergeInvoices");
}

// Uses enough files to push each phase beyond its share of the range, where the position has to
// stop at the cap instead of running into the next phase.
TEST_F(MergeTest, ProgressStaysUnderEachPhaseCap) {
  std::vector<std::string> order;
  for (int i = 0; i < 30; ++i) {
    std::string n = "f" + std::to_string(i);
    host.manager().files[n] = {{kA4, kA4, kA4}};
    order.push_back(n);
  }
  ASSERT_NE(Merge(order, nullptr), nullptr);
  const std::vector<int>& pos = progress_->positions;
  // One step per load (30), one per document plus three pages each (30 x 4 = 120), one per close
  // (30) and the final one: 181. The index ranges below, 0 to 29, 30 to 149 and 150 to 179, follow
  // from this.
  ASSERT_EQ(pos.size(), 30u + 30u * 4u + 30u + 1u);
  for (size_t i = 0; i < pos.size(); ++i) {
    // Positions may repeat at a cap but must not go back, not even where one phase hands over to
    // the next.
    if (i > 0) EXPECT_GE(pos[i], pos[i - 1]);
    if (i < 30)
      EXPECT_LE(pos[i], 19);
    else if (i < 150)
      EXPECT_LE(pos[i], 79);
    else if (i < 180)
      EXPECT_LE(pos[i], 99);
  }
  // The last step of each phase sits exactly on its cap, which shows that the cap was reached and
  // that the upper bounds above are tight.
  EXPECT_EQ(pos[29], 19);
  EXPECT_EQ(pos[149], 79);
  EXPECT_EQ(pos[179], 99);
  EXPECT_EQ(pos.back(), 100);
  // 30 files of three A4 pages, none paired: 90 target pages.
  EXPECT_EQ(Created()->GetPageCount(), 90);
}

// Covers no names at all, and names that yield no page: one source does not open and the other
// opens with zero pages. Neither counts as an error, so nothing may be reported.
TEST_F(MergeTest, NothingToMergeGivesNullAndClosesTheNewDocument) {
  host.manager().files = {{"empty", FakeFile{}}};
  for (const std::vector<std::string>& order :
       {std::vector<std::string>{}, std::vector<std::string>{"missing", "empty"}}) {
    // The flag stays set once raised, so it is cleared for each round; otherwise the second round
    // would pass on the first one's close.
    host.manager().createdClosed = false;
    EXPECT_EQ(Merge(order, Options(true, false)), nullptr);
    EXPECT_TRUE(host.manager().createdClosed);
    // The caller's context survives, but its document is closed and no longer reachable through
    // it.
    EXPECT_EQ(merged_->GetDocument(), nullptr);
    EXPECT_EQ(host.manager().liveDocuments, 0);
    EXPECT_EQ(host.liveContexts(), 1);
    EXPECT_TRUE(Errors().empty());
  }
}

// Progress may begin only after the new document exists. No Begin, no position and no other event
// may be recorded when creation fails.
TEST_F(MergeTest, CreateDocumentFailureBeginsNoProgress) {
  host.manager().failCreate = true;
  host.manager().files = {{"a", {{kHalf}}}};
  EXPECT_EQ(Merge({"a"}, nullptr), nullptr);
  EXPECT_EQ(progress_->begins, 0);
  EXPECT_TRUE(progress_->events.empty());
  EXPECT_TRUE(progress_->positions.empty());
  EXPECT_EQ(host.liveContexts(), 1);
}

// The two rejected files lie between "ok" and "plain", so the shared page also shows that rejected
// sources do not interrupt a pair. The merge succeeds while the errors stay on the caller's
// context.
TEST_F(MergeTest, SealAndSignatureFailuresLeaveTheFileOutAndKeepTheError) {
  FakeFile sealedOk{{kHalf}};
  sealedOk.sealCount = 2;
  FakeFile sealedBad = sealedOk;
  sealedBad.decryptSucceeds = false;
  FakeFile noSign{{kHalf}};
  noSign.hasSignService = false;
  host.manager().files = {{"ok", sealedOk}, {"bad", sealedBad}, {"nosign", noSign}, {"plain", {{kHalf}}}};
  ASSERT_NE(Merge({"ok", "bad", "nosign", "plain"}, Options(true, false)), nullptr);
  EXPECT_EQ(Layout(), (std::vector<std::string>{"2100x2970[ok:0@top,plain:0@bottom]"}));
  // In source order: "bad" fails to decrypt, then "nosign" has no sign service. Both use the same
  // code and differ only in the message.
  EXPECT_EQ(Errors(), (std::vector<std::pair<TQErrorCode, std::string>>{{0x2000006u, "DecryptSeal error"},
                                                                        {0x2000006u, "ITQApiSign null"}}));
  // DecryptSeal runs only for documents that carry seals.
  EXPECT_EQ(host.manager().decryptCalls, 2);
}

TEST_F(MergeTest, TypeThreeSourcesAreConvertedOrLeftOut) {
  // Each type 3 script has a half-sheet page of its own, so a source wrongly merged without
  // conversion would appear in the layout under its own name.
  FakeFile other{{kHalf}};
  other.docType = 3;
  other.convertsTo = "converted";
  FakeFile broken = other;
  broken.convertsTo.clear();  // the converter fails
  FakeFile dangling = other;
  dangling.convertsTo = "nowhere";  // converts, but the result does not open
  host.manager().files = {
      {"x.pdf", other}, {"broken.pdf", broken}, {"dangling.pdf", dangling}, {"converted", {{kHalf}}}, {"b", {{kHalf}}}};
  // Only "x.pdf" gets through. Its drawing is listed under "converted" because the page comes from
  // the converted document, which then pairs with "b" past the two failures.
  ASSERT_NE(Merge({"x.pdf", "broken.pdf", "dangling.pdf", "b"}, Options(true, false)), nullptr);
  EXPECT_EQ(Layout(), (std::vector<std::string>{"2100x2970[converted:0@top,b:0@bottom]"}));

  // Without a converter the type 3 source drops out and "b" has no partner, so it keeps its own
  // size.
  host.hasConverter = false;
  ASSERT_NE(Merge({"x.pdf", "b"}, Options(true, false)), nullptr);
  EXPECT_EQ(Layout(), (std::vector<std::string>{"2100x1400[b:0@whole]"}));
}

// Cancellation at every poll of a run: null, the check point logged, nothing left open, the
// progress not ended.
TEST_F(MergeTest, CancellationAtEveryCheckPoint) {
  // A converted source is included so that cancelling is also tried while a conversion result is
  // involved, with more than plain files to clean up.
  FakeFile conv{{kHalf}};
  conv.docType = 3;
  conv.convertsTo = "converted";
  host.manager().files = {{"a", {{kHalf, kHalf}}}, {"x.pdf", conv}, {"converted", {{kHalf}}}};
  // Polls: load a (1), load x.pdf (2), document a (3), pages (4, 5), document x (6), page (7),
  // close a (8), close x (9).
  const int expected[] = {3322, 3322, 3450, 3492, 3492, 3450, 3492, 3586, 3586};
  // Nine is the number of polls in a complete run of these two sources. Adding a source, a page or
  // a poll changes it, along with the table above.
  for (int poll = 1; poll <= 9; ++poll) {
    SCOPED_TRACE(poll);
    // Lines collect across rounds, and the check below expects exactly one info line.
    host.Logger().ClearLines();
    host.manager().createdClosed = false;
    // The Merge helper is not used because it creates the progress and starts the merge in one go.
    // Here the cancel point has to be set between those two steps.
    CCA_ArrayTemplate<CCA_WString> files;
    for (const char* n : {"a", "x.pdf"}) files.Add(CCA_WString(Utf8ToUtf16(n)));
    NewCaller();
    progress_->CancelAtPoll(poll);
    EXPECT_EQ(invoice.MergeInvoices(merged_.get(), files, "/out/m.ofd", Options(true, false)), nullptr);
    EXPECT_EQ(InfoLines(), std::vector<std::string>{"OFDInvoice::MergeInvoices is canceled " +
                                                    std::to_string(expected[poll - 1]) + ". LINE:"});
    // The new document must be closed even when the cancel comes at the first poll, before any
    // source is loaded.
    EXPECT_TRUE(host.manager().createdClosed);
    EXPECT_EQ(host.manager().saveCalls, 0);  // a cancelled merge writes no file
    // End marks a completed merge, so a cancelled one must leave it uncalled.
    EXPECT_EQ(progress_->ends, 0);
    // No document may stay open at any cancel point, neither the new one nor a source already
    // loaded. The one context left is the caller's.
    EXPECT_EQ(host.manager().liveDocuments, 0);
    EXPECT_EQ(host.liveContexts(), 1);
  }
}

}  // namespace
