// The renderer module's interface: what the host library sees of the module it loads at run
// time to draw documents (libtqrender.so in the host library's folder). The renderer and what it
// links (cairo, fontconfig, FreeType, the image decoders) are loaded only by the commands that
// draw, so a process that only reads documents never maps them.
//
// The module is built from the same source tree and with the same compiler as the host: the
// document and the classes passed across (ofd::Document, std::string, std::vector) have one
// layout on both sides. kRenderModuleVersion changes whenever this header does; the module
// refuses a host of another.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ofd/document.h"

namespace rendermodule {

constexpr int kRenderModuleVersion = 1;

struct Request {
  bool pdf = true;                 // one PDF of the pages; false: one PNG per page
  double dpi = 200;                // PNG resolution
  std::vector<std::size_t> pages;  // page indexes in output order, each below the page count
  std::string title;               // PDF title when the document has none of its own
};

struct Result {
  std::vector<std::string> outputs;   // the PDF, or one PNG per page
  std::vector<std::size_t> pages;     // the page index of each PNG
  std::vector<std::string> warnings;  // what was skipped while drawing, each named once
};

}  // namespace rendermodule

extern "C" {
// Draws the pages of doc as the request asks. version is the caller's kRenderModuleVersion.
// False with the reason in *error (when error is not null) on a failure; the outputs made
// before it stay in result.
using TQRenderPagesFn = bool (*)(int version, ofd::Document& doc, const rendermodule::Request& request,
                                 rendermodule::Result& result, std::string* error);
}

// The entry point's name in the module.
#define TQ_RENDER_MODULE_ENTRY "TQRenderPages"
