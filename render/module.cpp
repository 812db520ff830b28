// The renderer module's entry point: render::Renderer behind the interface of render/module.h.
#include "render/module.h"

#include "render/render.h"

extern "C" __attribute__((visibility("default"))) bool TQRenderPages(int version, ofd::Document& doc,
                                                                     const rendermodule::Request& request,
                                                                     rendermodule::Result& result,
                                                                     std::string* error) {
  // Compared before the document or the request is used, as their layout may differ between
  // versions.
  if (version != rendermodule::kRenderModuleVersion) {
    if (error) *error = "the renderer module was built for another version of the host library";
    return false;
  }
  render::Renderer renderer(doc);
  render::Warnings warnings;
  bool ok = true;
  if (request.pdf) {
    std::string pdf;
    ok = renderer.RenderPdf(request.pages, pdf, warnings, error, request.title);
    if (ok) result.outputs.push_back(std::move(pdf));
  } else {
    // Outputs and page indexes grow in step, so when the third page fails the first two PNGs stay
    // in result with their indexes.
    for (std::size_t p : request.pages) {
      std::string png;
      if (!renderer.RenderPng(p, request.dpi, png, warnings, error)) {
        ok = false;
        break;
      }
      result.outputs.push_back(std::move(png));
      result.pages.push_back(p);
    }
  }
  // Filled in after a failure too, so the caller learns what was skipped before the drawing
  // stopped.
  result.warnings = warnings.List();
  return ok;
}
