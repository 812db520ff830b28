// libFuzzer target: the renderer on hostile page content. The first input byte picks one of
// the real packages of package_parts.h and what the rest of the input is: page 0's content,
// the template page of page 0 (both spliced into the real package, so fonts, images, seals and
// draw parameters are the sample's), or a whole package. Page 0 is drawn to PNG at 40 dpi and
// to PDF; a failed draw of a page that exists aborts.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/pipeline/package_parts.h"
#include "render/render.h"

namespace {

pipefuzz::Package* Packages() {
  static pipefuzz::Package* pkgs = [] {
    auto* p = new pipefuzz::Package[pipefuzz::kSampleCount];
    for (int i = 0; i < pipefuzz::kSampleCount; ++i)
      if (!pipefuzz::LoadPackage(pipefuzz::kSampleNames[i], p[i])) std::abort();
    return p;
  }();
  return pkgs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// fontconfig and cairo fill process-wide caches on first use: fill them before the inputs,
// so that libFuzzer's leak check sees only what one input leaves behind.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (int s = 0; s < pipefuzz::kSampleCount; ++s) {
    const unsigned char first = static_cast<unsigned char>(2 + 3 * s);
    std::string whole;
    pipefuzz::ReadFile(pipefuzz::SamplesDir() + "/" + pipefuzz::kSampleNames[s], whole);
    std::string input = std::string(1, static_cast<char>(first)) + whole;
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned char first = data[0];
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const int mode = first % 3;
  const pipefuzz::Package& pkg = Packages()[(first / 3) % pipefuzz::kSampleCount];
  std::string bytes =
      mode == 2 ? rest : pipefuzz::BuildZip(pkg, mode == 0 ? pipefuzz::kPageContent : pipefuzz::kTemplateContent, rest);
  ofd::Limits limits;
  limits.maxEntryBytes = 4u << 20;
  limits.maxDocumentBytes = 16u << 20;
  limits.maxPages = 16;
  ofd::Error error;
  auto doc = ofd::Document::OpenMemory(std::move(bytes), error, limits);
  if (!doc || doc->PageCount() == 0) return 0;
  render::RenderLimits rl;
  rl.maxObjects = 20000;
  rl.maxGlyphs = 100000;
  rl.maxPathOperators = 100000;
  rl.maxImagePixels = 4u << 20;
  rl.maxPagePixels = 4u << 20;
  render::Renderer r(*doc, rl);
  render::Warnings w;
  std::string out, err;
  if (!r.RenderPng(0, 40, out, w, &err)) {
    std::fprintf(stderr, "PNG of an existing page failed: %s\n", err.c_str());
    std::abort();
  }
  if (!r.RenderPdf({0}, out, w, &err)) {
    std::fprintf(stderr, "PDF of an existing page failed: %s\n", err.c_str());
    std::abort();
  }
  return 0;
}
