// libFuzzer target: arbitrary bytes as an OFD package, verified whole: every signature
// (references, signed value, certificates, seal) and the QR code search over the page
// pictures. Bounds as the OFD engine's fuzz target uses them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ofd/document.h"
#include "verify/qr.h"
#include "verify/verify.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ofd::Limits limits;
  limits.maxEntryBytes = 4u << 20;
  limits.maxDocumentBytes = 16u << 20;
  limits.maxPages = 64;
  ofd::Error error;
  auto doc = ofd::Document::OpenMemory(std::string(reinterpret_cast<const char*>(data), size), error, limits);
  if (!doc) return 0;
  verify::DocumentReport rep = verify::VerifyDocument(*doc);
  for (const verify::SignatureReport& s : rep.signatures) {
    verify::VerdictName(s.verdict);
    for (const verify::PartChange& c : s.changes) verify::ChangeKindName(c.kind);
  }
  if (auto qr = verify::FindQrCode(*doc, 4)) verify::ParseInvoiceQr(qr->text);
  return 0;
}
