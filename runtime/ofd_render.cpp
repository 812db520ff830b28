#include "runtime/ofd_render.h"

#include "runtime/ofd_adapter.h"

#if BILLTALLY_HAVE_RENDER
#include "render/render.h"
#endif

bool TQRenderAvailable() { return BILLTALLY_HAVE_RENDER != 0; }

bool TQRenderDocument(TQContext* ctx, const TQRenderOptions& options, TQRenderResult& result, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  result = TQRenderResult();
  ofd::Document* doc = ctx ? ofdhost::EngineOf(ctx->GetDocument()) : nullptr;
  if (!doc) return fail("the context holds no OFD document");
#if BILLTALLY_HAVE_RENDER
  if (options.format != "pdf" && options.format != "png")
    return fail("unknown output format \"" + options.format + "\"");
  std::vector<std::size_t> pages;
  for (int p : options.pages) {
    if (p < 0 || static_cast<std::size_t>(p) >= doc->PageCount())
      return fail("the document has no page " + std::to_string(p + 1));
    pages.push_back(static_cast<std::size_t>(p));
  }
  if (pages.empty())
    for (std::size_t i = 0; i < doc->PageCount(); ++i) pages.push_back(i);
  if (pages.empty()) return fail("the document has no pages");
  render::Renderer renderer(*doc);
  render::Warnings warnings;
  bool ok = true;
  if (options.format == "pdf") {
    std::string pdf;
    ok = renderer.RenderPdf(pages, pdf, warnings, error, options.title);
    if (ok) result.outputs.push_back(std::move(pdf));
  } else {
    for (std::size_t p : pages) {
      std::string png;
      if (!renderer.RenderPng(p, options.dpi, png, warnings, error)) {
        ok = false;
        break;
      }
      result.outputs.push_back(std::move(png));
      result.pages.push_back(static_cast<int>(p));
    }
  }
  result.warnings = warnings.List();
  return ok;
#else
  (void)options;
  return fail("this build has no renderer (cairo was not found when it was configured)");
#endif
}
