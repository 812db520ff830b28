// Verification of the document a context holds: its signatures, and its QR code against the
// invoice the plugin read from it. Both run on the very package the reader reads (the
// context's document), so what is verified is what is read. The verifier itself is a module
// (verify/module.h) the host library loads from its folder when a TQVerifier is first used.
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

  // Whether the verifier module could be loaded (it is, on the first call); false with the
  // reason in *why. Without it LoadRoots fails with that reason and the checks answer null.
  bool Available(std::string* why) const;

  // Roots to check certificate chains against (PEM or DER); without them chains are "chain
  // not checked". False with the reason when the file gives no certificate.
  bool LoadRoots(const std::string& caFile, std::string* error);

  // The signatures of the context's document:
  //   {"Verdict": "valid" | "changed" | "invalid" | "expired" | "unsupported" | "error" |
  //    "unsigned", "Signatures": [{"ID", "Type", "Format", "Verdict", "Message", "Signer":
  //    {"Name", "Subject", "Issuer", "Serial"}, "Seal": {"Name", "ID"}, "SigningTime",
  //    "Chain", "Changes": [{"Part", "Change"}], "NotCovered": [...]}]}
  // "Verdict" is the worst of the signatures'. Null when the context holds neither an OFD nor a
  // PDF document, or the verifier is not available.
  // Safe to call from several threads on different contexts.
  TQSharedPtr<TQJson> VerifySignatures(ITQApiContext* ctx) const;

  // The QR code of the context's document against one invoice object of GetInvoiceData:
  //   {"Found": bool, "Part", "Page", "Payload", "Agrees": bool,
  //    "Mismatches": [{"Field", "QrCode", "Read"}]}
  // "Agrees" is false when no code was found or its payload is not an invoice's. An OFD's code
  // is looked for in its image objects ("Part" the picture's entry); a PDF's in the images its
  // pages draw ("image N" of page "Page"), then in its first pages rendered at 300 and 400 dpi
  // ("page rendered at 400 dpi"). Null when the context holds neither an OFD nor a PDF
  // document, or the verifier is not available.
  TQSharedPtr<TQJson> CheckQrCode(ITQApiContext* ctx, const TQSharedPtr<TQJson>& invoice) const;

 private:
  struct Module;  // the loaded verifier and its roots
  std::unique_ptr<Module> module_;
};
