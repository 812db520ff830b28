// The verify command, and what extract and excel take from verification: the
// "Verification" member of a document (signatures and QR code) and the duplicates of a batch.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/app.h"
#include "runtime/duplicates.h"
#include "runtime/verification.h"

namespace cli {

struct VerifyOptions {
  std::vector<std::string> inputs;
  std::string format = "text";  // "text" or "json"
  std::string caFile;
  std::string output;
};

// Adds the verify subcommand and its options to the command line.
CLI::App* AddVerifyCommand(CLI::App& app, VerifyOptions& options);

// One line per document (verdict, signers and times, why not valid) or a JSON array; exit 0
// when every document verifies.
int RunVerify(Session& session, const VerifyOptions& options);

// The "Verification" member of a document read with GetInvoiceData: {"Verdict", "Signatures",
// "QrCode"} (the QR code held against the first invoice read, absent when none was).
TQSharedPtr<TQJson> DocumentVerification(const TQVerifier& verifier, TQContext* ctx,
                                         const TQSharedPtr<TQJson>& invoices);

// The one-cell form of a document's verification, for the Excel list: "valid (signer,
// time); QR code agrees", "changed (signer, time: why); QR code: amount 4449.00, read
// 5449.00", "unsigned; no QR code". Set as "Verification" on every invoice of the result.
std::string VerificationSummary(const TQSharedPtr<TQJson>& verification);
void AddVerificationSummaries(const TQVerifier& verifier, TQContext* ctx, const TQSharedPtr<TQJson>& result);

// The same invoice met twice in one batch: by code and number, or by its 20-digit number.
class DuplicateLog {
 public:
  // Records the invoices of one document's result ({"file", "Invoices"}), in batch order.
  // Those met before are reported on standard error and listed in a "Duplicates" member of
  // the result: [{"InvoiceCode", "InvoiceNo", "Invoice", "SameAs": {"file", "Invoice"}}].
  // True when the result was given that member.
  bool Record(const std::string& file, const TQSharedPtr<TQJson>& result);

 private:
  TQDuplicateLog log_;
  std::vector<std::string> files_;  // by document number
};

}  // namespace cli
