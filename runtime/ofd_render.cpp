/*
 * Turns a render request into a call on the separately loaded renderer: the request is checked
 * against the open document, translated to the module's own types, and the drawing is moved back
 * into the caller's result. Both public functions get the renderer through RenderEntry, so they
 * give the same reason when it cannot be loaded. Without BILLTALLY_HAVE_RENDER both still exist
 * but can only refuse.
 */
#include "runtime/ofd_render.h"

#include "runtime/ofd_adapter.h"

#if BILLTALLY_HAVE_RENDER
#include "render/module.h"
#include "runtime/module_loader.h"
#endif

namespace {

// The module's entry point, loaded on first use; null with the reason in why without it.
#if BILLTALLY_HAVE_RENDER
TQRenderPagesFn RenderEntry(std::string* why) {
  const ofdhost::LoadedModule& m = ofdhost::LoadModule("libtqrender.so", TQ_RENDER_MODULE_ENTRY, "drawing documents");
  if (!m.entry && why) *why = m.error;
  return reinterpret_cast<TQRenderPagesFn>(m.entry);
}
#endif

}  // namespace

bool TQRenderAvailable(std::string* why) {
#if BILLTALLY_HAVE_RENDER
  return RenderEntry(why) != nullptr;
#else
  if (why) *why = "this build has no renderer (it was configured without cairo)";
  return false;
#endif
}

bool TQRenderDocument(TQContext* ctx, const TQRenderOptions& options, TQRenderResult& result, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // Cleared before any check, so a reused result never keeps outputs of an earlier call after a
  // failure.
  result = TQRenderResult();
  ofd::Document* doc = ctx ? ofdhost::EngineOf(ctx->GetDocument()) : nullptr;
  if (!doc) return fail("the context holds no OFD document");
#if BILLTALLY_HAVE_RENDER
  if (options.format != "pdf" && options.format != "png")
    return fail("unknown output format \"" + options.format + "\"");
  rendermodule::Request request;
  request.pdf = options.format == "pdf";
  request.dpi = options.dpi;
  request.title = options.title;
  for (int p : options.pages) {
    // The sign is tested before the cast, which would turn -1 into a huge index. The message
    // counts from one: index 3 of a three-page document is reported as page 4.
    if (p < 0 || static_cast<std::size_t>(p) >= doc->PageCount())
      return fail("the document has no page " + std::to_string(p + 1));
    request.pages.push_back(static_cast<std::size_t>(p));
  }
  if (request.pages.empty())
    for (std::size_t i = 0; i < doc->PageCount(); ++i) request.pages.push_back(i);
  if (request.pages.empty()) return fail("the document has no pages");
  std::string why;
  TQRenderPagesFn render = RenderEntry(&why);
  if (!render) return fail(why);
  rendermodule::Result drawn;
  // Whatever drawn holds is passed on even when ok is false, so success is told by the return
  // value alone.
  const bool ok = render(rendermodule::kRenderModuleVersion, *doc, request, drawn, error);
  result.outputs = std::move(drawn.outputs);
  for (std::size_t p : drawn.pages) result.pages.push_back(static_cast<int>(p));
  result.warnings = std::move(drawn.warnings);
  return ok;
#else
  (void)options;
  return fail("this build has no renderer (cairo was not found when it was configured)");
#endif
}
