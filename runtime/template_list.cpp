/*
 * Settles which Excel templates an invoice list is laid out from, and counts the invoices those
 * templates do not serve. TQChooseTemplates takes a file, a list text or the default list that
 * TQFindDefaultTemplates finds, tests each workbook with TQLooksLikeXls and fills a
 * TQTemplateChoice. A list is rebuilt with its usable entries only; the others become messages and
 * stop nothing unless no entry remains. The kinds collected there are what a TQTemplateCoverage is
 * built with: Count is then called for each document's invoices, and Message sums up at the end.
 */
#include "runtime/template_list.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/tq_util.h"
#include "runtime/document_kind.h"

#ifndef BILLTALLY_TEMPLATES_FROM_LIBRARY
// Relative to the library's folder unless the build defines it otherwise: from /usr/lib/billtally/
// it leads to /usr/share/billtally/templates once the dots are normalised.
#define BILLTALLY_TEMPLATES_FROM_LIBRARY "../../share/billtally/templates"
#endif

namespace fs = std::filesystem;

const char* const kTQXlsRule = "it must be an .xls workbook (Excel 97-2003, BIFF8)";

std::string TQFindDefaultTemplates(const std::vector<std::string>& moreRoots) {
  const std::string lib = GetDllPath("tqofdapi").str();
  std::vector<fs::path> lists;
  if (!lib.empty()) lists.push_back(fs::path(lib) / "templates" / "templates.json");
  for (const std::string& r : moreRoots) lists.push_back(fs::path(r) / "templates" / "templates.json");
  if (!lib.empty()) lists.push_back((fs::path(lib) / BILLTALLY_TEMPLATES_FROM_LIBRARY / "templates.json").lexically_normal());
  // With an error code exists does not throw, so a folder that cannot be searched counts as having
  // no list and the next one is tried.
  std::error_code ec;
  for (const fs::path& p : lists)
    if (fs::exists(p, ec)) return p.string();
  return std::string();
}

// The reasons in why are predicates without a subject, because callers put the path in front and
// the rule behind: "template a.xls does not exist: it must be ...".
bool TQLooksLikeXls(const std::string& path, std::string& why) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    why = errno == ENOENT ? "does not exist" : std::strerror(errno);
    return false;
  }
  // Tested before the file is opened, since opening a FIFO for reading would wait for a writer.
  if (!S_ISREG(st.st_mode)) {
    why = "is not a regular file";
    return false;
  }
  static const unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  unsigned char head[8] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(head), sizeof head);
  // The count is compared too, so a file shorter than eight bytes fails even though head was
  // zero-filled.
  if (in.gcount() != 8 || std::memcmp(head, kSignature, 8) != 0) {
    why = "cannot be read";
    return false;
  }
  return true;
}

namespace {

// The result is false in every case, so a caller can record the error and return in one statement.
bool Fail(TQTemplateChoice& choice, TQErrorCode code, std::string error) {
  choice.code = code;
  choice.error = std::move(error);
  return false;
}

}  // namespace

