/*
 * Carries out the billtally subcommands: each Run function takes a started Session, puts its
 * results on standard output or in one output file, its messages on standard error, and returns
 * the exit status. RunExtract and RunExcel share one course: check the output, expand the inputs,
 * read documents on worker threads, hand results over in input order, and commit the file last.
 * RunCheck and RunMerge go through their inputs one at a time, and the single-document commands
 * share WithDocument. A bad input does not stop a batch; it is reported, counted, and turns the
 * final status into kExitSomeFailed.
 */
#include "cli/commands.h"
#include "cli/render.h"
#include "cli/verify_command.h"
#include "runtime/ofd_render.h"

#include "host/tq_util.h"
#include "runtime/document_kind.h"
#include "runtime/merge_source.h"
#include "runtime/template_list.h"
#include "cli/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace cli {

namespace {

// One line per file that cannot be used. The advice fits the cause: a path that is not there,
// or a file that is there but cannot be read as an OFD document. A document past one of the
// reader's bounds is whole but declares more than it reads; its message names the bound.
void ReportFailure(const std::string& file, const std::string& message, TQErrorCode code, bool plain = false) {
  // The line is built in pieces and ended by exactly one of the branches below, so a new branch
  // must add its own newline.
  std::cerr << "billtally: " << file << ": " << message;
  // A plain message explains itself, so neither a code nor advice follows it. For opened documents
  // the flag comes from Opened::unsupported.
  if (plain) {
    std::cerr << "\n";
    return;
  }
  // Code 0 means that no specific cause was recorded: nothing is put in parentheses, but the
  // advice about a complete file is still given below.
  if (code) std::cerr << " (" << ErrorCodeText(code) << ")";
  if (code == TQ_ERR_NOT_FOUND)
    std::cerr << "; check the path\n";
  else if (code == TQ_ERR_FORMAT || code == 0)
    std::cerr << "; check that it is a complete OFD file\n";
  else
    std::cerr << "\n";
}

void ReportFailure(const std::string& file, const Session::Opened& opened) {
  ReportFailure(file, opened.error, opened.code, opened.unsupported);
}

// Builds the stand-alone result of a failed file. It has the same "file" key as a successful one,
// and a reader tells the two apart by the "error" member, as PrintPretty does.
TQSharedPtr<TQJson> ErrorObject(const std::string& file, TQErrorCode code, const std::string& message) {
  auto obj = TQJson::NewObject();
  obj->SetString("file", CCA_String(file));
  auto err = TQJson::NewObject();
  err->SetInt("code", code);
  err->SetString("message", CCA_String(message));
  obj->SetObject("error", err);
  return obj;
}

// Gives two decimals, so 1234.5 becomes "1234.50". snprintf cuts a number too long for the buffer
// instead of writing past it.
std::string FormatAmount(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// The human-readable form of one file's result.
void PrintPretty(std::ostream& out, const TQSharedPtr<TQJson>& r) {
  std::string file = r->GetString("file", "").str();
  // An error object has no invoices, so it takes one line and ends here.
  if (auto err = r->GetMember("error")) {
    out << file << ": error: " << err->GetString("message", "").str() << "\n";
    return;
  }
  auto invoices = r->GetMember("Invoices");
  // A missing "Invoices" member counts as zero, which prints the heading alone and skips the loop.
  int n = invoices ? invoices->GetArraySize() : 0;
  out << file << ": " << n << (n == 1 ? " invoice" : " invoices") << "\n";
  for (int i = 0; i < n; ++i) {
    auto inv = invoices->GetArrayItem(i);
    // Any of these three members may be absent. The lines below test each before use and print
    // empty text, or 0 goods lines, in its place.
    auto seller = inv->GetMember("Seller");
    auto buyer = inv->GetMember("Buyer");
    auto goods = inv->GetMember("GoodsInfos");
    out << "  [" << inv->GetString("InvoiceMainType", "").str() << "] pages " << inv->GetString("PageRange", "").str();
    // The code is left out together with its label when it is empty; the number and the date are
    // printed even when blank.
    std::string code = inv->GetString("InvoiceCode", "").str();
    if (!code.empty()) out << "  code " << code;
    out << "  no. " << inv->GetString("InvoiceNo", "").str() << "  " << inv->GetString("IssueDate", "").str() << "\n";
    out << "    seller " << (seller ? seller->GetString("SellerName", "").str() : "") << " ("
        << (seller ? seller->GetString("SellerTaxID", "").str() : "") << ")\n";
    out << "    buyer  " << (buyer ? buyer->GetString("BuyerName", "").str() : "") << " ("
        << (buyer ? buyer->GetString("BuyerTaxID", "").str() : "") << ")\n";
    out << "    amount " << FormatAmount(inv->GetFloat("TaxExclusiveTotalAmount", 0)) << "  tax "
        << FormatAmount(inv->GetFloat("TaxTotalAmount", 0)) << "  total "
        << FormatAmount(inv->GetFloat("TaxInclusiveTotalAmount", 0)) << "  goods lines "
        << (goods ? goods->GetArraySize() : 0) << "\n";
  }
}

}  // namespace

// Prints one tab-separated line per registered interface, so a plugin that registers several
// appears several times. A registration without a plugin shows "?" as its name.
int RunPlugins(Session& session) {
  for (const auto& r : session.Host().Registrations()) {
    std::printf("%s\tinterface=%s(%u)\tdoctype=%d\n", r.plugin ? r.plugin->GetPluginName() : "?",
                r.iface->GetInterfaceKind() == TQ_INTERFACE_INVOICE ? "invoice" : "other", r.iface->GetInterfaceKind(),
                r.iface->GetInterfaceDocType());
  }
  return kExitOk;
}

namespace {

// One file's result in the output format: an ndjson line, a pretty block, or an element of
// the json array indented by two spaces (without the separator).
std::string FormatResult(const TQSharedPtr<TQJson>& r, const std::string& format) {
  // The line break is part of the text, so the ordered writer needs no separator for this format;
  // only json gets commas between its elements.
  if (format == "ndjson") return TQJsonFactory::BuildJsonString(r).str() + "\n";
  if (format == "pretty") {
    std::ostringstream out;
    PrintPretty(out, r);
    return out.str();
  }
  std::string text = TQJsonHelper::ToString(r, 2).str();
  std::string indented;
  // Room for the added spaces is guessed as an eighth of the text: 800 characters reserve 902. A
  // low guess costs only a reallocation.
  indented.reserve(text.size() + text.size() / 8 + 2);
  indented += "  ";
  // Line by line: a result is a few kB, copied in one piece per line.
  for (std::size_t at = 0; at < text.size();) {
    // Each pass copies up to and including the line break, then indents the line after it: "{\n}"
    // becomes "  {\n  }". The last line has no break and ends the loop.
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) {
      indented.append(text, at, std::string::npos);
      break;
    }
    indented.append(text, at, nl + 1 - at);
    indented += "  ";
    at = nl + 1;
  }
  return indented;
}

}  // namespace

