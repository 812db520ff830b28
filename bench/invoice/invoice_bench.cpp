// The reading operations through the plugin as the host loads it: GetInvoiceInfo (from the
// attachment and from the page text) and GetInvoiceData of every sample, each with the
// document opened once outside the loop and with open + close inside it.
#include <benchmark/benchmark.h>

#include <string>

#include "runtime/tq_host.h"
#define BILLTALLY_SAMPLES_NO_GTEST
#include "tests/support/samples.h"

namespace {

using billtally_test::Sample;

// The host with the plugin loaded, shared by every benchmark of the run.
struct Loaded {
  // Declared before invoice, which is obtained from it; ~Loaded unloads the plugins while host is
  // still alive.
  TQHost host;
  ITQApiInvoice_Dev* invoice = nullptr;
  Loaded() {
    host.Logger().SetLevel(-1);
    // Both checks must pass before the interface is fetched. Otherwise invoice stays null, which
    // Run and BM_OpenClose test before they open a sample.
    if (host.LoadPlugins() == 1 && host.GetDocumentManager()) invoice = host.GetInvoiceInterface(TQ_DOC_OFD);
  }
  ~Loaded() { host.UnloadPlugins(); }
};
Loaded& Plugin() {
  // Built on the first call, so loading the plugin happens when a benchmark first asks for it, not
  // at registration.
  static Loaded loaded;
  return loaded;
}

// A context holding the opened sample; closed and released when the object goes.
struct Opened {
  ITQApiContext* ctx = nullptr;
  bool ok = false;
  explicit Opened(const CCA_WString& path) {
    // Needs a loaded document manager, so callers check Plugin().invoice first. The context exists
    // even when opening fails, hence the separate ok flag.
    ctx = Plugin().host.CreateContext(0);
    ok = Plugin().host.GetDocumentManager()->OpenDocument(ctx, path, nullptr) != nullptr;
  }
  ~Opened() {
    // Closing comes before the release because it still needs the context; a sample that failed to
    // open is only released.
    if (ok) Plugin().host.GetDocumentManager()->CloseDocument(ctx);
    Plugin().host.ReleaseContext(&ctx);
  }
};

CCA_WString Wide(const std::string& s) { return CCA_StringConverter::utf8_to_unicode(s.c_str()); }

bool InfoOnce(ITQApiContext* ctx) {
  G_InvoiceInfoData record;
  bool ok = Plugin().invoice->GetInvoiceInfo(ctx, &record);
  benchmark::DoNotOptimize(record);
  // An empty invoice number counts as a failed read, even when the call itself returns true.
  return ok && !record.InvoiceNo.str().empty();
}

bool DataOnce(ITQApiContext* ctx, int invoices) {
  TQSharedPtr<TQJson> result = Plugin().invoice->GetInvoiceData(ctx, TQSharedPtr<TQJson>());
  TQSharedPtr<TQJson> list = result ? result->GetArray("Invoices") : nullptr;
  // The count must match exactly. For a sample expecting 0, the "Invoices" array must still be
  // present and empty; a null result fails.
  return list && list->GetArraySize() == invoices;
}

// kind 0: GetInvoiceInfo, 1: GetInvoiceData; withOpen: open + close inside the loop.
void Run(benchmark::State& state, const std::string& name, int kind, int invoices, bool withOpen) {
  if (!Plugin().invoice) {
    state.SkipWithError("plugin or document manager missing");
    return;
  }
  const CCA_WString path = Wide(Sample(name));
  auto call = [&](ITQApiContext* ctx) { return kind == 0 ? InfoOnce(ctx) : DataOnce(ctx, invoices); };
  if (withOpen) {
    for (auto _ : state) {
      // Destroyed at the end of each pass, so close and release are timed along with the open.
      Opened d(path);
      if (!d.ok || !call(d.ctx)) {
        state.SkipWithError("sample not read as expected");
        // SkipWithError does not leave a range-for loop by itself, hence the break.
        break;
      }
    }
  } else {
    // Opened before the loop starts the timer and closed after it stops, so only the call is
    // measured.
    Opened d(path);
    if (!d.ok) {
      state.SkipWithError("sample not readable");
      return;
    }
    for (auto _ : state) {
      if (!call(d.ctx)) {
        state.SkipWithError("sample not read as expected");
        break;
      }
    }
  }
}

void BM_OpenClose(benchmark::State& state, const std::string& name) {
  const CCA_WString path = Wide(Sample(name));
  // An error set before the loop makes it run zero times, so Opened is not reached without a
  // plugin.
  if (!Plugin().invoice) state.SkipWithError("plugin or document manager missing");
  for (auto _ : state) {
    Opened d(path);
    if (!d.ok) {
      state.SkipWithError("sample not readable");
      break;
    }
  }
}

// Runs during static initialisation and registers 22 benchmarks: 2 samples with 2 variants, then 6
// samples with 3.
const bool registered = [] {
  const struct {
    const char* name;
    int invoices;
  } samples[] = {{"standard-1p.ofd", 1},        {"standard-goodslist-5p.ofd", 1},    {"standard-text-only.ofd", 1},
                 {"digital-special-1p.ofd", 1}, {"not-invoice-bank-receipt.ofd", 0}, {"not-invoice-attachment.ofd", 0}};
  for (const char* info : {"standard-1p.ofd", "standard-text-only.ofd"}) {
    std::string n = info;
    // n is captured by value because the lambda runs long after this loop's locals are gone.
    benchmark::RegisterBenchmark(("GetInvoiceInfo/" + n).c_str(), [n](benchmark::State& s) {
      Run(s, n, 0, 1, false);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("GetInvoiceInfo+open+close/" + n).c_str(), [n](benchmark::State& s) {
      Run(s, n, 0, 1, true);
    })->Unit(benchmark::kMicrosecond);
  }
  for (const auto& c : samples) {
    std::string n = c.name;
    int k = c.invoices;
    benchmark::RegisterBenchmark(("GetInvoiceData/" + n).c_str(), [n, k](benchmark::State& s) {
      Run(s, n, 1, k, false);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("GetInvoiceData+open+close/" + n).c_str(), [n, k](benchmark::State& s) {
      Run(s, n, 1, k, true);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("OpenClose/" + n).c_str(), [n](benchmark::State& s) {
      BM_OpenClose(s, n);
    })->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
