/*
 * Builds an Excel list of invoices, or one merged document, from many sources and puts it at the
 * output path in a single step. Both writers do their work inside a callback given to
 * WriteReplacing, which hands them a temporary path and renames it over the output only when they
 * return true. A source that cannot be used is recorded under its input index and the work goes
 * on, while a failure of the output itself ends in a FailureError. The host context lives inside
 * the callback, so it is released before the rename.
 */
#include "outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/merge_source.h"
#include "runtime/template_list.h"

namespace fs = std::filesystem;

namespace billtally_py {

namespace {

// The process's umask, read without changing it (umask(2) sets it, racing other threads).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The value is octal text after the six characters of "Umask:", and strtoul skips the blank
  // between. A mask of 0022 makes the new file's mode 0666 & ~022 = 0644.
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  return 022;
}

// Compares the files rather than the spellings, so a symbolic or hard link to an input counts as
// that input.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec) && !ec) return true;
  // Names of files that do not exist yet: compare what they would be.
  return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec) && !ec;
}

}  // namespace

void WriteReplacing(const std::string& out, const std::vector<std::string>& inputs,
                    const std::function<bool(const std::string& temp, Failure& failure)>& write) {
  if (out.empty()) throw FailureError{{TQ_ERR_INVALID, "no output file given"}};
  // Checked before anything is created, since the final rename would replace the input. Empty
  // names are passed over.
  for (const std::string& in : inputs)
    if (!in.empty() && SameFile(out, in))
      throw FailureError{
          {TQ_ERR_INVALID, "the output " + out + " is one of the inputs (" + in + "); choose another name"}};
  std::error_code ec;
  // A rename onto a directory would fail only after all the work was done, so it is refused here.
  if (fs::is_directory(out, ec)) throw FailureError{{TQ_ERR_INVALID, out + " is a directory"}};
  fs::path target(out);
  // A bare name such as list.xlsx has an empty parent, which stands for the current folder. The
  // temporary must share the output's folder because rename does not cross file systems.
  fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkstemp overwrites the six X in place, so temp holds the real name from here on.
  int fd = ::mkstemp(temp.data());
  if (fd < 0)
    throw FailureError{{TQ_ERR_IO, "cannot write in " + folder.string() + "; check the folder exists and is writable"}};
  // The file gets the mode a plainly created one would have, not mkstemp's 0600.
  ::fchmod(fd, 0666 & ~CurrentUmask());
  ::close(fd);
  Failure failure;
  bool ok = false;
  try {
    ok = write(temp, failure);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  // Reached with ok false when write failed, and then the rename is not tried. A failed rename
  // joins the same clean-up below.
  if (ok && ::rename(temp.c_str(), out.c_str()) != 0) {
    failure = {TQ_ERR_IO, "cannot replace " + out};
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    throw FailureError{failure};
  }
}

namespace {

// A context of the host, released on every way out.
struct ScopedContext {
  ScopedContext() : host(Host::Get()), ctx(host.host().CreateContext(0)) {}
  ~ScopedContext() { host.host().ReleaseContext(&ctx); }
  // Must stay declared before ctx: members are initialized in declaration order, and ctx is
  // created through host.
  Host& host;
  TQContext* ctx;
};

}  // namespace

ExcelResult WriteExcel(std::vector<Source> sources, const std::string& out, const std::string& templateSpec, int jobs) {
  Host& host = Host::Get();
  ExcelResult result;
  TQTemplateChoice templates;
  const bool chosen = TQChooseTemplates(templateSpec, "template=", templates);
  result.notes = templates.leftOut;
  if (!chosen) throw FailureError{{templates.code, templates.error}};
  std::vector<std::string> inputs;
  // Only sources read from a path can clash with the output; the template files are added below
  // for the same check.
  for (const Source& s : sources)
    if (!s.memory) inputs.push_back(s.path);
  inputs.insert(inputs.end(), templates.files.begin(), templates.files.end());
  TQTemplateCoverage coverage(templates.kinds);
  TQDuplicateLog duplicates;
  WriteReplacing(out, inputs, [&](const std::string& temp, Failure& failure) {
    ScopedContext report;
    ExcelReport* handle = host.Invoice()->CreateExcelReport(report.ctx, templates.spec.c_str(), temp.c_str());
    if (!handle) {
      // A context without an error code counts as a workbook error, which selects the message
      // about the templates.
      const TQErrorCode code = report.ctx->LastErrorCode() ? report.ctx->LastErrorCode() : TQ_ERR_WORKBOOK;
      failure = {code, code == TQ_ERR_WORKBOOK
                           ? "the templates of " + templates.source + " cannot be read: " + kTQXlsRule
                           : "cannot create " + out + ": " + report.ctx->LastErrorMessage()};
      return false;
    }
    BatchReader reader(jobs, nullptr);
    // Each source is moved into the reader, so sources must not be used after this loop.
    for (Source& s : sources) {
      s.Own();
      reader.Submit(std::move(s));
    }
    // Rows are written in input order, as the documents are read.
    BatchReader::Result r;
    // i advances for unreadable sources too, so it stays the index in the caller's list: if source
    // 1 of 0, 1, 2 fails, the next result is still number 2.
    for (size_t i = 0; reader.Next(r); ++i) {
      if (!r.invoices) {
        result.failures.push_back({i, r.failure});
        continue;
      }
      coverage.Count(r.invoices);
      // Duplicates are only reported; their rows are still written below.
      for (TQDuplicateLog::Met& m : duplicates.Record(i, r.invoices)) result.duplicates.emplace_back(i, std::move(m));
      auto data = TQJson::NewObject();
      data->SetObject("Invoices", r.invoices);
      host.Invoice()->WriteExcelReportJson(report.ctx, handle, data);
    }
    // Closing can fail after every row went in; returning false then leaves the previous output in
    // place.
    if (!host.Invoice()->CloseExcelReport(report.ctx, handle)) {
      failure = {report.ctx->LastErrorCode() ? report.ctx->LastErrorCode() : TQ_ERR_WORKBOOK,
                 out + ": " + report.ctx->LastErrorMessage()};
      return false;
    }
    return true;
  });
  // Asked only now, when every readable source has been counted.
  if (std::string left = coverage.Message("template="); !left.empty()) result.notes.push_back(left);
  return result;
}

MergeResult WriteMerge(const std::vector<std::string>& paths, const std::string& out, bool twoUp, bool firstPageOnly) {
  Host& host = Host::Get();
  MergeResult result;
  CCA_ArrayTemplate<CCA_WString> sources;
  std::vector<std::pair<std::string, int>> signedSources;
  for (size_t i = 0; i < paths.size(); ++i) {
    // Sources that cannot be merged whole are left out, as the command leaves them out.
    TQMergeSourceCheck check = TQCheckMergeSource(host.host(), paths[i], firstPageOnly);
    if (!check.usable) {
      // An empty problem means the check has no finding of its own, so the error from opening the
      // source is given instead.
      result.skipped.push_back({i, check.problem.empty() ? Failure{check.opened.code, check.opened.error}
                                                         : Failure{check.code, check.problem}});
      continue;
    }
    if (check.seals > 0) signedSources.emplace_back(paths[i], check.seals);
    sources.Add(CCA_StringConverter::utf8_to_unicode(paths[i].c_str()));
  }
  // Also the outcome for an empty list of paths.
  if (sources.GetSize() == 0) throw FailureError{{TQ_ERR_INVALID, "nothing to merge: no source could be opened"}};
  auto opts = TQJson::NewObject();
  opts->SetBool("PagesInPaper", twoUp);
  opts->SetBool("InvoicePageOnly", firstPageOnly);
  // All paths are compared with the output, skipped ones included, so a source left out of the
  // merge is not overwritten either.
  WriteReplacing(out, paths, [&](const std::string& temp, Failure& failure) {
    ScopedContext merge;
    IG_Document* merged = host.Invoice()->MergeInvoices(merge.ctx, sources, temp.c_str(), opts);
    for (const auto& r : merge.ctx->Reports()) result.reports.push_back(r.message);
    if (!merged) {
      failure = {merge.ctx->LastErrorCode() ? merge.ctx->LastErrorCode() : TQ_ERR_INVALID,
                 "the merge produced no document" +
                     (merge.ctx->LastErrorMessage().empty() ? std::string() : ": " + merge.ctx->LastErrorMessage())};
      return false;
    }
    // Remembers how many reports the merge left, so that an old one is not given as the reason for
    // a failed save. With 2 before and 3 after, the last is quoted; with 2 still, the message has
    // no reason.
    size_t before = merge.ctx->Reports().size();
    bool saved = host.host().GetDocumentManager()->SaveDocument(merge.ctx);
    if (!saved) {
      std::string why = merge.ctx->Reports().size() > before ? merge.ctx->Reports().back().message : std::string();
      failure = {merge.ctx->LastErrorCode() ? merge.ctx->LastErrorCode() : TQ_ERR_IO,
                 "cannot write " + out + (why.empty() ? std::string() : ": " + why)};
    }
    // Closed whether or not the save worked, and while the context it belongs to still exists.
    host.host().GetDocumentManager()->CloseDocument(merge.ctx);
    return saved;
  });
  // Reached only once the output is in place, as WriteReplacing throws otherwise.
  for (const auto& [path, seals] : signedSources)
    result.notes.push_back(path + ": " + TQSignaturesNotKeptMessage(seals, out));
  return result;
}

}  // namespace billtally_py