// Reads the inputs in parallel and writes one result per file in input order. Output and verifier
// problems end the command before any document is opened; a failed document becomes an error entry
// in the output.
int RunExtract(Session& session, const ExtractOptions& options) {
  // An empty name and "-" both mean standard output, as they do for OutputSink, and then the file
  // checks and the cleanup handlers are not needed.
  const bool toFile = !options.output.empty() && options.output != "-";
  if (toFile) {
    if (!OutputIsNotInput(options.output, options.inputs, "input")) return kExitUsage;
    if (!OutputIsNotDocument(options.output, "extract", "JSON", true)) return kExitUsage;
    std::string error;
    if (!OutputFolderUsable(options.output, error)) {
      std::cerr << "billtally: " << error << "\n";
      return kExitSomeFailed;
    }
  }
  TQVerifier verifier;
  if (options.verify) {
    std::string error;
    // The short circuit matters: roots are loaded only when verification is available and a CA
    // file was given, and error holds the cause of whichever step failed.
    if (!verifier.Available(&error) || (!options.caFile.empty() && !verifier.LoadRoots(options.caFile, &error))) {
      std::cerr << "billtally: " << error << "\n";
      return kExitSomeFailed;
    }
  }
  int unreadable = 0;
  // The output's own name is passed as the file to skip, so an earlier result lying in a walked
  // folder is not read as input.
  std::vector<std::string> files = ExpandInputs(options.inputs, &unreadable, toFile ? options.output : std::string());
  if (files.empty()) {
    std::cerr << kNoInputs;
    return kExitSomeFailed;
  }
  // Done before the sink exists, so the handlers are in place by the time a staged file is
  // created.
  if (toFile) InstallCleanupHandlers();
  OutputSink out(options.output);
  if (!out.ok()) {
    std::cerr << "billtally: cannot write " << options.output << ": " << out.Error() << "\n";
    return kExitSomeFailed;
  }

  // The same number sizes held below and is passed to RunOrdered. Worker slots run from 0 to
  // jobs-1, so the two must agree or held[slot] would go out of range.
  int jobs = ResolveJobs(session.Options().jobs, files.size());
  ProgressBar bar(files.size(), ShouldShowProgress(session.Options().progress, files.size()));
  // Each worker formats its file's result and frees the tree itself; the ordered writer only
  // copies text. Failures keep their message and code for standard error.
  struct Done {
    // Made by the worker, perhaps made again by the ordered writer, and emptied once it is in the
    // output.
    std::string text;
    TQSharedPtr<TQJson> result;  // kept until written, for the batch's duplicates
    std::string error;
    TQErrorCode code = 0;
    // Chooses between an error entry and a result. When it is set, result stays null and the file
    // takes no part in the duplicate search.
    bool failed = false;
    bool unsupported = false;
    std::string warning;  // read, but some pages could not be
  };
  std::vector<Done> done(files.size());
  // A plain int is enough because only the emit function changes it, and that runs under
  // RunOrdered's lock. The same holds for first.
  int failures = 0;
  // Text is freed by the worker that made it, once it is written: a free on another thread
  // takes the lock of the maker's malloc arena, against the maker allocating for its next file.
  std::atomic<size_t> written{0};  // results [0, written) are in the output
  // One list per worker with the indexes of texts it made and has not freed yet. A worker touches
  // only its own list, so no lock is needed.
  std::vector<std::vector<size_t>> held(static_cast<size_t>(jobs));

  // Stays null when no page selection was given. Otherwise it is built once here and passed to
  // every read; both kinds of range can be set together, under separate keys.
  TQSharedPtr<TQJson> params;
  if (!options.pages.empty() || !options.pageNumbers.empty()) {
    params = TQJson::NewObject();
    if (!options.pages.empty()) params->SetString("IndexRange", CCA_String(options.pages));
    if (!options.pageNumbers.empty()) params->SetString("NumberRange", CCA_String(options.pageNumbers));
  }

  DuplicateLog duplicates;

  bool first = true;
  if (options.format == "json") out.Write("[\n");
  RunOrdered(
      files.size(), jobs,
      [&](size_t i, size_t slot) {
        std::vector<size_t>& mine = held[slot];
        // The acquire pairs with the release store in the emit function: an index below this value
        // has been written out, and the emit function no longer touches its entry.
        size_t writtenNow = written.load(std::memory_order_acquire);
        // Frees what is already written and keeps the rest. If this worker made results 0 and 3
        // and writtenNow is 2, it frees 0 and holds 3 for a later call.
        std::erase_if(mine, [&](size_t j) {
          if (j >= writtenNow) return false;
          // Swapping with an empty string gives the memory back, whereas clear() would usually
          // keep the capacity.
          std::string().swap(done[j].text);
          done[j].result.reset();
          return true;
        });
        Done& d = done[i];
        TQSharedPtr<TQJson> result;
        Session::Opened opened = session.Open(files[i]);
        if (!opened.ctx) {
          d.failed = true;
          d.code = opened.code;
          d.error = opened.error;
          d.unsupported = opened.unsupported;
        } else {
          TQContext* ctx = opened.ctx;
          TQProgress progress;
          if (bar.Enabled())
            progress.SetObserver([&](const char*, int pos, int max) {
              // The cast avoids integer division: 3 of 4 gives 0.75, not 0. A maximum of zero
              // counts as no progress instead of dividing by it.
              bar.SetFraction(slot, max > 0 ? static_cast<double>(pos) / max : 0.0);
            });
          // The context is given a pointer to a local object, so it is taken back right after the
          // reading, before verification and Close.
          ctx->SetProgress(&progress);
          TQInvoiceReading read = TQReadInvoices(session.Invoice(opened.ctx), opened.ctx, params);
          ctx->SetProgress(nullptr);
          // Copied before the failure test, but printed only for a file that was read: the emit
          // function looks at failed first.
          d.warning = read.warning;
          if (read.failed()) {
            d.failed = true;
            d.code = read.code;
            d.error = read.error;
          } else {
            result = TQJson::NewObject();
            result->SetString("file", CCA_String(files[i]));
            result->SetObject("Invoices", read.invoices);
            if (options.verify)
              if (auto v = DocumentVerification(verifier, ctx, result->GetMember("Invoices")))
                result->SetObject("Verification", v);
          }
          // Closing comes after verification, which still needs the open context. Only the result
          // tree and the copied messages are used from here on.
          session.Close(opened.ctx);
        }
        if (d.failed) result = ErrorObject(files[i], d.code, d.error);
        d.text = FormatResult(result, options.format);
        // A failed file's error object is dropped at this point; its text is all that the writer
        // needs.
        if (!d.failed) d.result = result;
        // Failed files are listed too, since their error text has to be freed in the same way.
        mine.push_back(i);
        // Cleared before the file is counted as done, so that it does not count both as a full
        // file and as a fraction of one.
        bar.SetFraction(slot, 0);
        bar.FileDone();
      },
      [&](size_t i) {
        Done& d = done[i];
        if (d.failed) {
          ++failures;
          bar.Interrupt([&] { ReportFailure(files[i], d.error, d.code, d.unsupported); });
        } else if (!d.warning.empty()) {
          // A file with unreadable pages still has its result written, but it counts as a failure
          // for the exit status.
          ++failures;
          bar.Interrupt([&] { std::cerr << "billtally: " << files[i] << ": " << d.warning << "\n"; });
        }
        // Done here and not in the workers because the calls come in input order, one at a time,
        // so which copy counts as the earlier one does not depend on thread timing. When Record
        // returns true, the worker's text is replaced by one built again from the tree.
        if (d.result && duplicates.Record(files[i], d.result)) d.text = FormatResult(d.result, options.format);
        if (options.format == "json") {
          // The separator goes before every element but the first, so no comma trails. Two files
          // give "[", two elements joined by a comma and a line break, then "]".
          if (!first) out.Write(",\n");
          first = false;
        }
        out.Write(d.text);
        // Must stay the last step for this index: once i + 1 is visible, the worker that made the
        // text may free it.
        written.store(i + 1, std::memory_order_release);
      });
  if (options.format == "json") out.Write(first ? "]\n" : "\n]\n");
  bar.Finish();
  // Nothing replaces an old output file before this point. Failed inputs do not prevent the
  // commit, since their errors are part of the output.
  if (!out.CommitOrReport()) return kExitSomeFailed;
  return failures || unreadable ? kExitSomeFailed : kExitOk;
}

