// Signature verification of PDF documents, from the file's bytes.
//
// A PDF signature is a signature dictionary (/Type /Sig) that a signature field names with
// /V: /ByteRange [offset length ...] lists the bytes signed, which are the whole file as it
// was at signing except the dictionary's own /Contents string, which holds the signature
// value (hex). Since the signed ranges are file offsets, the dictionary lies as plain text in
// the file (never in a compressed object stream): each top-level indirect object is read where
// it stands, and every dictionary in it with a /ByteRange is a signature.
//
// Per signature: the byte ranges against the file (the one gap is the /Contents string, the
// ranges start at 0 and end at the end of the file: bytes after them were appended by a later
// update, after signing), the digest of the signed bytes against the signature, the signer's
// signature and certificate validity at the signing time, with roots the chain. Values:
//   - adbe.pkcs7.detached, ETSI.CAdES.detached: a CMS SignedData over the signed bytes, with
//     RSA or ECDSA keys (OpenSSL's CMS), or SM2 keys (as OFD PKCS#7 signatures);
//   - an electronic seal signature (SES_Signature, e.g. /SubFilter /GM.sm2seal) whose dataHash
//     is the SM3 digest of the signed bytes.
// Results are those of OFD signatures (verify.h). Hostile bytes cost bounded passes; every
// fault is that signature's result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "verify/verify.h"

namespace verify {

// One signature dictionary as the file holds it.
struct PdfSignatureDict {
  std::size_t objectOffset = 0;  // where "N G obj" starts
  long long objectNumber = 0, generation = 0;
  std::string type, filter, subFilter;  // names without the slash
  std::string m, name, reason;          // text strings as stored (PDFDocEncoding or UTF-16BE)
  std::vector<long long> byteRange;     // as written; valid or not
  bool hasContents = false;
  std::size_t contentsBegin = 0, contentsEnd = 0;  // the /Contents string, '<' to one past '>'
  std::string contents;                            // its bytes, the value's zero padding included
};

// Every signature dictionary of the file, in file order; at most maxDicts (the ones past it
// are not read, and *more is set).
std::vector<PdfSignatureDict> FindPdfSignatureDicts(std::string_view pdf, std::size_t maxDicts, bool* more = nullptr);

// "D:20230228110756+08'00'" (or any prefix from the year on) as a time; nullopt when it is not
// one.
std::optional<std::time_t> ParsePdfDate(std::string_view text);

// Verifies every signature of the PDF in bytes.
DocumentReport VerifyPdf(std::string_view pdf, const Options& options = {});

}  // namespace verify
