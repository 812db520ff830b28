// The Excel list and the merged print, written as the commands write them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "runtime/duplicates.h"
#include "documents.h"

namespace billtally_py {

// Writes out through a temporary file beside it, renamed over out once write succeeded; a
// failed write leaves out as it was and no temporary behind. out may not be one of inputs (the
// same file by any name). write gets the temporary's path and returns false with failure set.
// Throws FailureError.
void WriteReplacing(const std::string& out, const std::vector<std::string>& inputs,
                    const std::function<bool(const std::string& temp, Failure& failure)>& write);

struct SourceFailure {
  size_t index;
  Failure failure;
};

// The Excel invoice list of sources at out; templateSpec as the command's --template ("": the
// shipped templates).
struct ExcelResult {
  std::vector<SourceFailure> failures;  // sources that could not be read (left out of the list)
  std::vector<std::string> notes;       // template entries and invoices left out, as the command says
  // Invoices met before in the same list (the command says them on standard error): the
  // source's index and what it met.
  std::vector<std::pair<size_t, TQDuplicateLog::Met>> duplicates;
};
ExcelResult WriteExcel(std::vector<Source> sources, const std::string& out, const std::string& templateSpec, int jobs);

struct MergeResult {
  std::vector<SourceFailure> skipped;  // sources that cannot be merged whole, left out of the merge
  std::vector<std::string> reports;    // what the merge reported on its context
  std::vector<std::string> notes;      // the signed sources' signatures not kept, as the command says
};
// The merged print of the documents at paths.
MergeResult WriteMerge(const std::vector<std::string>& paths, const std::string& out, bool twoUp, bool firstPageOnly);

}  // namespace billtally_py
