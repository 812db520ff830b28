// Signature verification of OFD documents.
//
// For each signature that Signatures.xml lists: every Reference's CheckValue against the SM3
// digest of the part it names, the signed value (SES_Signature of either version, or PKCS#7)
// against Signature.xml, the signer's SM2 signature with its certificate, a seal's own
// signature by its maker, and the validity of the certificate and the seal at the signing
// time; with roots given, the signer's certificate chain. Parts are resolved through the
// document's package exactly as the reader resolves them (ofd/package.h: one canonical name
// per entry, ambiguous packages refused at open), so what is verified is what is read.
//
// Every fault of one signature (a missing part, malformed DER, a reference outside the
// package) is that signature's result; nothing here throws or aborts, and all reads go
// through the package's bounds.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "ofd/document.h"
#include "verify/crypto.h"

namespace verify {

enum class Verdict {
  kValid,        // the parts are as signed, the signature and the seal verify
  kChanged,      // a signed part was changed or removed, or a part was added after signing
  kInvalid,      // the signature or the seal's signature does not verify (or, with roots, the chain)
  kExpired,      // the certificate or the seal was not valid at the signing time
  kUnsupported,  // an algorithm other than SM2 / SM3
  kError,        // the signature cannot be checked: malformed, missing, outside the package
};
// "valid", "changed", "invalid", "expired", "unsupported", "error".
const char* VerdictName(Verdict v);

struct PartChange {
  enum class Kind { kChanged, kMissing, kAdded };
  Kind kind = Kind::kChanged;
  std::string part;  // entry name, or the reference as written when it names nothing
};
// "changed", "missing", "added".
const char* ChangeKindName(PartChange::Kind k);

struct SignatureReport {
  std::string id, type;  // as Signatures.xml lists them ("Seal", "Sign", "" when absent)
  std::string path;      // the Signature.xml entry
  std::string format;    // "SES v4", "SES v1", "PKCS#7" ("" when unread)
  Verdict verdict = Verdict::kError;
  std::string message;  // why, for anything but valid
  std::vector<PartChange> changes;
  std::size_t references = 0;
  std::string signerSubject, signerIssuer, signerSerial, signerName;
  std::string sealName, sealId;
  std::optional<std::time_t> signingTime;
  std::string chain;  // "chain not checked", "chain valid", "chain invalid: ..."
  // OFD.xml when no reference of this signature covers it: many signers leave it out, since
  // signing rewrites it to name Signatures.xml, so it is not an added part; but its
  // metadata then is not protected.
  std::vector<std::string> notCovered;
};

struct DocumentReport {
  std::vector<SignatureReport> signatures;
  // The worst verdict over the signatures; nullopt when the document has none.
  std::optional<Verdict> verdict;
  bool Verified() const { return verdict && *verdict == Verdict::kValid; }
};

struct Options {
  const TrustStore* roots = nullptr;  // null: chains are not checked
  // Signatures checked per document (each costs two SM2 verifications, about a millisecond);
  // real documents carry one or two. The ones past it are each an error naming the bound.
  std::size_t maxSignatures = 100;
  // Added parts named per signature; past it one entry says how many more there are.
  std::size_t maxAddedNamed = 100;
};

DocumentReport VerifyDocument(ofd::Document& doc, const Options& options = {});

}  // namespace verify
