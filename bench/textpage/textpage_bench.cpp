// The page-text source per real sample: classification and extraction of every page of an
// opened document (GetInvoiceDataFromTextPage), the same with the document's opening, and the
// steps of one page of standard-1p (where the time goes).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "runtime/tq_host.h"
#include "invoice/ofd_invoice.h"
#include "invoice/page_options.h"
#include "plugin/plugin_log.h"
#define BILLTALLY_SAMPLES_NO_GTEST
#include "tests/support/samples.h"

namespace {

using billtally_test::Sample;

// The benchmark argument indexes this table. DenseRange(0, 2) covers exactly these three entries,
// so a new sample also needs the ranges below widened.
const char* const kSamples[] = {"standard-1p.ofd", "standard-goodslist-5p.ofd", "standard-text-only.ofd"};

// The logger as the host leaves it: errors only.
struct Session {
  // PluginLogger is a global pointer. It is pointed at this host's logger, and the previous value
  // is kept so that the destructor can put it back.
  Session() {
    host.Logger().SetLevel(ITQLogger::kError);
    host.Logger().SetStream(nullptr);
    saved = PluginLogger;
    PluginLogger = &host.Logger();
  }
  // A destructor body runs before the members are destroyed, so the global stops pointing at the
  // host's logger while that logger still exists.
  ~Session() { PluginLogger = saved; }
  TQHost host;
  ITQLogger* saved = nullptr;
};

// The document is opened once, outside the loop, so only classification and extraction are timed.
// Subtracting this from BM_OpenAndTextPageSource for the same sample gives roughly the cost of
// opening and closing.
void BM_TextPageSource(benchmark::State& state) {
  const char* name = kSamples[state.range(0)];
  state.SetLabel(name);
  Session s;
  if (!s.host.GetDocumentManager()) {
    state.SkipWithError("document manager missing");
    return;
  }
  ITQApiContext* ctx = s.host.CreateContext(0);
  IG_Document* doc = s.host.GetDocumentManager()->OpenDocument(
      ctx, CCA_StringConverter::utf8_to_unicode(Sample(name).c_str()), nullptr);
  if (!doc) {
    state.SkipWithError("sample not readable");
    s.host.ReleaseContext(&ctx);
    return;
  }
  OFDInvoice invoice(TQ_DOC_OFD);
  for (auto _ : state) {
    // A new record in each iteration keeps fields read earlier from hiding a failed read.
    G_InvoiceInfoData record;
    bool ok = invoice.GetInvoiceDataFromTextPage(ctx, doc, &record);
    // A true result is not enough: an empty invoice number also marks the run as failed.
    if (!ok || record.InvoiceNo.IsEmpty()) state.SkipWithError("no invoice read");
    benchmark::DoNotOptimize(record);
  }
  s.host.GetDocumentManager()->CloseDocument(ctx);
  s.host.ReleaseContext(&ctx);
}
BENCHMARK(BM_TextPageSource)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// Here the context and the document live for one iteration only, so the time includes creating,
// opening, closing and releasing them. The host, the path conversion and the OFDInvoice stay
// outside the loop.
void BM_OpenAndTextPageSource(benchmark::State& state) {
  const char* name = kSamples[state.range(0)];
  state.SetLabel(name);
  Session s;
  if (!s.host.GetDocumentManager()) {
    state.SkipWithError("document manager missing");
    return;
  }
  const CCA_WString path = CCA_StringConverter::utf8_to_unicode(Sample(name).c_str());
  OFDInvoice invoice(TQ_DOC_OFD);
  for (auto _ : state) {
    ITQApiContext* ctx = s.host.CreateContext(0);
    IG_Document* doc = s.host.GetDocumentManager()->OpenDocument(ctx, path, nullptr);
    if (!doc) {
      state.SkipWithError("sample not readable");
      // The failed open leaves nothing to close, but the context still has to be released before
      // leaving the loop.
      s.host.ReleaseContext(&ctx);
      break;
    }
    G_InvoiceInfoData record;
    if (!invoice.GetInvoiceDataFromTextPage(ctx, doc, &record)) state.SkipWithError("no invoice read");
    benchmark::DoNotOptimize(record);
    s.host.GetDocumentManager()->CloseDocument(ctx);
    s.host.ReleaseContext(&ctx);
  }
}
BENCHMARK(BM_OpenAndTextPageSource)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The steps of page 0 of standard-1p, on a loaded text page.
void BM_TextPageSteps(benchmark::State& state) {
  // The position in this table is the benchmark argument, the case number in the switch below and
  // an entry of DenseRange(0, 5). The three have to change together, or a time appears under the
  // wrong label.
  static const char* const kSteps[] = {"page items",  "page items + classify", "label fields",
                                       "goods table", "one host search",       "one region read"};
  state.SetLabel(kSteps[state.range(0)]);
  Session s;
  if (!s.host.GetDocumentManager()) {
    state.SkipWithError("document manager missing");
    return;
  }
  ITQApiContext* ctx = s.host.CreateContext(0);
  IG_Document* doc = s.host.GetDocumentManager()->OpenDocument(
      ctx, CCA_StringConverter::utf8_to_unicode(Sample("standard-1p.ofd").c_str()), nullptr);
  if (!doc) {
    state.SkipWithError("sample not readable");
    s.host.ReleaseContext(&ctx);
    return;
  }
  OFDInvoice invoice(TQ_DOC_OFD);
  {
    // The page manager and the search are made from the document, so this inner block ends their
    // lifetime before CloseDocument is called.
    IG_PageManager pm(doc, 0);
    IG_TextPage* textPage = pm->GetTextPage(billtally::MergeTextOptions());
    TQTextLoadOption block = billtally::TextLoadOption();
    // The text is loaded and the search created before the loop, so neither cost shows up in the
    // steps.
    textPage->LoadText(&block);
    textPage->SetTextMode(1);
    std::unique_ptr<IG_Search> search(doc->CreateSearch(billtally::SearchOption(), billtally::MergeTextOptions()));
    for (auto _ : state) {
      // These objects are rebuilt for every iteration, so each step's time also holds their
      // construction and the filling of the context. No step sees items or fields left by an
      // earlier one.
      TextItemList items;
      G_InvoiceInfoData record;
      InvoicePageContext context;
      context.pageType = 1;
      context.document = doc;
      context.search = search.get();
      context.textPage = textPage;
      switch (state.range(0)) {
        case 0:
          invoice.GetPageTextItems(textPage, items);
          break;
        case 1: {
          invoice.GetPageTextItems(textPage, items);
          bool embedded = false;
          // The item list is collected again first, so the cost of classification alone is this
          // case's time minus that of case 0.
          benchmark::DoNotOptimize(invoice.CheckInvoice(textPage, items, doc, embedded));
          break;
        }
        case 2:
          // The item list is still empty here, since only cases 0, 1 and 5 fill it.
          invoice.GetBasicInvoiceData(context, items, &record);
          break;
        case 3: {
          TextItemList columns;
          invoice.GetExtraInvoiceData(context, columns, &record);
          break;
        }
        case 4: {
          CCA_GRect found;
          benchmark::DoNotOptimize(
              invoice.SearchInvoiceStrGRect(context, CCA_String("金额"), found, CCA_GRect(20, 40, 240, 129)));
          break;
        }
        case 5:
          invoice.GetRectTextItems(textPage, CCA_GRect(0, 0, 300, 50), items);
          break;
      }
      benchmark::DoNotOptimize(record);
      benchmark::DoNotOptimize(items);
    }
  }
  s.host.GetDocumentManager()->CloseDocument(ctx);
  s.host.ReleaseContext(&ctx);
}
BENCHMARK(BM_TextPageSteps)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

}  // namespace
