// Loading the template catalogue, and reading a fully digital e-invoice through its template
// with the plugin as the host loads it (open + GetInvoiceData).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "runtime/tq_host.h"
#include "invoice/ofd_invoice.h"
#define BILLTALLY_SAMPLES_NO_GTEST
#include "tests/support/samples.h"

namespace {

using billtally_test::Sample;

// The OFDInvoice is built inside the loop, so its construction and destruction are timed together
// with InitTemplate. A load that succeeds with no templates still counts as an error.
void BM_InitTemplate(benchmark::State& state) {
  for (auto _ : state) {
    OFDInvoice invoice(TQ_DOC_OFD);
    bool ok = invoice.InitTemplate();
    benchmark::DoNotOptimize(ok);
    if (!ok || invoice.TemplateCount() == 0) state.SkipWithError("template index not found");
  }
}
BENCHMARK(BM_InitTemplate)->Unit(benchmark::kMicrosecond);

// Plugins are loaded once, before the loop. The time covers creating a context, opening the file,
// reading it, closing it and releasing the context.
void BM_DigitalInvoice(benchmark::State& state) {
  TQHost host;
  host.Logger().SetLevel(-1);
  if (host.LoadPlugins() != 1 || !host.GetDocumentManager()) {
    state.SkipWithError("plugin or document manager missing");
    return;
  }
  ITQApiInvoice_Dev* invoice = host.GetInvoiceInterface(TQ_DOC_OFD);
  const CCA_WString path = CCA_StringConverter::utf8_to_unicode(Sample("digital-special-1p.ofd").c_str());
  for (auto _ : state) {
    ITQApiContext* ctx = host.CreateContext(0);
    if (!host.GetDocumentManager()->OpenDocument(ctx, path, nullptr)) {
      state.SkipWithError("sample not readable");
      // The break skips the release at the end of the loop body, so this path has to release the
      // context itself.
      host.ReleaseContext(&ctx);
      break;
    }
    TQSharedPtr<TQJson> result = invoice->GetInvoiceData(ctx, TQSharedPtr<TQJson>());
    if (!result || result->GetArray("Invoices")->GetArraySize() != 1) state.SkipWithError("no invoice read");
    host.GetDocumentManager()->CloseDocument(ctx);
    host.ReleaseContext(&ctx);
  }
  // The interface came from a loaded plugin, so unloading waits until the last iteration is over.
  host.UnloadPlugins();
}
BENCHMARK(BM_DigitalInvoice)->Unit(benchmark::kMillisecond);

}  // namespace
