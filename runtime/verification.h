// Verification of the document a context holds: its signatures, and its QR code against the
// invoice the plugin read from it. Both run on the very package the reader reads (the
// context's document), so what is verified is what is read.
#pragma once

#include <memory>
#include <string>

#include "host/tq_json.h"
#include "runtime/tq_host.h"

class TQ_API TQVerifier {
 public:
  TQVerifier();
  ~TQVerifier();
  TQVerifier(const TQVerifier&) = delete;
  TQVerifier& operator=(const TQVerifier&) = delete;

  // Roots to check certificate chains against (PEM or DER); without them chains are "chain
  // not checked". False with the reason when the file gives no certificate.
  bool LoadRoots(const std::string& caFile, std::string* error);

  // The signatures of the context's document:
  //   {"Verdict": "valid" | "changed" | "invalid" | "expired" | "unsupported" | "error" |
  //    "unsigned", "Signatures": [{"ID", "Type", "Format", "Verdict", "Message", "Signer":
  //    {"Name", "Subject", "Issuer", "Serial"}, "Seal": {"Name", "ID"}, "SigningTime",
  //    "Chain", "Changes": [{"Part", "Change"}], "NotCovered": [...]}]}
  // "Verdict" is the worst of the signatures'. Null when the context holds neither an OFD nor a PDF
  // document.
  // Safe to call from several threads on different contexts.
  TQSharedPtr<TQJson> VerifySignatures(ITQApiContext* ctx) const;

  // The QR code of the context's document against one invoice object of GetInvoiceData:
  //   {"Found": bool, "Part", "Page", "Payload", "Agrees": bool,
  //    "Mismatches": [{"Field", "QrCode", "Read"}]}
  // "Agrees" is false when no code was found or its payload is not an invoice's.
  TQSharedPtr<TQJson> CheckQrCode(ITQApiContext* ctx, const TQSharedPtr<TQJson>& invoice) const;

 private:
  struct Roots;
  std::unique_ptr<Roots> roots_;
};
