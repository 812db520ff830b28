// libFuzzer target: arbitrary bytes as a PDF file whose signatures are verified: every
// signature dictionary found (the object reader, the byte ranges against the file), the
// signature value as CMS through OpenSSL or as a seal signature, certificates and times.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "verify/pdf_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const verify::PdfSignatureDict& d : verify::FindPdfSignatureDicts(bytes, 8)) verify::ParsePdfDate(d.m);
  verify::Options options;
  options.maxSignatures = 8;
  verify::DocumentReport rep = verify::VerifyPdf(bytes, options);
  for (const verify::SignatureReport& s : rep.signatures) {
    verify::VerdictName(s.verdict);
    for (const verify::PartChange& c : s.changes) verify::ChangeKindName(c.kind);
  }
  return 0;
}
