// Open + text of every page, per real sample.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ofd/document.h"

namespace {

std::string SamplesDir() {
  if (const char* env = std::getenv("BILLTALLY_SAMPLES")) {
    std::string dir = env;
    std::ifstream probe(dir + "/ofd/standard-1p.ofd");
    return probe ? dir + "/ofd" : dir;
  }
  return BILLTALLY_DEFAULT_SAMPLES;
}

std::string Load(const std::string& name) {
  std::ifstream in(SamplesDir() + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The file is read once; each iteration opens the package from memory (zip directory, OFD.xml,
// Document.xml) and builds the text of every page (page and template XML, glyph model, the
// page's text in reading order).
void OpenAndReadAllText(benchmark::State& state, const char* name) {
  const std::string bytes = Load(name);
  if (bytes.empty()) {
    state.SkipWithError("sample missing");
    return;
  }
  std::size_t glyphs = 0, pages = 0;
  for (auto _ : state) {
    ofd::Error e;
    auto doc = ofd::Document::OpenMemory(bytes, e);
    if (!doc) {
      state.SkipWithError(e.message.c_str());
      return;
    }
    for (std::size_t i = 0; i < doc->PageCount(); ++i) {
      const ofd::PageText& t = doc->Text(i);
      std::string all = t.TextByRect(ofd::Rect{-1e300, -1e300, 1e300, 1e300}, "\n");
      benchmark::DoNotOptimize(all.data());
      glyphs += t.glyphs.size();
      ++pages;
    }
  }
  state.counters["pages/s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
  state.counters["glyphs"] = benchmark::Counter(static_cast<double>(glyphs), benchmark::Counter::kAvgIterations);
}

// Text by rectangle and search on an already read page, as the extractors call them.
void RegionReads(benchmark::State& state) {
  const std::string bytes = Load("standard-goodslist-5p.ofd");
  ofd::Error e;
  auto doc = ofd::Document::OpenMemory(bytes, e);
  if (!doc) {
    state.SkipWithError(e.message.c_str());
    return;
  }
  const ofd::PageText& t = doc->Text(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(t.TextByRect(ofd::Rect{164, 6.2, 204, 11.2}));
    benchmark::DoNotOptimize(t.LinePiecesInRect(ofd::Rect{156, 17, 210.6, 37}));
    benchmark::DoNotOptimize(t.Search("发票代码", " "));
  }
}

}  // namespace

BENCHMARK_CAPTURE(OpenAndReadAllText, standard_goodslist_5p, "standard-goodslist-5p.ofd");
BENCHMARK_CAPTURE(OpenAndReadAllText, standard_1p, "standard-1p.ofd");
BENCHMARK_CAPTURE(OpenAndReadAllText, standard_text_only, "standard-text-only.ofd");
BENCHMARK_CAPTURE(OpenAndReadAllText, digital_special_1p, "digital-special-1p.ofd");
BENCHMARK_CAPTURE(OpenAndReadAllText, not_invoice_bank_receipt, "not-invoice-bank-receipt.ofd");
BENCHMARK_CAPTURE(OpenAndReadAllText, not_invoice_attachment, "not-invoice-attachment.ofd");
BENCHMARK(RegionReads);

BENCHMARK_MAIN();
