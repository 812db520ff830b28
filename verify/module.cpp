// The verifier module's entry point: verify/ behind the interface of verify/module.h.
#include "verify/module.h"

#include "verify/pdf_signature.h"
#include "verify/qr.h"
#include "verify/verify.h"

namespace {

// Adapts verify/ to the interface the host sees: the methods call into verify/ and move the
// results into the plain structs of verifymodule. The one piece of state is store_, which
// LoadRoots replaces and the signature methods read through Options(). There is no lock, so
// LoadRoots must not run while another thread verifies.
class ModuleVerifier : public verifymodule::Verifier {
 public:
  bool LoadRoots(const std::string& caFile, std::string* error) override {
    // Dropped before the file is read, so that when the load fails Options() cannot go on handing
    // out the former roots.
    store_.reset();
    std::optional<verify::TrustStore> store = verify::TrustStore::FromFile(caFile, error);
    if (!store) return false;
    store_.emplace(std::move(*store));
    return true;
  }

  verifymodule::Signatures VerifySignatures(ofd::Document& doc) const override {
    return Out(verify::VerifyDocument(doc, Options()));
  }

  verifymodule::Signatures VerifyPdfSignatures(const std::string& pdf) const override {
    return Out(verify::VerifyPdf(pdf, Options()));
  }

  verifymodule::QrCheck CheckQrCode(ofd::Document& doc, const verifymodule::InvoiceFields* fields) const override {
    std::optional<verify::FoundQr> found = verify::FindQrCode(doc);
    return found ? Checked(std::move(*found), fields) : verifymodule::QrCheck();
  }

  verifymodule::QrCheck CheckQrCodePictures(const std::vector<verifymodule::Picture>& pictures,
                                            const verifymodule::InvoiceFields* fields) const override {
    for (const verifymodule::Picture& p : pictures) {
      // Both sizes are tested for being positive before the casts, where a negative one would
      // become huge. The product is taken in std::size_t because 70000 x 70000 is past the range
      // of an int.
      if (p.width <= 0 || p.height <= 0 ||
          p.pixels.size() != static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height))
        continue;
      verify::GrayImage image{p.width, p.height, p.pixels};
      // The first picture that decodes ends the search, even when its payload is not an invoice's.
      if (std::optional<std::string> text = verify::ReadQrCode(image))
        return Checked(verify::FoundQr{p.part, p.page, std::move(*text)}, fields);
    }
    return verifymodule::QrCheck();
  }

 private:
  // The code found, its payload compared with fields when it is an invoice's and they are given.
  static verifymodule::QrCheck Checked(verify::FoundQr found, const verifymodule::InvoiceFields* fields) {
    verifymodule::QrCheck out;
    out.found = true;
    out.part = std::move(found.part);
    out.page = found.page;
    out.payload = std::move(found.text);
    // Reads out.payload, since found.text was moved from just above. On the early return the code
    // still counts as found, with invoice false and no mismatches.
    std::optional<verify::QrPayload> qr = verify::ParseInvoiceQr(out.payload);
    if (!qr || !fields) return out;
    out.invoice = true;
    verify::InvoiceFields f;
    f.code = fields->code;
    f.number = fields->number;
    f.date = fields->date;
    f.checkCode = fields->checkCode;
    f.totalWithoutTax = fields->totalWithoutTax;
    f.totalWithTax = fields->totalWithTax;
    for (verify::QrMismatch& m : verify::CompareQr(*qr, f))
      out.mismatches.push_back({std::move(m.field), std::move(m.qr), std::move(m.read)});
    return out;
  }

  verify::Options Options() const {
    verify::Options options;
    // A borrowed pointer into store_: it holds only until the next LoadRoots, so the options are
    // made anew for each call and not kept.
    if (store_) options.roots = &*store_;
    return options;
  }

  // Takes the report by value so that its strings can be moved out.
  static verifymodule::Signatures Out(verify::DocumentReport rep) {
    verifymodule::Signatures out;
    out.verdict = rep.verdict ? verify::VerdictName(*rep.verdict) : "unsigned";
    for (verify::SignatureReport& s : rep.signatures) {
      verifymodule::Signature& o = out.list.emplace_back();
      o.id = std::move(s.id);
      o.type = std::move(s.type);
      o.format = std::move(s.format);
      o.verdict = verify::VerdictName(s.verdict);
      o.message = std::move(s.message);
      o.signerName = std::move(s.signerName);
      o.signerSubject = std::move(s.signerSubject);
      o.signerIssuer = std::move(s.signerIssuer);
      o.signerSerial = std::move(s.signerSerial);
      o.sealName = std::move(s.sealName);
      o.sealId = std::move(s.sealId);
      if (s.signingTime) o.signingTime = verify::FormatTime(*s.signingTime);
      o.chain = std::move(s.chain);
      for (verify::PartChange& c : s.changes) o.changes.emplace_back(std::move(c.part), verify::ChangeKindName(c.kind));
      o.notCovered = std::move(s.notCovered);
    }
    return out;
  }

  std::optional<verify::TrustStore> store_;
};

}  // namespace

// extern "C" keeps the symbol equal to TQ_VERIFY_MODULE_ENTRY, and the visibility attribute
// exports it even when the build hides symbols by default. The version is compared before anything
// is built, and the caller owns the object returned.
extern "C" __attribute__((visibility("default"))) verifymodule::Verifier* TQNewVerifier(int version) {
  if (version != verifymodule::kVerifyModuleVersion) return nullptr;
  return new ModuleVerifier();
}