namespace {

// Opens file, runs fn on its context, closes it. Returns the exit status.
template <typename Fn>
int WithDocument(Session& session, const std::string& file, Fn fn) {
  // fn runs only with an open document, so the callers need no null test. An open failure has
  // already been reported when the status comes back.
  Session::Opened opened = session.Open(file);
  if (!opened.ctx) {
    ReportFailure(file, opened);
    return kExitSomeFailed;
  }
  int rc = fn(opened.ctx);
  session.Close(opened.ctx);
  return rc;
}

}  // namespace

int RunInfo(Session& session, const std::string& file) {
  return WithDocument(session, file, [&](TQContext* ctx) {
    G_InvoiceInfoData record;
    // The interface is chosen by the document's own type through Invoice(ctx), so PDF and OFD
    // files can be handled by different plugins.
    bool ok = session.Invoice(ctx)->GetInvoiceInfo(ctx, &record);
    if (!ok) {
      std::cerr << "billtally: " << file << ": no invoice found in this document\n";
      return kExitSomeFailed;
    }
    std::cout << TQJsonHelper::ToString(record.ToJson(), 2).str() << "\n";
    return kExitOk;
  });
}

int RunXml(Session& session, const std::string& file) {
  return WithDocument(session, file, [&](TQContext* ctx) {
    CCA_String xml = session.Invoice(ctx)->GetInvoiceXml(ctx);
    // Success is judged by the context's error code, not by whether the text is empty. The text is
    // printed either way; an error adds a message and the failing status.
    bool failed = ctx->LastErrorCode() != 0;
    std::cout << xml.str() << "\n";
    if (failed) {
      std::cerr << "billtally: " << file << ": " << ctx->LastErrorMessage() << "\n";
      return kExitSomeFailed;
    }
    return kExitOk;
  });
}

