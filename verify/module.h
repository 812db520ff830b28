// The verifier module's interface: what the host library sees of the module it loads at run
// time to verify documents (libtqverify.so in the host library's folder). The verifier and what
// it links (OpenSSL's SM2 and certificates, zxing and the image decoders) are loaded only by the
// commands that verify, so a process that only reads documents never maps them.
//
// The module is built from the same source tree and with the same compiler as the host: the
// document and the classes passed across (ofd::Document, std::string, std::vector) have one
// layout on both sides. kVerifyModuleVersion changes whenever this header does; the module
// refuses a host of another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ofd/document.h"

namespace verifymodule {

constexpr int kVerifyModuleVersion = 3;

// One signature's report, its enumerations by name (verify/verify.h).
struct Signature {
  std::string id, type, format;
  std::string verdict;  // "valid", "changed", "invalid", "expired", "unsupported", "error"
  std::string message;
  std::string signerName, signerSubject, signerIssuer, signerSerial;
  std::string sealName, sealId;
  std::string signingTime;  // "" when unread
  std::string chain;
  std::vector<std::pair<std::string, std::string>> changes;  // part, "changed" | "missing" | "added"
  std::vector<std::string> notCovered;
};

struct Signatures {
  std::string verdict;  // the worst of the signatures', "unsigned" when there are none
  std::vector<Signature> list;
};

// The invoice read from the document, as the QR code is compared with it.
struct InvoiceFields {
  std::string code, number, date, checkCode;
  std::optional<double> totalWithoutTax, totalWithTax;
};

struct QrMismatch {
  std::string field, qr, read;
};

struct QrCheck {
  bool found = false;    // a QR code was decoded on some page
  std::string part;      // its picture's entry
  std::size_t page = 0;  // its page index
  std::string payload;   // as decoded
  bool invoice = false;  // the payload is an invoice's, and fields were given
  std::vector<QrMismatch> mismatches;
};

// A grey picture to look for the QR code in (a document's image, or a page rendered), as the
// host got it from the document's reader: one byte a pixel, 0 black, row by row.
struct Picture {
  std::string part;      // what the picture is, reported as the code's part
  std::size_t page = 0;  // the page index it is of
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

class Verifier {
 public:
  virtual ~Verifier() = default;
  // Roots to check certificate chains against (PEM or DER). False with the reason when the
  // file gives no certificate; the roots loaded before are dropped either way.
  virtual bool LoadRoots(const std::string& caFile, std::string* error) = 0;
  // Safe to call from several threads on different documents.
  virtual Signatures VerifySignatures(ofd::Document& doc) const = 0;
  // The signatures of a PDF file, from its bytes (verify/pdf_signature.h).
  virtual Signatures VerifyPdfSignatures(const std::string& pdf) const = 0;
  // The first QR code of the document, compared with fields when they are given.
  virtual QrCheck CheckQrCode(ofd::Document& doc, const InvoiceFields* fields) const = 0;
  // The first QR code among pictures, in their order, compared with fields when they are
  // given; found is false when none of them holds one. A picture whose pixels do not match its
  // size is passed over.
  virtual QrCheck CheckQrCodePictures(const std::vector<Picture>& pictures, const InvoiceFields* fields) const = 0;
};

}  // namespace verifymodule

extern "C" {
// A new verifier without roots, or null when version is not the module's kVerifyModuleVersion.
using TQNewVerifierFn = verifymodule::Verifier* (*)(int version);
}

// The entry point's name in the module.
#define TQ_VERIFY_MODULE_ENTRY "TQNewVerifier"
