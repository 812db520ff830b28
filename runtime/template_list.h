// The Excel templates an invoice list is laid out from: the default template list found from
// the host library, or a template given as an .xls file, a JSON template list file or a JSON
// template list text; and the invoices of kinds that none of them covers.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "host/tq_json.h"
#include "host/tq_types.h"

// What every template must be, for messages.
TQ_API extern const char* const kTQXlsRule;  // "it must be an .xls workbook (Excel 97-2003, BIFF8)"

// The default template list: templates/templates.json in the host library's folder, in each
// of moreRoots, then in the installed data folder found from the host library's folder. ""
// when there is none.
TQ_API std::string TQFindDefaultTemplates(const std::vector<std::string>& moreRoots = {});

// Whether path is a regular file that starts as an .xls (BIFF8) workbook does: the compound
// document signature. Otherwise why not, in why.
TQ_API bool TQLooksLikeXls(const std::string& path, std::string& why);

// What the Excel list is laid out from: the argument of CreateExcelReport, the template files
// (never to be overwritten by the output) and the kinds that have a template.
struct TQTemplateChoice {
  std::string spec;
  std::string source;  // the template or the template list, for messages
  std::vector<std::string> files;
  std::vector<int> kinds;
  // The entries of a list that are left out, one message each (what and why).
  std::vector<std::string> leftOut;
  // When no template can be used:
  std::string error;
  TQErrorCode code = 0;
};

// Chooses the templates given ("": the default list; a text starting with '{': a template
// list itself; else a file). JSON lists are passed on as text with every relative "FilePath"
// made absolute against the list's folder, and without the entries that cannot serve; .xls
// files are passed as paths and serve kind 1 ("Standard") only. False with choice.error set
// when no template can be used; option names how a caller gives a template ("--template"), for
// the advice in that message.
TQ_API bool TQChooseTemplates(const std::string& given, const std::string& option, TQTemplateChoice& choice);

// Counts the invoices of a list whose kinds have no template in kinds.
class TQ_API TQTemplateCoverage {
 public:
  explicit TQTemplateCoverage(std::vector<int> kinds) : kinds_(std::move(kinds)) {}
  // Counts the invoices of one document's "Invoices" array that the list leaves out.
  void Count(const TQSharedPtr<TQJson>& invoices);
  // "3 invoices are left out of the list: no template for their kinds (Toll 2, Railway 1); pass
  // --template with a template list that covers them" (option as given); "" when none is.
  std::string Message(const std::string& option) const;

 private:
  std::vector<int> kinds_;
  std::map<std::string, int> leftOut_;  // by kind name
};
