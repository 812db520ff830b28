// billtally render, and the PDF form of billtally merge: OFD pages drawn to PDF or PNG.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/app.h"

namespace cli {

struct RenderOptions {
  std::vector<std::string> inputs;
  std::string output;
  std::string format = "pdf";
  double dpi = 200;
  std::string pages;        // zero-based page indexes: "0,2-4"; "" or "ALL" for every page
  std::string pageNumbers;  // one-based page numbers: "1,3-5" (when pages is empty)
};

int RunRender(Session& session, const RenderOptions& options);

// Renders the OFD file at ofdPath into one PDF at pdfPath (merge --format pdf). Prints its own
// messages; false when no PDF was written.
bool RenderFileToPdf(Session& session, const std::string& ofdPath, const std::string& pdfPath,
                     const std::string& title);

// Writes bytes to path through a temporary file in the same folder, renamed over the target
// when complete: a failed write leaves the target as it was and no half file.
bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error);

}  // namespace cli
