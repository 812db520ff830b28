// One-page PDF invoices read four ways, in one run: standard-1p.pdf (CID fonts not embedded:
// Debian's pdfminer has no CJK CMaps and reads only its 176 ASCII characters of 827) and
// standard-1p-embedded-fonts.pdf (embedded subsets with ToUnicode: both read all 599).
//  * HostGetInvoiceData: what a host caller pays: open the PDF through the host (the PDF
//    module, MuPDF and the page text) and GetInvoiceData of the plugin, then close;
//  * MupdfFloor: MuPDF alone opening the same bytes and building the structured text of the
//    page with the options the engine uses, the floor under the first;
//  * MupdfWarmContext: the floor in one context kept across documents (what a context shared by
//    a process's documents could save);
//  * Pdfminer: the character extraction of pdfminer on the same file (pdfminer_chars.py, timed
//    inside Python, interpreter start left out).
// Targets: HostGetInvoiceData at most 1.5x MupdfFloor, and at least 20x faster than Pdfminer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "runtime/tq_host.h"
#define BILLTALLY_SAMPLES_NO_GTEST
#include "tests/support/samples.h"

namespace {

const char* const kSamples[] = {"../pdf/standard-1p.pdf", "../pdf/standard-1p-embedded-fonts.pdf"};

std::string Bytes(int sample) {
  std::ifstream in(billtally_test::Sample(kSamples[sample]), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Loaded {
  TQHost host;
  ITQApiInvoice_Dev* invoice = nullptr;
  Loaded() {
    host.Logger().SetLevel(-1);
    if (host.LoadPlugins() == 1 && host.GetDocumentManager()) invoice = host.GetInvoiceInterface(TQ_DOC_OTHER);
  }
  ~Loaded() { host.UnloadPlugins(); }
};
Loaded& Plugin() {
  static Loaded loaded;
  return loaded;
}

void HostGetInvoiceData(benchmark::State& state) {
  if (!Plugin().invoice) {
    state.SkipWithError("plugin, PDF module or document manager missing");
    return;
  }
  const std::string bytes = Bytes(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TQContext* ctx = Plugin().host.CreateContext(0);
    std::unique_ptr<ICA_StreamReader> reader(ICA_StreamReader::CreateMemoryStreamReader(bytes.data(), bytes.size(), 0));
    IG_Document* doc = Plugin().host.GetDocumentManager()->OpenDocumentFromStream(ctx, reader.get(), 0, nullptr);
    TQSharedPtr<TQJson> result = doc ? Plugin().invoice->GetInvoiceData(ctx, nullptr) : nullptr;
    TQSharedPtr<TQJson> list = result ? result->GetArray("Invoices") : nullptr;
    const bool ok = list && list->GetArraySize() == 1;
    if (doc) Plugin().host.GetDocumentManager()->CloseDocument(ctx);
    Plugin().host.ReleaseContext(&ctx);
    if (!ok) {
      state.SkipWithError("the sample was not read as one invoice");
      break;
    }
  }
}
BENCHMARK(HostGetInvoiceData)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Open and structured text of page 0 in ctx; the number of characters, -1 on failure.
int MupdfRead(fz_context* ctx, const std::string& bytes) {
  fz_stream* stm = nullptr;
  pdf_document* doc = nullptr;
  fz_page* page = nullptr;
  fz_stext_page* text = nullptr;
  int chars = 0;
  fz_var(stm);
  fz_var(doc);
  fz_var(page);
  fz_var(text);
  fz_var(chars);
  fz_try(ctx) {
    stm = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    doc = pdf_open_document_with_stream(ctx, stm);
    page = fz_load_page(ctx, &doc->super, 0);
    fz_stext_options opts{};
    opts.flags =
        FZ_STEXT_PRESERVE_WHITESPACE | FZ_STEXT_INHIBIT_SPACES | FZ_STEXT_PRESERVE_SPANS | FZ_STEXT_MEDIABOX_CLIP;
    text = fz_new_stext_page_from_page(ctx, page, &opts);
    for (fz_stext_block* b = text->first_block; b; b = b->next)
      if (b->type == FZ_STEXT_BLOCK_TEXT)
        for (fz_stext_line* l = b->u.t.first_line; l; l = l->next)
          for (fz_stext_char* c = l->first_char; c; c = c->next) ++chars;
  }
  fz_always(ctx) {
    fz_drop_stext_page(ctx, text);
    fz_drop_page(ctx, page);
    pdf_drop_document(ctx, doc);
    fz_drop_stream(ctx, stm);
  }
  fz_catch(ctx) { chars = -1; }
  return chars;
}

// The same in a context of its own, as the engine opens each document.
int MupdfOnce(const std::string& bytes) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) return -1;
  const int chars = MupdfRead(ctx, bytes);
  fz_drop_context(ctx);
  return chars;
}

void MupdfFloor(benchmark::State& state) {
  const std::string bytes = Bytes(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (MupdfOnce(bytes) <= 0) {
      state.SkipWithError("MuPDF could not read the sample");
      break;
    }
  }
}
BENCHMARK(MupdfFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The floor with one context kept across documents: what MuPDF keeps in a context (its CJK
// fallback fonts, the base-14 fonts, the store) is then loaded once. The gap to MupdfFloor is
// what a context shared by a process's documents could save.
void MupdfWarmContext(benchmark::State& state) {
  const std::string bytes = Bytes(static_cast<int>(state.range(0)));
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx || MupdfRead(ctx, bytes) <= 0) {
    state.SkipWithError("MuPDF could not read the sample");
    fz_drop_context(ctx);
    return;
  }
  for (auto _ : state) {
    if (MupdfRead(ctx, bytes) <= 0) {
      state.SkipWithError("MuPDF could not read the sample");
      break;
    }
  }
  fz_drop_context(ctx);
}
BENCHMARK(MupdfWarmContext)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void Pdfminer(benchmark::State& state) {
  const int runs = 20;
  std::string command = std::string("/usr/bin/python3 ") + BILLTALLY_BENCH_PDF_DIR + "/pdfminer_chars.py '" +
                        billtally_test::Sample(kSamples[state.range(0)]) + "' " + std::to_string(runs);
  std::vector<double> seconds;
  if (FILE* p = popen(command.c_str(), "r")) {
    double s = 0;
    long n = 0;
    while (std::fscanf(p, "%lf %ld", &s, &n) == 2) seconds.push_back(s);
    pclose(p);
  }
  if (seconds.size() != static_cast<std::size_t>(runs)) {
    state.SkipWithError("pdfminer (python3-pdfminer) did not run");
    for (auto _ : state) {
    }
    return;
  }
  std::size_t i = 0;
  for (auto _ : state) state.SetIterationTime(seconds[i++ % seconds.size()]);
}
BENCHMARK(Pdfminer)->Arg(0)->Arg(1)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