// Expects a fresh choice: files, kinds and leftOut are appended to and not cleared. On failure
// source and files may already be filled, so only the result tells whether spec can be used.
bool TQChooseTemplates(const std::string& given, const std::string& option, TQTemplateChoice& choice) {
  std::string path = given.empty() ? TQFindDefaultTemplates() : given;
  if (path.empty())
    return Fail(choice, TQ_ERR_NOT_FOUND,
                "the default Excel templates are not installed; pass " + option +
                    " with an .xls file or a template list");
  std::string listText;
  // Relative paths in a list given as text count from the current folder; a list file replaces
  // this with its own folder below.
  fs::path base = fs::current_path();
  if (path[0] == '{') {
    listText = path;
    choice.source = "the template list given";
  } else {
    choice.source = path;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      // Kept at once, because building the message may change errno.
      const int err = errno;
      return Fail(choice, err == ENOENT ? TQ_ERR_NOT_FOUND : TQ_ERR_IO,
                  "template " + path + (err == ENOENT ? " does not exist" : std::string(": ") + std::strerror(err)));
    }
    if (!S_ISREG(st.st_mode))
      return Fail(choice, TQ_ERR_INVALID, "template " + path + " is not a regular file; " + kTQXlsRule);
    std::string ext = fs::path(path).extension().string();
    // Lower case makes "LIST.JSON" a list as well. Any other extension, or none, is taken as a
    // workbook. The unsigned char parameter matters: tolower is undefined for negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext != ".json") {
      std::string why;
      if (!TQLooksLikeXls(path, why)) return Fail(choice, TQ_ERR_WORKBOOK, "template " + path + " " + why + ": " + kTQXlsRule);
      choice.spec = path;
      choice.files.push_back(path);
      choice.kinds.push_back(1);  // a single .xls template serves kind 1 ("Standard") only
      return true;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    listText = ss.str();
    base = fs::absolute(fs::path(path)).parent_path();
    // The list file is protected from being overwritten too, but has no kind, so files and kinds
    // do not run in parallel here: two usable entries give three files and two kinds.
    choice.files.push_back(path);
  }
  TQSharedPtr<TQJson> list = TQJsonFactory::ParseJsonString(listText.c_str());
  if (!list) return Fail(choice, TQ_ERR_INVALID, "template list " + choice.source + " is not valid JSON");
  auto entries = list->GetMember("Templates");
  if (!entries || !entries->IsArray() || entries->GetArraySize() == 0)
    return Fail(choice, TQ_ERR_INVALID, "template list " + choice.source + " has no \"Templates\" array with entries");
  // Usable entries are collected in a new array, so the positions in entries, and the entry
  // numbers in the messages, do not shift.
  auto kept = TQJson::NewArray();
  for (int i = 0; i < entries->GetArraySize(); ++i) {
    auto e = entries->GetArrayItem(i);
    const std::string name = e ? e->GetString("InvoiceMainType", "").str() : std::string();
    std::string fp = e ? e->GetString("FilePath", "").str() : std::string();
    const std::string where = "template list " + choice.source + ", entry " + std::to_string(i + 1);
    const int kind = TQInvoiceKindFromName(name);
    if (!kind) {
      choice.leftOut.push_back(where + ": \"" + name + "\" is no invoice kind (one of " + TQInvoiceKindList() +
                               "); the entry is left out");
      continue;
    }
    if (!fp.empty() && fs::path(fp).is_relative()) fp = (base / fp).string();
    std::string why;
    // An empty path is decided first and leaves why empty, hence the separate wording below. A
    // null entry has an empty path as well, so e is not null past this test.
    if (fp.empty() || !TQLooksLikeXls(fp, why)) {
      choice.leftOut.push_back(where + " (" + TQInvoiceKindName(kind) + "): template " +
                               (fp.empty() ? std::string("(no FilePath)") : fp) + " " +
                               (fp.empty() ? "is missing" : why) + ": " + kTQXlsRule + "; the entry is left out");
      continue;
    }
    e->SetString("FilePath", CCA_String(fp));
    kept->InsertArrayItem(-1, e);
    choice.files.push_back(fp);
    choice.kinds.push_back(kind);
  }
  if (kept->GetArraySize() == 0)
    return Fail(choice, TQ_ERR_INVALID, "template list " + choice.source + ": none of its entries can be used");
  // Only the array is replaced; the other members of the list go into spec as they were given.
  list->SetObject("Templates", kept);
  choice.spec = TQJsonFactory::BuildJsonString(list).str();
  return true;
}

void TQTemplateCoverage::Count(const TQSharedPtr<TQJson>& invoices) {
  if (!invoices || !invoices->IsArray()) return;
  for (int k = 0; k < invoices->GetArraySize(); ++k) {
    const std::string name = invoices->GetArrayItem(k)->GetString("InvoiceMainType", "").str();
    const int kind = TQInvoiceKindFromName(name);
    // An invoice kind that is not recognised gives 0, which TQChooseTemplates does not put into
    // its kinds, so such invoices count as left out, under their own name or "Unknown".
    if (std::find(kinds_.begin(), kinds_.end(), kind) == kinds_.end())
      ++leftOut_[kind ? TQInvoiceKindName(kind) : (name.empty() ? "Unknown" : name)];
  }
}

std::string TQTemplateCoverage::Message(const std::string& option) const {
  if (leftOut_.empty()) return std::string();
  int total = 0;
  std::string kinds;
  // The map yields the kinds sorted by name: two Toll and one Railway invoice give "Railway 1,
  // Toll 2" and a total of 3. The verb follows the number of invoices, "its kind" the number of
  // kinds.
  for (const auto& [kind, n] : leftOut_) {
    total += n;
    kinds += (kinds.empty() ? "" : ", ") + kind + " " + std::to_string(n);
  }
  return std::to_string(total) + (total == 1 ? " invoice is" : " invoices are") +
         " left out of the list: no template for " + (leftOut_.size() == 1 ? "its kind" : "their kinds") + " (" + kinds +
         "); pass " + option + " with a template list that covers them";
}
