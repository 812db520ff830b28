// merge_files OUTPUT.ofd INPUT.ofd...: merges invoice files through the real host with
// {"PagesInPaper": true} (add --first-page for "InvoicePageOnly") and saves the result. Used to
// make files for the independent-reader check in tools/render.
#include <cstdio>
#include <cstring>

#include "runtime/tq_host.h"
#include "invoice/ofd_invoice.h"
#include "plugin/billtally_plugin.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: merge_files [--first-page] OUTPUT.ofd INPUT.ofd...\n");
    return 2;
  }
  int arg = 1;
  bool firstPage = false;
  if (!std::strcmp(argv[arg], "--first-page")) {
    firstPage = true;
    ++arg;
  }
  const char* output = argv[arg++];
  TQHost host;
  billtally::State().host = &host;
  OFDInvoice invoice(TQ_DOC_OFD);
  CCA_ArrayTemplate<CCA_WString> files;
  for (; arg < argc; ++arg) files.Add(CCA_WString(Utf8ToUtf16(argv[arg])));
  auto options = TQJson::NewObject();
  options->SetBool("PagesInPaper", true);
  options->SetBool("InvoicePageOnly", firstPage);
  ITQApiContext* ctx = host.CreateContext(0);
  IG_Document* merged = invoice.MergeInvoices(ctx, files, output, options);
  int pages = merged ? merged->GetPageCount() : 0;
  for (const auto& r : static_cast<TQContext*>(ctx)->Reports())
    std::fprintf(stderr, "%s 0x%X %s\n", r.via.c_str(), r.code, r.message.c_str());
  bool saved = merged && host.GetDocumentManager()->SaveDocument(ctx);
  host.GetDocumentManager()->CloseDocument(ctx);
  host.ReleaseContext(&ctx);
  billtally::State().host = nullptr;
  if (!saved) {
    std::fprintf(stderr, "merge failed\n");
    return 1;
  }
  std::printf("%s: %d page(s)\n", output, pages);
  return 0;
}