int RunMeta(Session& session, const std::string& file) {
  return WithDocument(session, file, [&](TQContext* ctx) {
    G_InvoiceInfoData record;
    // A false return is reported as a document without metadata, and standard output then stays
    // empty.
    if (!session.Invoice(ctx)->GetInvoiceMetaData(ctx, &record)) {
      std::cerr << "billtally: " << file << ": the document carries no invoice metadata (发票代码 or InvoiceCode)\n";
      return kExitSomeFailed;
    }
    std::cout << TQJsonHelper::ToString(record.ToJson(), 2).str() << "\n";
    return kExitOk;
  });
}

// Classifies each document and each of its pages, one file after another, and prints a single JSON
// array once all are done. A file that does not open adds an error object instead of a page list.
int RunCheck(Session& session, const std::vector<std::string>& inputs) {
  int unreadable = 0;
  std::vector<std::string> files = ExpandInputs(inputs, &unreadable);
  if (files.empty()) {
    std::cerr << kNoInputs;
    return kExitSomeFailed;
  }
  // Starts as failed when a folder could not be read. Later steps only ever set it to failed, so a
  // good file cannot hide an earlier problem.
  int rc = unreadable ? kExitSomeFailed : kExitOk;
  auto all = TQJson::NewArray();
  for (const std::string& file : files) {
    Session::Opened opened = session.Open(file);
    if (!opened.ctx) {
      ReportFailure(file, opened);
      all->InsertArrayItem(-1, ErrorObject(file, opened.code, opened.error));
      rc = kExitSomeFailed;
      continue;
    }
    ITQApiInvoice_Dev* inv = session.Invoice(opened.ctx);
    auto obj = TQJson::NewObject();
    obj->SetString("file", CCA_String(file));
    obj->SetBool("IsInvoice", inv->IsInvoice(opened.ctx));
    auto pages = obj->AddArray("Pages");
    IG_Document* doc = opened.ctx->GetDocument();
    for (int i = 0; i < doc->GetPageCount(); ++i) {
      // Built anew for each page and destroyed at the end of the pass, so no page manager outlives
      // the document closed below.
      IG_PageManager pm(doc, i);
      auto p = pages->AddArrayObject(-1);
      // Page indexes start at 0, so the first page is reported as 0.
      p->SetInt("Index", i);
      p->SetInt("PageClass", inv->CheckInvoice(opened.ctx, pm.GetPage()));
      InvoiceTypeInfo t = inv->GetInvoiceType(opened.ctx, i, nullptr);
      p->SetString("InvoiceMainType", CCA_String(TQInvoiceKindName(t.MainType)));
      p->SetInt("MainType", t.MainType);
      p->SetInt("PageType", t.PageType);
      p->SetInt("SpeciesType", t.SpeciesType);
    }
    all->InsertArrayItem(-1, obj);
    session.Close(opened.ctx);
  }
  std::cout << TQJsonHelper::ToString(all, 2).str() << "\n";
  return rc;
}

