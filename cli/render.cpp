/*
 * Draws OFD documents to PDF or PNG files through TQRenderDocument. RunRender checks the options
 * and decides whether -o means a file or a folder. Then it handles one document at a time: open,
 * select pages, render into memory, close, write. A document that fails is reported and counted,
 * and the run goes on with the next. RenderFileToPdf takes the same path for one OFD file with a
 * given target, and both write through WriteFileAtomically, which relies on StagedFile to leave no
 * half-written output.
 */
#include "cli/render.h"

#include "cli/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "host/tq_util.h"
#include "runtime/ofd_render.h"

namespace fs = std::filesystem;

namespace cli {

bool WriteFileAtomically(const std::string& path, std::string_view bytes, std::string* error) {
  // The commands' own staged file: made exclusively beside the target, renamed over it only
  // when complete, removed on failure and by the cleanup handlers on a signal.
  StagedFile staged(path);
  if (!staged.ok()) {
    if (error) *error = "cannot write " + path + ": " + staged.Error();
    return false;
  }
  FILE* out = staged.Stream();
  // fwrite is skipped for empty input, so empty bytes still give a committed, empty file. On this
  // early return the destructor of staged removes the temporary file.
  if (!out || (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string why;
  if (!staged.Commit(&why)) {
    if (error) *error = "cannot write " + path + ": " + why;
    return false;
  }
  return true;
}

namespace {

// "in/Bill.OFD" gives "Bill". A name that is only ".ofd" is kept, since cutting it would leave
// nothing, and a path without a file name gives "document".
std::string Stem(const std::string& path) {
  std::string s = fs::path(path).filename().string();
  if (s.size() > 4) {
    std::string ext = s.substr(s.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".ofd") s.resize(s.size() - 4);
  }
  return s.empty() ? "document" : s;
}

// Only s is lowered, so suffix must be given in lower case: "A.PDF" matches ".pdf", but nothing
// with capital letters matches ".PDF".
bool EndsWith(const std::string& s, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  return true;
}

// The pages named by --pages (zero-based indexes) or --page-numbers (one-based numbers), as
// extract reads them; every page when neither is given.
bool SelectPages(const RenderOptions& options, int pageCount, std::vector<int>& indexes, std::string* error) {
  // --pages wins if a caller sets both. The flag tells the parser whether the text counts from one
  // or from zero.
  const bool numbers = options.pages.empty() && !options.pageNumbers.empty();
  const std::string& text = numbers ? options.pageNumbers : options.pages;
  CCA_ArrayTemplate<int> selected;
  CCA_String why;
  if (!ParsePageRangeChecked(text.empty() ? "ALL" : text.c_str(), pageCount, numbers, selected, &why)) {
    if (error) *error = why.str();
    return false;
  }
  indexes.assign(selected.begin(), selected.end());
  return true;
}

// Both files must exist before they can be compared, so a target not yet written is never the same
// file. Errors also give false.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec);
}

}  // namespace

int RunRender(Session& session, const RenderOptions& options) {
  // Has to run before the first StagedFile is made, or a signal would leave its temporary file
  // behind.
  InstallCleanupHandlers();
  if (std::string why; !TQRenderAvailable(&why)) {
    std::cerr << "billtally: " << why << "\n";
    return kExitSomeFailed;
  }
  if (options.format != "pdf" && options.format != "png") {
    std::cerr << "billtally: --format must be pdf or png\n";
    return kExitUsage;
  }
  // Written as a negated range so that a NaN, which fails every comparison, is refused too.
  if (!(options.dpi >= 1 && options.dpi <= 2400)) {
    std::cerr << "billtally: --dpi must be between 1 and 2400\n";
    return kExitUsage;
  }
  std::vector<std::string> files = ExpandInputs(options.inputs);
  if (files.empty()) {
    std::cerr << "billtally: no .ofd files found\n";
    return kExitSomeFailed;
  }
  const bool png = options.format == "png";
  const std::string ext = png ? ".png" : ".pdf";
  // One output file when one document gives one file and -o names a file of that kind;
  // otherwise -o is a folder (made when missing) holding <name>.pdf or <name>-<page>.png.
  std::error_code ec;
  const bool outIsDir = fs::is_directory(options.output, ec) || options.output.back() == '/';
  // One document with -o out.pdf and format pdf writes that file. With -o out.png and format pdf
  // the ending does not match, so out.png is taken as a folder name.
  const bool single = files.size() == 1 && !outIsDir && EndsWith(options.output, ext.c_str());
  if (!single) {
    fs::create_directories(options.output, ec);
    // The folder is tested itself, because create_directories also returns false when it was there
    // already.
    if (!fs::is_directory(options.output, ec)) {
      std::cerr << "billtally: cannot make the folder " << options.output << "\n";
      return kExitSomeFailed;
    }
  }
  int failures = 0;
  std::set<std::string> used;
  ProgressBar bar(files.size(), ShouldShowProgress(session.Options().progress, files.size()));
  for (const std::string& file : files) {
    // Messages go through the bar because both write to standard error.
    auto report = [&](const std::string& message) {
      bar.Interrupt([&] { std::cerr << "billtally: " << file << ": " << message << "\n"; });
    };
    Session::Opened opened = session.Open(file);
    if (!opened.ctx) {
      report(opened.error);
      ++failures;
      bar.FileDone();
      continue;
    }
    TQRenderOptions ro;
    ro.format = options.format;
    ro.dpi = options.dpi;
    ro.title = Stem(file);
    std::string why;
    // Without a document the count is 0, and the page selection is checked against that.
    const int pageCount = opened.ctx->GetDocument() ? opened.ctx->GetDocument()->GetPageCount() : 0;
    TQRenderResult result;
    // Rendering starts only when the page selection was valid; either step leaves its reason in
    // why.
    bool ok = SelectPages(options, pageCount, ro.pages, &why) && TQRenderDocument(opened.ctx, ro, result, &why);
    // Closed here on success and failure alike, before any continue. The outputs are already held
    // in result, so the context is not needed for writing.
    session.Close(opened.ctx);
    for (const std::string& w : result.warnings) report("warning: " + w);
    if (!ok) {
      report(why);
      ++failures;
      bar.FileDone();
      continue;
    }
    // Names: one per output, unique within the run.
    std::string base = Stem(file);
    // For a/x.ofd, b/x.ofd and c/x.ofd the names are x, x-2 and x-3. Without this, documents of
    // the same name from different folders would overwrite each other in the output folder.
    if (!single && used.count(base)) {
      int k = 2;
      while (used.count(base + "-" + std::to_string(k))) ++k;
      base += "-" + std::to_string(k);
    }
    used.insert(base);
    for (std::size_t i = 0; i < result.outputs.size(); ++i) {
      // result.pages holds zero-based indexes and file names count from one: index 2 gives "-3". A
      // PDF holds the whole document and gets no page suffix.
      const std::string page = png ? "-" + std::to_string(result.pages[i] + 1) : "";
      std::string target;
      if (single && result.outputs.size() == 1) {
        target = options.output;
      } else if (single) {  // x.png for a document of several pages: x-1.png, x-2.png beside it
        const fs::path o(options.output);
        target = (o.parent_path() / (o.stem().string() + page + ext)).string();
      } else {
        target = (fs::path(options.output) / (base + page + ext)).string();
      }
      // Skips only this output; the document's other pages are still written. Each refused or
      // failed output adds one to failures.
      if (SameFile(target, file)) {
        report("the output " + target + " is the input itself: not written");
        ++failures;
        continue;
      }
      if (!WriteFileAtomically(target, result.outputs[i], &why)) {
        report(why);
        ++failures;
      }
    }
    bar.FileDone();
  }
  bar.Finish();
  return failures ? kExitSomeFailed : kExitOk;
}

// Opens the OFD file afresh through the session, so it must be complete on the disk before the
// call. Failures are printed here, and the caller gets only true or false.
bool RenderFileToPdf(Session& session, const std::string& ofdPath, const std::string& pdfPath,
                     const std::string& title) {
  if (std::string why; !TQRenderAvailable(&why)) {
    std::cerr << "billtally: " << why << "\n";
    return false;
  }
  Session::Opened opened = session.Open(ofdPath);
  if (!opened.ctx) {
    std::cerr << "billtally: the merged document cannot be read back: " << opened.error << "\n";
    return false;
  }
  TQRenderOptions ro;
  ro.format = "pdf";
  ro.title = title;
  TQRenderResult result;
  std::string why;
  bool ok = TQRenderDocument(opened.ctx, ro, result, &why);
  session.Close(opened.ctx);
  for (const std::string& w : result.warnings) std::cerr << "billtally: " << pdfPath << ": warning: " << w << "\n";
  // A PDF render gives one output for the whole document, so the first entry is the file. A failed
  // write fills why, and the next line reports it just like a failed render.
  if (ok) ok = WriteFileAtomically(pdfPath, result.outputs[0], &why);
  if (!ok) std::cerr << "billtally: " << pdfPath << ": " << why << "\n";
  return ok;
}

}  // namespace cli
