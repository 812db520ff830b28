#include "cli/commands.h"

#include "host/tq_util.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace cli {

namespace {

const char* const kTypeNames[] = {"Unknown", "Standard", "Toll", "Conventional", "Immovable", "Freightage",
                                  "Architectural", "Passenger", "Medical", "SecondHandCar", "MotorVehicle"};

const char* MainTypeName(int t) { return t >= 1 && t <= 10 ? kTypeNames[t] : kTypeNames[0]; }

void ReportFailure(const std::string& file, const std::string& message, TQErrorCode code) {
  std::cerr << "billtally: " << file << ": " << message;
  if (code) std::cerr << " (" << ErrorCodeText(code) << ")";
  std::cerr << (code == TQ_ERR_NOT_FOUND ? "; check the path\n" : "; check that it is a complete OFD file\n");
}

TQSharedPtr<TQJson> ErrorObject(const std::string& file, TQErrorCode code, const std::string& message) {
  auto obj = TQJson::NewObject();
  obj->SetString("file", CCA_String(file));
  auto err = TQJson::NewObject();
  err->SetInt("code", code);
  err->SetString("message", CCA_String(message));
  obj->SetObject("error", err);
  return obj;
}

std::string FormatAmount(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// The human-readable form of one file's result.
void PrintPretty(std::ostream& out, const TQSharedPtr<TQJson>& r) {
  std::string file = r->GetString("file", "").str();
  if (auto err = r->GetMember("error")) {
    out << file << ": error: " << err->GetString("message", "").str() << "\n";
    return;
  }
  auto invoices = r->GetMember("Invoices");
  int n = invoices ? invoices->GetArraySize() : 0;
  out << file << ": " << n << (n == 1 ? " invoice" : " invoices") << "\n";
  for (int i = 0; i < n; ++i) {
    auto inv = invoices->GetArrayItem(i);
    auto seller = inv->GetMember("Seller");
    auto buyer = inv->GetMember("Buyer");
    auto goods = inv->GetMember("GoodsInfos");
    out << "  [" << inv->GetString("InvoiceMainType", "").str() << "] pages " << inv->GetString("PageRange", "").str();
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

int RunPlugins(Session& session) {
  for (const auto& r : session.Host().Registrations()) {
    std::printf("%s\tinterface=%s(%u)\tdoctype=%d\n", r.plugin ? r.plugin->GetPluginName() : "?",
                r.iface->GetInterfaceKind() == TQ_INTERFACE_INVOICE ? "invoice" : "other",
                r.iface->GetInterfaceKind(), r.iface->GetInterfaceDocType());
  }
  return kExitOk;
}

namespace {

// One file's result in the output format: an ndjson line, a pretty block, or an element of
// the json array indented by two spaces (without the separator).
std::string FormatResult(const TQSharedPtr<TQJson>& r, const std::string& format) {
  if (format == "ndjson") return TQJsonFactory::BuildJsonString(r).str() + "\n";
  if (format == "pretty") {
    std::ostringstream out;
    PrintPretty(out, r);
    return out.str();
  }
  std::string text = TQJsonHelper::ToString(r, 2).str();
  std::string indented;
  indented.reserve(text.size() + text.size() / 8 + 2);
  indented += "  ";
  // Line by line: a result is a few kB, copied in one piece per line.
  for (std::size_t at = 0; at < text.size();) {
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

int RunExtract(Session& session, const ExtractOptions& options) {
  std::vector<std::string> files = ExpandInputs(options.inputs);
  if (files.empty()) {
    std::cerr << "billtally: no .ofd or .pdf files found in the given inputs\n";
    return kExitSomeFailed;
  }
  OutputSink out(options.output);
  if (!out.ok()) {
    std::cerr << "billtally: cannot write " << options.output << "; check the folder exists and is writable\n";
    return kExitSomeFailed;
  }

  int jobs = ResolveJobs(session.Options().jobs, files.size());
  ProgressBar bar(files.size(), ShouldShowProgress(session.Options().progress, files.size()));
  // Each worker formats its file's result and frees the tree itself; the ordered writer only
  // copies text. Failures keep their message and code for standard error.
  struct Done {
    std::string text;
    std::string error;
    TQErrorCode code = 0;
    bool failed = false;
  };
  std::vector<Done> done(files.size());
  int failures = 0;
  // Text is freed by the worker that made it, once it is written: a free on another thread
  // takes the lock of the maker's malloc arena, against the maker allocating for its next file.
  std::atomic<size_t> written{0};  // results [0, written) are in the output
  std::vector<std::vector<size_t>> held(static_cast<size_t>(jobs));

  TQSharedPtr<TQJson> params;
  if (!options.pages.empty() || !options.pageNumbers.empty()) {
    params = TQJson::NewObject();
    if (!options.pages.empty()) params->SetString("IndexRange", CCA_String(options.pages));
    if (!options.pageNumbers.empty()) params->SetString("NumberRange", CCA_String(options.pageNumbers));
  }

  bool first = true;
  if (options.format == "json") out.Write("[\n");
  RunOrdered(
      files.size(), jobs,
      [&](size_t i, size_t slot) {
        std::vector<size_t>& mine = held[slot];
        size_t writtenNow = written.load(std::memory_order_acquire);
        std::erase_if(mine, [&](size_t j) {
          if (j >= writtenNow) return false;
          std::string().swap(done[j].text);
          return true;
        });
        Done& d = done[i];
        TQSharedPtr<TQJson> result;
        Session::Opened opened = session.Open(files[i]);
        if (!opened.ctx) {
          d.failed = true;
          d.code = opened.code;
          d.error = opened.error;
        } else {
          TQContext* ctx = opened.ctx;
          TQProgress progress;
          if (bar.Enabled())
            progress.SetObserver([&](const char*, int pos, int max) {
              bar.SetFraction(slot, max > 0 ? static_cast<double>(pos) / max : 0.0);
            });
          ctx->SetProgress(&progress);
          TQSharedPtr<TQJson> r = session.Invoice(opened.ctx)->GetInvoiceData(opened.ctx, params);
          ctx->SetProgress(nullptr);
          if (!r) {
            d.failed = true;
            d.code = ctx->LastErrorCode();
            d.error = ctx->LastErrorMessage();
          } else {
            result = TQJson::NewObject();
            result->SetString("file", CCA_String(files[i]));
            result->SetObject("Invoices", r->GetMember("Invoices") ? r->GetMember("Invoices") : TQJson::NewArray());
          }
          session.Close(opened.ctx);
        }
        if (d.failed) result = ErrorObject(files[i], d.code, d.error);
        d.text = FormatResult(result, options.format);
        mine.push_back(i);
        bar.SetFraction(slot, 0);
        bar.FileDone();
      },
      [&](size_t i) {
        Done& d = done[i];
        if (d.failed) {
          ++failures;
          bar.Interrupt([&] { ReportFailure(files[i], d.error, d.code); });
        }
        if (options.format == "json") {
          if (!first) out.Write(",\n");
          first = false;
        }
        out.Write(d.text);
        written.store(i + 1, std::memory_order_release);
      });
  if (options.format == "json") out.Write(first ? "]\n" : "\n]\n");
  bar.Finish();
  if (!out.Flush()) {
    std::cerr << "billtally: writing " << (options.output.empty() ? "standard output" : options.output)
              << " failed; check the disk has room\n";
    return kExitSomeFailed;
  }
  return failures ? kExitSomeFailed : kExitOk;
}

namespace {

// Opens file, runs fn on its context, closes it. Returns the exit status.
template <typename Fn>
int WithDocument(Session& session, const std::string& file, Fn fn) {
  Session::Opened opened = session.Open(file);
  if (!opened.ctx) {
    ReportFailure(file, opened.error, opened.code);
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
    if (!session.Invoice(ctx)->GetInvoiceMetaData(ctx, &record)) {
      std::cerr << "billtally: " << file << ": the document carries no invoice metadata (发票代码 or InvoiceCode)\n";
      return kExitSomeFailed;
    }
    std::cout << TQJsonHelper::ToString(record.ToJson(), 2).str() << "\n";
    return kExitOk;
  });
}

int RunCheck(Session& session, const std::vector<std::string>& inputs) {
  std::vector<std::string> files = ExpandInputs(inputs);
  int rc = kExitOk;
  auto all = TQJson::NewArray();
  for (const std::string& file : files) {
    Session::Opened opened = session.Open(file);
    if (!opened.ctx) {
      ReportFailure(file, opened.error, opened.code);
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
      IG_PageManager pm(doc, i);
      auto p = pages->AddArrayObject(-1);
      p->SetInt("Index", i);
      p->SetInt("PageClass", inv->CheckInvoice(opened.ctx, pm.GetPage()));
      InvoiceTypeInfo t = inv->GetInvoiceType(opened.ctx, i, nullptr);
      p->SetString("InvoiceMainType", CCA_String(MainTypeName(t.MainType)));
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
  roots.push_back(GetDllPath("tqofdapi").str());
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    roots.push_back(exe.parent_path().string() + "/");
    roots.push_back(exe.parent_path().string() + "/../share/billtally/");
  }
  for (const std::string& r : roots) {
    fs::path p = fs::path(r) / "templates" / "templates.json";
    if (fs::exists(p, ec)) return p.string();
  }
  return std::string();
}

// The template argument of CreateExcelReport: JSON list texts are passed as text with every
// relative "FilePath" made absolute against the list's folder; .xls paths are passed as paths.
bool TemplateSpec(const std::string& given, std::string& spec, std::string& error) {
  std::string path = given.empty() ? FindDefaultTemplates() : given;
  if (path.empty()) {
    error = "the default Excel templates are not installed; pass --template with an .xls file or a template list";
    return false;
  }
  if (!path.empty() && path[0] == '{') {
    spec = path;
    return true;
  }
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    error = "template " + path + " does not exist";
    return false;
  }
  std::string ext = fs::path(path).extension().string();
  if (ext != ".json") {
    spec = path;
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  TQSharedPtr<TQJson> list = TQJsonFactory::ParseJsonString(ss.str().c_str());
  if (!list) {
    error = "template list " + path + " is not valid JSON";
    return false;
  }
  fs::path base = fs::absolute(fs::path(path)).parent_path();
  if (auto files = list->GetMember("Templates"); files && files->IsArray()) {
    for (int i = 0; i < files->GetArraySize(); ++i) {
      auto e = files->GetArrayItem(i);
      std::string fp = e ? e->GetString("FilePath", "").str() : std::string();
      if (!fp.empty() && fs::path(fp).is_relative()) e->SetString("FilePath", CCA_String((base / fp).string()));
    }
  }
  spec = TQJsonFactory::BuildJsonString(list).str();
  return true;
}

}  // namespace

int RunExcel(Session& session, const ExcelOptions& options) {
  std::string spec, error;
  if (!TemplateSpec(options.templateSpec, spec, error)) {
    std::cerr << "billtally: " << error << "\n";
    return kExitSomeFailed;
  }
  std::vector<std::string> files = ExpandInputs(options.inputs);
  TQContext* reportCtx = session.Host().CreateContext(0);
  ExcelReport* report = session.Invoice()->CreateExcelReport(reportCtx, spec.c_str(), options.output.c_str());
  if (!report) {
    std::cerr << "billtally: cannot create " << options.output << ": "
              << reportCtx->LastErrorMessage() << "\n";
    session.Host().ReleaseContext(&reportCtx);
    return kExitSomeFailed;
  }
  int jobs = ResolveJobs(session.Options().jobs, files.size());
  ProgressBar bar(files.size(), ShouldShowProgress(session.Options().progress, files.size()));
  std::vector<TQSharedPtr<TQJson>> results(files.size());
  std::vector<std::string> errors(files.size());
  int failures = 0;
  RunOrdered(
      files.size(), jobs,
      [&](size_t i, size_t) {
        Session::Opened opened = session.Open(files[i]);
        if (!opened.ctx) {
          errors[i] = opened.error;
        } else {
          results[i] = session.Invoice(opened.ctx)->GetInvoiceData(opened.ctx, nullptr);
          if (!results[i]) errors[i] = opened.ctx->LastErrorMessage();
          session.Close(opened.ctx);
        }
        bar.FileDone();
      },
      [&](size_t i) {
        // Rows are written in input order, on one thread at a time.
        if (results[i])
          session.Invoice()->WriteExcelReportJson(reportCtx, report, results[i]);
        else {
          bar.Interrupt([&] { ReportFailure(files[i], errors[i], 0); });
          ++failures;
        }
        results[i].reset();
      });
  bar.Finish();
  if (!session.Invoice()->CloseExcelReport(reportCtx, report)) {
    std::cerr << "billtally: " << options.output << ": " << reportCtx->LastErrorMessage()
              << "\n";
    session.Host().ReleaseContext(&reportCtx);
    return kExitSomeFailed;
  }
  session.Host().ReleaseContext(&reportCtx);
  return failures ? kExitSomeFailed : kExitOk;
}

int RunMerge(Session& session, const MergeOptions& options) {
  std::vector<std::string> files = ExpandInputs(options.inputs);
  int failures = 0;
  CCA_ArrayTemplate<CCA_WString> sources;
  for (const std::string& f : files) {
    // Sources that do not open are left out of the merge; name them here.
    Session::Opened opened = session.Open(f);
    if (!opened.ctx) {
      ReportFailure(f, opened.error, opened.code);
      ++failures;
      continue;
    }
    session.Close(opened.ctx);
    sources.Add(CCA_StringConverter::utf8_to_unicode(f.c_str()));
  }
  if (sources.GetSize() == 0) {
    std::cerr << "billtally: nothing to merge\n";
    return kExitSomeFailed;
  }
  auto opts = TQJson::NewObject();
  opts->SetBool("PagesInPaper", options.twoUp);
  opts->SetBool("InvoicePageOnly", options.firstPageOnly);
  TQContext* ctx = session.Host().CreateContext(0);
  IG_Document* merged = session.Invoice()->MergeInvoices(ctx, sources, options.output.c_str(), opts);
  for (const auto& r : ctx->Reports()) std::cerr << "billtally: merge: " << r.message << "\n";
  if (!merged) {
    std::cerr << "billtally: the merge produced no document; no file was written\n";
    session.Host().ReleaseContext(&ctx);
    return kExitSomeFailed;
  }
  bool saved = session.Host().GetDocumentManager()->SaveDocument(ctx);
  if (!saved)
    for (const auto& r : ctx->Reports()) std::cerr << "billtally: " << options.output << ": " << r.message << "\n";
  session.Host().GetDocumentManager()->CloseDocument(ctx);
  session.Host().ReleaseContext(&ctx);
  if (!saved) {
    std::cerr << "billtally: cannot write " << options.output << "; check the folder exists and is writable\n";
    return kExitSomeFailed;
  }
  return failures ? kExitSomeFailed : kExitOk;
}

}  // namespace cli
