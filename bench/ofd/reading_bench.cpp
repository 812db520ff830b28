// Reading invoices end to end through the host and the plugin as the host loads it: the
// calls the extractors and the command line make, per real sample.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "host/tq_host.h"
#include "invoice/ofd_invoice.h"

namespace {

std::string Sample(const char* name) {
  const char* env = std::getenv("BILLTALLY_SAMPLES");
  std::string dir = BILLTALLY_DEFAULT_SAMPLES;
  if (env) dir = std::string(env) + "/ofd";
  return dir + "/" + name;
}

const char* const kSamples[] = {"standard-1p.ofd", "standard-goodslist-5p.ofd",
                                "standard-text-only.ofd", "digital-special-1p.ofd"};

// A host with the plugin loaded and its logger quiet.
struct Loaded {
  Loaded() {
    host.Logger().SetLevel(-1);
    ok = host.LoadPlugins() == 1 && host.GetDocumentManager();
    if (ok) invoice = host.GetInvoiceInterface(TQ_DOC_OFD);
    ok = ok && invoice;
  }
  ~Loaded() { host.UnloadPlugins(); }
  TQHost host;
  ITQApiInvoice_Dev* invoice = nullptr;
  bool ok = false;
};

bool Open(benchmark::State& state, Loaded& l, ITQApiContext* ctx, const char* name) {
  const CCA_WString path = CCA_StringConverter::utf8_to_unicode(Sample(name).c_str());
  if (l.host.GetDocumentManager()->OpenDocument(ctx, path, nullptr)) return true;
  state.SkipWithError("sample not readable");
  return false;
}

// GetInvoiceData of a document opened once: every iteration reads all its invoices again.
void BM_GetInvoiceData(benchmark::State& state) {
  const char* name = kSamples[state.range(0)];
  state.SetLabel(name);
  Loaded l;
  if (!l.ok) {
    state.SkipWithError("plugin or document manager missing");
    return;
  }
  ITQApiContext* ctx = l.host.CreateContext(0);
  if (Open(state, l, ctx, name)) {
    for (auto _ : state) {
      TQSharedPtr<TQJson> result = l.invoice->GetInvoiceData(ctx, TQSharedPtr<TQJson>());
      if (!result || result->GetArray("Invoices")->GetArraySize() < 1) state.SkipWithError("no invoice read");
      benchmark::DoNotOptimize(result);
    }
    l.host.GetDocumentManager()->CloseDocument(ctx);
  }
  l.host.ReleaseContext(&ctx);
}
BENCHMARK(BM_GetInvoiceData)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The same with the document opened and closed in every iteration: what one file costs.
void BM_OpenGetInvoiceDataClose(benchmark::State& state) {
  const char* name = kSamples[state.range(0)];
  state.SetLabel(name);
  Loaded l;
  if (!l.ok) {
    state.SkipWithError("plugin or document manager missing");
    return;
  }
  for (auto _ : state) {
    ITQApiContext* ctx = l.host.CreateContext(0);
    if (!Open(state, l, ctx, name)) {
      l.host.ReleaseContext(&ctx);
      break;
    }
    TQSharedPtr<TQJson> result = l.invoice->GetInvoiceData(ctx, TQSharedPtr<TQJson>());
    if (!result || result->GetArray("Invoices")->GetArraySize() < 1) state.SkipWithError("no invoice read");
    benchmark::DoNotOptimize(result);
    l.host.GetDocumentManager()->CloseDocument(ctx);
    l.host.ReleaseContext(&ctx);
  }
}
BENCHMARK(BM_OpenGetInvoiceDataClose)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// GetInvoiceInfo (the invoice XML attachment) on a freshly opened document: open + read + close.
void BM_OpenGetInvoiceInfoClose(benchmark::State& state) {
  const char* name = kSamples[state.range(0)];
  state.SetLabel(name);
  Loaded l;
  if (!l.ok) {
    state.SkipWithError("plugin or document manager missing");
    return;
  }
  for (auto _ : state) {
    ITQApiContext* ctx = l.host.CreateContext(0);
    if (!Open(state, l, ctx, name)) {
      l.host.ReleaseContext(&ctx);
      break;
    }
    G_InvoiceInfoData record;
    if (!l.invoice->GetInvoiceInfo(ctx, &record) || record.InvoiceNo.IsEmpty())
      state.SkipWithError("no invoice read");
    benchmark::DoNotOptimize(record);
    l.host.GetDocumentManager()->CloseDocument(ctx);
    l.host.ReleaseContext(&ctx);
  }
}
BENCHMARK(BM_OpenGetInvoiceInfoClose)->Arg(0)->Unit(benchmark::kMicrosecond);

// Opening and closing alone, for scale.
void BM_OpenClose(benchmark::State& state) {
  const char* name = kSamples[state.range(0)];
  state.SetLabel(name);
  Loaded l;
  if (!l.ok) {
    state.SkipWithError("plugin or document manager missing");
    return;
  }
  for (auto _ : state) {
    ITQApiContext* ctx = l.host.CreateContext(0);
    if (!Open(state, l, ctx, name)) {
      l.host.ReleaseContext(&ctx);
      break;
    }
    l.host.GetDocumentManager()->CloseDocument(ctx);
    l.host.ReleaseContext(&ctx);
  }
}
BENCHMARK(BM_OpenClose)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
