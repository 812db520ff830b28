// The checks every signature format shares once its signed value is parsed: the protected
// content against what the signed value says of it, the signer's and the seal maker's
// signatures, validity at the signing time and, with roots, the chain. Used for OFD
// signatures (the content is Signature.xml) and PDF seal signatures (the signed byte ranges).
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "verify/signed_value.h"
#include "verify/verify.h"

namespace verify {

// Raises r's verdict to v with its message, unless r already holds a worse one.
void SetVerdict(SignatureReport& r, Verdict v, std::string message);

// Fills r from sv checked over protectedContent: format, signer, seal, signing time (sv's own,
// else fallbackTime), the verdicts of the checks. A content that is not what sv signed is a
// change of contentName.
void CheckSignedValue(const SignedValue& sv, std::string_view protectedContent, const std::string& contentName,
                      std::optional<std::time_t> fallbackTime, const Options& options, SignatureReport& r);

// r's changes, if any, make it "changed" with a message naming them.
void Conclude(SignatureReport& r);

// The document's verdict: the worst of its signatures', nullopt when it has none.
void SetDocumentVerdict(DocumentReport& report);

}  // namespace verify