namespace {

// The default template list: templates/templates.json beside the host library or the command,
// or in the installed data folder.
std::string FindDefaultTemplates() {
  std::vector<std::string> roots;
  std::error_code ec;
  // The error_code form does not throw. If the link cannot be read, roots stays empty and the
  // search goes on without the command's own folders.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // A command at /opt/b/bin/billtally gives "/opt/b/bin/" and "/opt/b/bin/../share/billtally/".
    // The closing slash is part of each root.
    roots.push_back(exe.parent_path().string() + "/");
    roots.push_back(exe.parent_path().string() + "/../share/billtally/");
  }
  return TQFindDefaultTemplates(roots);
}

}  // namespace

// The checks every command that writes one file makes before it reads any input: a name, a
// folder it can write in, not one of the inputs. The exit status when one fails, else -1.
int CheckOutput(const char* command, const std::string& output, const std::vector<std::string>& inputs) {
  if (output.empty()) {
    std::cerr << "billtally: " << command << ": the output file name is empty\n";
    return kExitUsage;
  }
  std::string error;
  if (!OutputFolderUsable(output, error, true)) {
    std::cerr << "billtally: " << error << "\n";
    return kExitSomeFailed;
  }
  if (!OutputIsNotInput(output, inputs, "input")) return kExitUsage;
  // Success is -1 because 0 is already kExitOk. Callers return at once on any value of 0 or more.
  return -1;
}

