// Runs one reading operation a given number of times through the plugin as the host loads it,
// for instruction counts under callgrind (the count does not depend on the machine's load):
//
//   valgrind --tool=callgrind --toggle-collect='Run*' reading_calls data standard-1p.ofd 20
//
// Operations: info, data (the document opened once, before the loop) and info-open, data-open
// (open + call + close in the loop). The catalogue is loaded by a first call outside the loop.
// Exits non-zero when a call does not read what it should.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/tq_host.h"
#define BILLTALLY_SAMPLES_NO_GTEST
#include "tests/support/samples.h"

namespace {

TQHost* host = nullptr;
ITQApiInvoice_Dev* invoice = nullptr;

bool Call(ITQApiContext* ctx, bool info) {
  if (info) {
    G_InvoiceInfoData record;
    return invoice->GetInvoiceInfo(ctx, &record) && !record.InvoiceNo.IsEmpty();
  }
  TQSharedPtr<TQJson> result = invoice->GetInvoiceData(ctx, TQSharedPtr<TQJson>());
  TQSharedPtr<TQJson> list = result ? result->GetArray("Invoices") : nullptr;
  return list && list->GetArraySize() >= 1;
}

bool OpenCallClose(const CCA_WString& path, bool info) {
  ITQApiContext* ctx = host->CreateContext(0);
  bool ok = host->GetDocumentManager()->OpenDocument(ctx, path, nullptr) != nullptr;
  if (ok) {
    ok = Call(ctx, info);
    host->GetDocumentManager()->CloseDocument(ctx);
  }
  host->ReleaseContext(&ctx);
  return ok;
}

}  // namespace

// Kept out of line so that callgrind can collect exactly the measured loop.
extern "C" __attribute__((noinline)) int RunCalls(const CCA_WString& path, bool info, bool withOpen, int count) {
  int failures = 0;
  if (withOpen) {
    for (int i = 0; i < count; ++i) failures += OpenCallClose(path, info) ? 0 : 1;
    return failures;
  }
  ITQApiContext* ctx = host->CreateContext(0);
  if (!host->GetDocumentManager()->OpenDocument(ctx, path, nullptr)) {
    host->ReleaseContext(&ctx);
    return count;
  }
  for (int i = 0; i < count; ++i) failures += Call(ctx, info) ? 0 : 1;
  host->GetDocumentManager()->CloseDocument(ctx);
  host->ReleaseContext(&ctx);
  return failures;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: reading_calls info|data|info-open|data-open <sample> <count>\n");
    return 2;
  }
  const std::string op = argv[1];
  const bool info = op.rfind("info", 0) == 0;
  const bool withOpen = op.find("-open") != std::string::npos;
  const int count = std::atoi(argv[3]);
  TQHost h;
  h.Logger().SetLevel(-1);
  if (h.LoadPlugins() != 1 || !h.GetDocumentManager()) return 3;
  host = &h;
  invoice = h.GetInvoiceInterface(TQ_DOC_OFD);
  if (!invoice) return 3;
  const CCA_WString path = CCA_StringConverter::utf8_to_unicode(billtally_test::Sample(argv[2]).c_str());
  if (!OpenCallClose(path, info)) {  // loads the catalogue, warms the caches of the process
    std::fprintf(stderr, "%s of %s read nothing\n", argv[1], argv[2]);
    return 1;
  }
  int failures = RunCalls(path, info, withOpen, count);
  h.UnloadPlugins();
  if (failures) std::fprintf(stderr, "%d of %d calls read nothing\n", failures, count);
  return failures ? 1 : 0;
}
