// Drawing the host's OFD documents: the pages of a context's document as one PDF or as PNG
// pictures, through the renderer module (render/module.h), loaded from the host library's
// folder the first time a document is drawn. It is built when cairo was found at configure
// time; otherwise, or when the module cannot be loaded, TQRenderAvailable() is false and
// TQRenderDocument says why.
#pragma once

#include <string>
#include <vector>

#include "runtime/tq_host.h"

struct TQRenderOptions {
  std::string format = "pdf";  // "pdf": one document; "png": one picture per page
  double dpi = 200;            // PNG resolution
  std::vector<int> pages;      // zero-based page indexes, in output order; empty: every page
  std::string title;           // PDF title when the document has none of its own
};

struct TQRenderResult {
  std::vector<std::string> outputs;   // the PDF, or one PNG per page
  std::vector<int> pages;             // the page index of each PNG
  std::vector<std::string> warnings;  // what was skipped while drawing, each named once
};

// Loads the renderer module when it is not loaded yet. False, with the reason in *why, when
// there is no renderer.
TQ_API bool TQRenderAvailable(std::string* why = nullptr);

// Renders the OFD document of ctx. False (with *error) when the context holds no OFD document,
// a page index is out of range, the format or resolution is not usable, or the output cannot
// be made; what was skipped on pages that were drawn is in result.warnings.
TQ_API bool TQRenderDocument(TQContext* ctx, const TQRenderOptions& options, TQRenderResult& result,
                             std::string* error);