int RunExcel(Session& session, const ExcelOptions& options) {
  // Everything about the output and the template is checked before any input is read.
  if (int rc = CheckOutput("excel", options.output, options.inputs); rc >= 0) return rc;
  std::string error;
  if (!OutputIsNotDocument(options.output, "excel", "an .xlsx list", false)) return kExitUsage;
  TQTemplateChoice templates;
  const bool chosen = TQChooseTemplates(options.templateSpec.empty() ? FindDefaultTemplates() : options.templateSpec,
                                        "--template", templates);
  // Notes about templates left out are printed before the result is tested, so they also appear
  // when the choice as a whole fails.
  for (const std::string& note : templates.leftOut) std::cerr << "billtally: " << note << "\n";
  if (!chosen) {
    std::cerr << "billtally: " << templates.error << "\n";
    return kExitSomeFailed;
  }
  // Possible only now that the choice is resolved into files: writing the list over one of its own
  // templates would destroy the template.
  if (!OutputIsNotInput(options.output, templates.files, "template")) return kExitUsage;
  TQVerifier verifier;
  if (options.verify &&
      (!verifier.Available(&error) || (!options.caFile.empty() && !verifier.LoadRoots(options.caFile, &error)))) {
    std::cerr << "billtally: " << error << "\n";
    return kExitSomeFailed;
  }
  int unreadable = 0;
  std::vector<std::string> files = ExpandInputs(options.inputs, &unreadable, options.output);
  if (files.empty()) {
    std::cerr << kNoInputs;
    return kExitSomeFailed;
  }
  InstallCleanupHandlers();
  StagedFile staged(options.output);
  if (!staged.ok()) {
    std::cerr << "billtally: cannot write " << options.output << ": " << staged.Error() << "\n";
    return kExitSomeFailed;
  }
  // One context serves the report from creation to closing, apart from the contexts of the
  // documents. Every return after this point has to release it.
  TQContext* reportCtx = session.Host().CreateContext(0);
  ExcelReport* report =
      session.Invoice()->CreateExcelReport(reportCtx, templates.spec.c_str(), staged.TempPath().c_str());
  if (!report) {
    const TQErrorCode code = reportCtx->LastErrorCode();
    // With one kind and a spec that does not start with "{", the message speaks of a single
    // template; otherwise it speaks of the templates as a group. Other error codes are reported as
    // a failure to create the output.
    if (code == TQ_ERR_WORKBOOK && templates.kinds.size() == 1 && templates.spec[0] != '{')
      std::cerr << "billtally: template " << templates.source << " cannot be read: " << kTQXlsRule << "\n";
    else if (code == TQ_ERR_WORKBOOK)
      std::cerr << "billtally: the templates of " << templates.source << " cannot be read: " << kTQXlsRule << "\n";
    else
      std::cerr << "billtally: cannot create " << options.output << ": " << reportCtx->LastErrorMessage() << "\n";
    session.Host().ReleaseContext(&reportCtx);
    return kExitSomeFailed;
  }
  int jobs = ResolveJobs(session.Options().jobs, files.size());
  ProgressBar bar(files.size(), ShouldShowProgress(session.Options().progress, files.size()));
  // A worker fills only the entry of its own index, and the emit function reads it after that work
  // is done. A null entry means failure, with the details in errors at the same index.
  std::vector<TQSharedPtr<TQJson>> results(files.size());
  struct Failure {
    std::string error;
    TQErrorCode code = 0;
    bool plain = false;
  };
  std::vector<Failure> errors(files.size());
  TQTemplateCoverage coverage(templates.kinds);
  int failures = 0;
  DuplicateLog duplicates;
  RunOrdered(
      files.size(), jobs,
      [&](size_t i, size_t) {
        Session::Opened opened = session.Open(files[i]);
        if (!opened.ctx) {
          errors[i] = {opened.error, opened.code, opened.unsupported};
        } else {
          results[i] = session.Invoice(opened.ctx)->GetInvoiceData(opened.ctx, nullptr);
          if (!results[i]) {
            // Code 0 makes ReportFailure leave out the parentheses and advise checking that the
            // file is complete.
            errors[i] = {opened.ctx->LastErrorMessage(), 0, false};
          } else {
            auto found = results[i]->GetMember("Invoices");
            // An empty list has two meanings. If pages could not be read, the result is dropped
            // and the file reported as failed; if they all could, it stays a valid document
            // without invoices.
            if (!found || found->GetArraySize() == 0) {
              std::string bad = TQUnreadablePages(opened.ctx);
              if (!bad.empty()) {
                results[i].reset();
                errors[i] = {TQPagesUnreadableMessage(bad), TQ_ERR_FORMAT, false};
              }
            }
          }
          if (results[i] && options.verify) AddVerificationSummaries(verifier, opened.ctx, results[i]);
          session.Close(opened.ctx);
        }
        bar.FileDone();
      },
      [&](size_t i) {
        // Rows are written in input order, on one thread at a time.
        if (results[i]) {
          // Recorded before the row is written, in input order, so the report is given the tree as
          // Record leaves it.
          duplicates.Record(files[i], results[i]);
          coverage.Count(results[i]->GetMember("Invoices"));
          session.Invoice()->WriteExcelReportJson(reportCtx, report, results[i]);
        } else {
          bar.Interrupt([&] { ReportFailure(files[i], errors[i].error, errors[i].code, errors[i].plain); });
          ++failures;
        }
        // Frees the tree once its rows are written, so a large batch holds only the results still
        // waiting for their turn.
        results[i].reset();
      });
  bar.Finish();
  if (const std::string left = coverage.Message("--template"); !left.empty())
    std::cerr << "billtally: " << left << "\n";
  // The report has to be closed before the commit, because closing finishes the staged file that
  // Commit then puts in place. On failure the staged file is not committed.
  if (!session.Invoice()->CloseExcelReport(reportCtx, report)) {
    std::cerr << "billtally: cannot write " << options.output << ": " << reportCtx->LastErrorMessage()
              << "; the old file, if any, is left as it was\n";
    session.Host().ReleaseContext(&reportCtx);
    return kExitSomeFailed;
  }
  session.Host().ReleaseContext(&reportCtx);
  if (!staged.Commit(&error)) {
    std::cerr << "billtally: cannot write " << options.output << ": " << error
              << "; the old file, if any, is left as it was\n";
    return kExitSomeFailed;
  }
  return failures || unreadable ? kExitSomeFailed : kExitOk;
}

