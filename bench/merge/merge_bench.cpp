// Merging through the real host: 100 one-page invoices, two to an A4 page, from open to the
// saved package. Also the writer alone (ImportPage + Serialize) on pre-opened sources.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "runtime/tq_host.h"
#include "invoice/ofd_invoice.h"
#include "ofd/writer/writer.h"
#include "plugin/billtally_plugin.h"
#define BILLTALLY_SAMPLES_NO_GTEST
#include "tests/support/samples.h"

namespace {

using billtally_test::Sample;

void BM_MergeInvoices100(benchmark::State& state) {
  TQHost host;
  // The shared plugin state points at this function's local host, so it is set back to null before
  // host is destroyed.
  billtally::State().host = &host;
  OFDInvoice invoice(TQ_DOC_OFD);
  CCA_ArrayTemplate<CCA_WString> files;
  for (int i = 0; i < 100; ++i) files.Add(CCA_WString(Utf8ToUtf16(Sample("standard-1p.ofd"))));
  auto options = TQJson::NewObject();
  options->SetBool("PagesInPaper", true);
  // The process id in the name keeps benchmark processes running at the same time from writing to
  // one file.
  const std::string target =
      (std::filesystem::temp_directory_path() / ("bt_merge_bench_" + std::to_string(::getpid()) + ".ofd")).string();
  for (auto _ : state) {
    ITQApiContext* ctx = host.CreateContext(0);
    IG_Document* merged = invoice.MergeInvoices(ctx, files, target.c_str(), options);
    // Two invoices per sheet turn the 100 inputs into 50 pages; another count means the merge did
    // not do the expected work.
    if (!merged || merged->GetPageCount() != 50) state.SkipWithError("merge failed");
    host.GetDocumentManager()->SaveDocument(ctx);  // writes the package
    host.GetDocumentManager()->CloseDocument(ctx);
    host.ReleaseContext(&ctx);
  }
  // Counts input pages, not sheets: 10 passes in 2 seconds give 500 pages/s.
  state.counters["pages/s"] = benchmark::Counter(100.0 * state.iterations(), benchmark::Counter::kIsRate);
  std::filesystem::remove(target);
  billtally::State().host = nullptr;
}
BENCHMARK(BM_MergeInvoices100)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_WriterImportAndSerialize100(benchmark::State& state) {
  ofd::Error e;
  auto src = ofd::Document::OpenMemory(billtally_test::ReadSample("standard-1p.ofd"), e);
  if (!src) {
    state.SkipWithError("sample missing");
    return;
  }
  std::vector<ofd::writer::SealStamp> seals;
  // Seals are decoded once, outside the timing; each import borrows the vector by pointer, so it
  // must outlive the loop.
  ofd::writer::DecodeSeals(*src, seals, nullptr);
  for (auto _ : state) {
    ofd::writer::NewDocument out("unused.ofd");
    for (int i = 0; i < 100; i += 2) {
      // Inserting at PageCount() appends. With i stepping by 2, a pass makes 50 A4 sheets and 100
      // imports.
      ofd::writer::NewPage* page = out.InsertPage(out.PageCount(), 210, 297);
      // Both rectangles are corner pairs in millimetres: 5.67 to 145.67, then 151.3 to 291.33,
      // which leaves 5.67 at the far edge of the 297 sheet.
      out.ImportPage({src.get(), 0, &seals}, page, {0, 5.67, 210, 145.67});
      out.ImportPage({src.get(), 0, &seals}, page, {0, 151.3, 210, 291.33});
    }
    benchmark::DoNotOptimize(out.Serialize());
  }
  state.counters["pages/s"] = benchmark::Counter(100.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriterImportAndSerialize100)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
