/*
 * Checks the signatures of invoice documents and turns the verdicts into text lines, JSON or extra
 * members of a result. RunVerify sets up its output before it reads a document, then has
 * RunOrdered run one callback that opens, verifies and closes a file and a second that writes the
 * stored text. The two callbacks share arrays indexed by file. A result gets its one-cell text
 * another way: AddVerificationSummaries passes the tree from DocumentVerification to
 * VerificationSummary. DuplicateLog stands apart and keeps its file names in step with the
 * document numbers it gives to log_.
 */
#include "cli/verify_command.h"

#include <iostream>

#include "cli/output_file.h"

namespace cli {

namespace {

// A null object reads as "", so callers can pass the result of GetMember("Signer") without testing
// it first.
std::string Str(const TQSharedPtr<TQJson>& o, const char* key) {
  return o ? o->GetString(key, "").str() : std::string();
}

// "valid; 浙江省税务监制章电子证书 2020-07-23T13:09:07Z" and, for anything but valid, why.
std::string Line(const std::string& file, const TQSharedPtr<TQJson>& v) {
  // v must not be null here: Str would accept that, but the GetMember call below would not.
  std::string verdict = Str(v, "Verdict");
  std::string out = file + ": " + verdict;
  auto sigs = v->GetMember("Signatures");
  std::string why;
  for (int i = 0; sigs && i < sigs->GetArraySize(); ++i) {
    auto s = sigs->GetArrayItem(i);
    std::string signer = Str(s->GetMember("Signer"), "Name");
    out += "; " + (signer.empty() ? std::string("unknown signer") : signer) + " " + Str(s, "SigningTime");
    // Only the first non-empty message of a signature that is not "valid" is kept, so a line gives
    // one reason however many signatures fail.
    if (why.empty() && Str(s, "Verdict") != "valid") why = Str(s, "Message");
  }
  if (!why.empty()) out += "; " + why;
  return out;
}

}  // namespace

// Returns null when VerifySignatures yields nothing. The QR result is added to that same tree, and
// only when an invoice was read to compare it with.
TQSharedPtr<TQJson> DocumentVerification(const TQVerifier& verifier, TQContext* ctx,
                                         const TQSharedPtr<TQJson>& invoices) {
  TQSharedPtr<TQJson> v = verifier.VerifySignatures(ctx);
  if (!v) return nullptr;
  if (invoices && invoices->GetArraySize() > 0)
    if (TQSharedPtr<TQJson> qr = verifier.CheckQrCode(ctx, invoices->GetArrayItem(0))) v->SetObject("QrCode", qr);
  return v;
}

std::string VerificationSummary(const TQSharedPtr<TQJson>& v) {
  if (!v) return std::string();
  std::string out = Str(v, "Verdict");
  auto sigs = v->GetMember("Signatures");
  std::string details;
  for (int i = 0; sigs && i < sigs->GetArraySize(); ++i) {
    auto s = sigs->GetArrayItem(i);
    std::string d = Str(s->GetMember("Signer"), "Name") + ", " + Str(s, "SigningTime");
    // Unlike Line, each failing signature carries its own message, so the reason stands beside its
    // signer.
    if (Str(s, "Verdict") != "valid") d += ": " + Str(s, "Message");
    details += (details.empty() ? "" : "; ") + d;
  }
  if (!details.empty()) out += " (" + details + ")";
  auto qr = v->GetMember("QrCode");
  // A missing "QrCode" member and one whose "Found" is false give the same text.
  if (!qr || !qr->GetBool("Found", false)) return out + "; no QR code";
  if (qr->GetBool("Agrees", false)) return out + "; QR code agrees";
  std::string m;
  auto list = qr->GetMember("Mismatches");
  for (int i = 0; list && i < list->GetArraySize(); ++i) {
    auto x = list->GetArrayItem(i);
    m += (m.empty() ? "" : ", ") + Str(x, "Field") + " " + Str(x, "QrCode") + ", read " + Str(x, "Read");
  }
  // A code that was found but neither agrees nor lists a mismatch is reported as holding no
  // invoice payload.
  return out + "; QR code: " + (m.empty() ? "not an invoice payload" : m);
}

// The document is verified once, while ctx is still open, and every invoice gets the same text. If
// there is no verification, that text is "".
void AddVerificationSummaries(const TQVerifier& verifier, TQContext* ctx, const TQSharedPtr<TQJson>& result) {
  auto invoices = result ? result->GetMember("Invoices") : nullptr;
  if (!invoices) return;
  const std::string text = VerificationSummary(DocumentVerification(verifier, ctx, invoices));
  for (int i = 0; i < invoices->GetArraySize(); ++i)
    invoices->GetArrayItem(i)->SetString("Verification", CCA_String(text));
}

bool DuplicateLog::Record(const std::string& file, const TQSharedPtr<TQJson>& result) {
  // The number is the index the name is about to take in files_. Each call adds a name, even for a
  // null result, so sameDocument can be used as an index below.
  const size_t document = files_.size();
  files_.push_back(file);
  const std::vector<TQDuplicateLog::Met> met = log_.Record(document, result ? result->GetMember("Invoices") : nullptr);
  if (met.empty()) return false;
  for (const TQDuplicateLog::Met& m : met)
    std::cerr << "billtally: " << file << ": invoice " << m.invoice << " ("
              << (m.code.empty() ? "" : "code " + m.code + ", ") << "no. " << m.number << ") was already met in "
              << files_[m.sameDocument] << ", invoice " << m.sameInvoice << "\n";
  result->SetObject("Duplicates", TQDuplicateLog::Member(met, files_));
  return true;
}

// CLI11 keeps references to the fields of options and fills them while parsing, so options must
// outlive the parse.
CLI::App* AddVerifyCommand(CLI::App& app, VerifyOptions& options) {
  CLI::App* cmd = app.add_subcommand(
      "verify", "Verify the signatures of the documents: one line per document, exit 0 when every one verifies");
  cmd->add_option("inputs", options.inputs, "OFD or PDF files, or folders to search for .ofd and .pdf files")
      ->required();
  // Other values are rejected while parsing, which lets RunVerify treat whatever is not "json" as
  // text.
  cmd->add_option("--format", options.format, "Output format")->check(CLI::IsMember({"text", "json"}));
  cmd->add_option("--ca", options.caFile, "Root certificates (PEM or DER) to check the signers' chains against");
  cmd->add_option("-o,--output", options.output, "Write to this file instead of standard output");
  return cmd;
}

int RunVerify(Session& session, const VerifyOptions& options) {
  TQVerifier verifier;
  {
    std::string error;
    // Short-circuiting means the roots are loaded only if the verifier is available and a file was
    // named; either failure leaves its message in error.
    if (!verifier.Available(&error) || (!options.caFile.empty() && !verifier.LoadRoots(options.caFile, &error))) {
      std::cerr << "billtally: " << error << "\n";
      return kExitSomeFailed;
    }
  }
  // The output is checked before any input is read, and never written over an input.
  const bool toFile = !options.output.empty() && options.output != "-";
  if (toFile) {
    if (!OutputIsNotInput(options.output, options.inputs, "input")) return kExitUsage;
    if (!OutputIsNotDocument(options.output, "verify", options.format == "json" ? "JSON" : "text", true))
      return kExitUsage;
    std::string error;
    if (!OutputFolderUsable(options.output, error)) {
      std::cerr << "billtally: " << error << "\n";
      return kExitSomeFailed;
    }
  }
  // Counted apart from the files found: an unreadable input makes the exit code kExitSomeFailed
  // even when every file found verifies.
  int unreadable = 0;
  std::vector<std::string> files = ExpandInputs(options.inputs, &unreadable, toFile ? options.output : std::string());
  if (files.empty()) {
    std::cerr << kNoInputs;
    return kExitSomeFailed;
  }
  if (toFile) InstallCleanupHandlers();
  OutputSink out(options.output);
  if (!out.ok()) {
    std::cerr << "billtally: cannot write " << options.output << ": " << out.Error() << "\n";
    return kExitSomeFailed;
  }
  const bool json = options.format == "json";
  std::vector<std::string> text(files.size());
  // char rather than bool: std::vector<bool> packs its elements into shared words, so jobs setting
  // neighbouring results would race. Each job writes only its own index.
  std::vector<char> verified(files.size(), 0);
  int jobs = ResolveJobs(session.Options().jobs, files.size());
  ProgressBar bar(files.size(), ShouldShowProgress(session.Options().progress, files.size()));
  bool first = true;
  int failures = 0;
  if (json) out.Write("[\n");
  RunOrdered(
      files.size(), jobs,
      [&](size_t i, size_t) {
        auto obj = TQJson::NewObject();
        obj->SetString("file", CCA_String(files[i]));
        Session::Opened opened = session.Open(files[i]);
        TQSharedPtr<TQJson> v;
        if (opened.ctx) {
          // v is still used after the context is closed, so it must not depend on it.
          v = verifier.VerifySignatures(opened.ctx);
          session.Close(opened.ctx);
        }
        if (v) {
          obj->SetObject("Verification", v);
          // Only the exact verdict "valid" passes; an unsigned document counts as a failure, as
          // does one that could not be opened.
          verified[i] = Str(v, "Verdict") == "valid";
          text[i] = json ? TQJsonHelper::ToString(obj, 2).str() : Line(files[i], v) + "\n";
        } else {
          std::string message = opened.ctx ? "not an OFD or PDF document" : opened.error;
          auto err = TQJson::NewObject();
          err->SetInt("code", opened.code);
          err->SetString("message", CCA_String(message));
          obj->SetObject("error", err);
          text[i] = json ? TQJsonHelper::ToString(obj, 2).str() : files[i] + ": error: " + message + "\n";
        }
        bar.FileDone();
      },
      [&](size_t i) {
        // This callback changes failures, first and out without a lock, so its calls must not
        // overlap.
        if (!verified[i]) ++failures;
        if (json) {
          if (!first) out.Write(",\n");
          first = false;
          // Indented as an element of the array.
          std::string indented = "  ";
          // Every line break is followed by two more spaces, so a member at indent 2 in the object
          // ends up at indent 4 in the array.
          for (char c : text[i]) {
            indented += c;
            if (c == '\n') indented += "  ";
          }
          out.Write(indented);
        } else {
          out.Write(text[i]);
        }
        // Swapping with an empty string releases the buffer, which clear() need not do, so written
        // texts do not pile up over a long batch.
        std::string().swap(text[i]);
      });
  if (json) out.Write(first ? "]\n" : "\n]\n");
  bar.Finish();
  // An output that cannot be committed fails the run even when every document verified.
  if (!out.CommitOrReport()) return kExitSomeFailed;
  return failures || unreadable ? kExitSomeFailed : kExitOk;
}

}  // namespace cli