// Checks the sources one by one, merges the usable ones in input order and saves the result, going
// through a temporary OFD file when the output is a PDF. At least one usable source is required.
int RunMerge(Session& session, const MergeOptions& options) {
  if (int rc = CheckOutput("merge", options.output, options.inputs); rc >= 0) return rc;
  std::string error;
  // A PDF merge is drawn by the renderer: without it nothing is read or merged.
  if (options.format == "pdf" && !TQRenderAvailable(&error)) {
    std::cerr << "billtally: " << error << "\n";
    return kExitSomeFailed;
  }
  int unreadable = 0;
  std::vector<std::string> files = ExpandInputs(options.inputs, &unreadable, options.output);
  if (files.empty()) {
    std::cerr << kNoInputs;
    return kExitSomeFailed;
  }
  int failures = 0;
  CCA_ArrayTemplate<CCA_WString> sources;
  struct Signed {
    std::string file;
    int seals = 0;
  };
  std::vector<Signed> signedSources;
  for (const std::string& f : files) {
    // Sources that cannot be merged whole are left out; each is named here, with the cause.
    TQMergeSourceCheck check = TQCheckMergeSource(session.Host(), f, options.firstPageOnly);
    if (!check.usable && check.problem.empty()) {  // it did not open
      ReportFailure(f, check.opened);
      ++failures;
      continue;
    }
    if (!check.usable) {
      std::cerr << "billtally: " << f << ": " << check.problem << "; left out of the merge\n";
      ++failures;
      continue;
    }
    const int seals = check.seals;
    // Only remembered here; the notice about signatures is printed at the end, once the output has
    // really been written.
    if (seals > 0) signedSources.push_back({f, seals});
    sources.Add(CCA_StringConverter::utf8_to_unicode(f.c_str()));
  }
  if (sources.GetSize() == 0) {
    std::cerr << "billtally: nothing to merge\n";
    return kExitSomeFailed;
  }
  auto opts = TQJson::NewObject();
  opts->SetBool("PagesInPaper", options.twoUp);
  opts->SetBool("InvoicePageOnly", options.firstPageOnly);
  // As PDF: the merge is written as OFD beside the target, drawn into the PDF, and removed.
  const bool pdf = options.format == "pdf";
  // With output "out.pdf" and process 42 the name is "out.pdf.merge-42.ofd". The process id keeps
  // two runs with the same output from sharing this file.
  const std::string target = pdf ? options.output + ".merge-" + std::to_string(getpid()) + ".ofd" : options.output;
  TQContext* ctx = session.Host().CreateContext(0);
  IG_Document* merged = session.Invoice()->MergeInvoices(ctx, sources, target.c_str(), opts);
  // Reports are shown even when the merge succeeds, since it can produce a document and still have
  // something to say.
  for (const auto& r : ctx->Reports()) std::cerr << "billtally: merge: " << r.message << "\n";
  if (!merged) {
    std::cerr << "billtally: the merge produced no document; no file was written\n";
    session.Host().ReleaseContext(&ctx);
    return kExitSomeFailed;
  }
  // Already printed above. Clearing them means that a report found after the save belongs to the
  // save.
  ctx->ClearErrors();
  bool saved;
  {
    // The host writes through a temporary file of its own beside the output; a signal waits
    // until that file is renamed into place or removed.
    HeldSignals held;
    saved = session.Host().GetDocumentManager()->SaveDocument(ctx);
  }
  // Copied out before the context is released. It stays empty when the save succeeded or left no
  // report; otherwise the last report is taken.
  std::string cause = saved || ctx->Reports().empty() ? std::string() : ctx->Reports().back().message;
  session.Host().GetDocumentManager()->CloseDocument(ctx);
  session.Host().ReleaseContext(&ctx);
  if (!saved) {
    // rfind at position 0 tests for a prefix, so a cause that already begins with "cannot write"
    // is not given the same words twice.
    if (cause.rfind("cannot write", 0) != 0)
      cause = "cannot write " + options.output + (cause.empty() ? "" : ": " + cause);
    std::cerr << "billtally: " << cause << "; the old file, if any, is left as it was\n";
    if (pdf) std::remove(target.c_str());
    return kExitSomeFailed;
  }
  if (pdf) {
    std::error_code ec;
    const bool rendered = fs::exists(target, ec) &&
                          RenderFileToPdf(session, target, options.output, fs::path(options.output).stem().string());
    // Removed whether or not the drawing worked, so the intermediate OFD file does not stay beside
    // the PDF.
    std::remove(target.c_str());
    if (!rendered) return kExitSomeFailed;
  }
  // A page laid out anew cannot keep a valid signature: the seal pictures are printed, the
  // signatures themselves are not carried over. Said once per signed document.
  for (const Signed& s : signedSources)
    std::cerr << "billtally: " << s.file << ": " << TQSignaturesNotKeptMessage(s.seals, options.output) << "\n";
  return failures || unreadable ? kExitSomeFailed : kExitOk;
}

}  // namespace cli
