// TQVerifier over the OFD engine, the PDF file bytes and verify/.
#include "runtime/verification.h"

#include "runtime/ofd_adapter.h"
#include "runtime/pdf_adapter.h"
#include "verify/pdf_signature.h"
#include "verify/qr.h"
#include "verify/verify.h"

struct TQVerifier::Roots {
  std::optional<verify::TrustStore> store;
};

namespace {

ofd::Document* EngineOf(ITQApiContext* ctx) {
  auto* c = dynamic_cast<TQContext*>(ctx);
  auto* doc = c ? dynamic_cast<ofdhost::OfdDocument*>(c->GetDocument()) : nullptr;
  return doc ? &doc->Engine() : nullptr;
}

const std::string* PdfOf(ITQApiContext* ctx) {
  auto* c = dynamic_cast<TQContext*>(ctx);
  return c ? ofdhost::PdfFileBytes(c->GetDocument()) : nullptr;
}

CCA_String Text(const std::string& s) { return CCA_String(s.c_str()); }

}  // namespace

TQVerifier::TQVerifier() : roots_(std::make_unique<Roots>()) {}
TQVerifier::~TQVerifier() = default;

bool TQVerifier::LoadRoots(const std::string& caFile, std::string* error) {
  roots_->store.reset();
  std::optional<verify::TrustStore> store = verify::TrustStore::FromFile(caFile, error);
  if (!store) return false;
  roots_->store.emplace(std::move(*store));
  return true;
}

TQSharedPtr<TQJson> TQVerifier::VerifySignatures(ITQApiContext* ctx) const {
  ofd::Document* doc = EngineOf(ctx);
  const std::string* pdf = doc ? nullptr : PdfOf(ctx);
  if (!doc && !pdf) return nullptr;
  verify::Options options;
  if (roots_->store) options.roots = &*roots_->store;
  verify::DocumentReport rep = doc ? verify::VerifyDocument(*doc, options) : verify::VerifyPdf(*pdf, options);
  auto out = TQJson::NewObject();
  out->SetString("Verdict", rep.verdict ? verify::VerdictName(*rep.verdict) : "unsigned");
  auto list = out->AddArray("Signatures");
  for (const verify::SignatureReport& s : rep.signatures) {
    auto o = list->AddArrayObject(-1);
    o->SetString("ID", Text(s.id));
    o->SetString("Type", Text(s.type));
    o->SetString("Format", Text(s.format));
    o->SetString("Verdict", verify::VerdictName(s.verdict));
    o->SetString("Message", Text(s.message));
    auto signer = TQJson::NewObject();
    signer->SetString("Name", Text(s.signerName));
    signer->SetString("Subject", Text(s.signerSubject));
    signer->SetString("Issuer", Text(s.signerIssuer));
    signer->SetString("Serial", Text(s.signerSerial));
    o->SetObject("Signer", signer);
    if (!s.sealName.empty() || !s.sealId.empty()) {
      auto seal = TQJson::NewObject();
      seal->SetString("Name", Text(s.sealName));
      seal->SetString("ID", Text(s.sealId));
      o->SetObject("Seal", seal);
    }
    o->SetString("SigningTime", Text(s.signingTime ? verify::FormatTime(*s.signingTime) : ""));
    o->SetString("Chain", Text(s.chain));
    auto changes = o->AddArray("Changes");
    for (const verify::PartChange& c : s.changes) {
      auto ch = changes->AddArrayObject(-1);
      ch->SetString("Part", Text(c.part));
      ch->SetString("Change", verify::ChangeKindName(c.kind));
    }
    auto notCovered = o->AddArray("NotCovered");
    for (const std::string& p : s.notCovered) notCovered->InsertArrayItem(-1, TQJson::NewString(Text(p)));
  }
  return out;
}

TQSharedPtr<TQJson> TQVerifier::CheckQrCode(ITQApiContext* ctx, const TQSharedPtr<TQJson>& invoice) const {
  ofd::Document* doc = EngineOf(ctx);
  if (!doc) return nullptr;
  auto out = TQJson::NewObject();
  std::optional<verify::FoundQr> found = verify::FindQrCode(*doc);
  out->SetBool("Found", found.has_value());
  if (!found) {
    out->SetBool("Agrees", false);
    return out;
  }
  out->SetString("Part", Text(found->part));
  out->SetInt("Page", static_cast<int64_t>(found->page));
  out->SetString("Payload", Text(found->text));
  std::optional<verify::QrPayload> qr = verify::ParseInvoiceQr(found->text);
  auto mismatches = out->AddArray("Mismatches");
  if (!qr || !invoice) {
    out->SetBool("Agrees", false);
    return out;
  }
  verify::InvoiceFields f;
  f.code = invoice->GetString("InvoiceCode", "").str();
  f.number = invoice->GetString("InvoiceNo", "").str();
  f.date = invoice->GetString("IssueDate", "").str();
  f.checkCode = invoice->GetString("InvoiceCheckCode", "").str();
  if (invoice->HasMember("TaxExclusiveTotalAmount"))
    f.totalWithoutTax = invoice->GetFloat("TaxExclusiveTotalAmount", 0);
  if (invoice->HasMember("TaxInclusiveTotalAmount")) f.totalWithTax = invoice->GetFloat("TaxInclusiveTotalAmount", 0);
  std::vector<verify::QrMismatch> m = verify::CompareQr(*qr, f);
  for (const verify::QrMismatch& x : m) {
    auto o = mismatches->AddArrayObject(-1);
    o->SetString("Field", Text(x.field));
    o->SetString("QrCode", Text(x.qr));
    o->SetString("Read", Text(x.read));
  }
  out->SetBool("Agrees", m.empty());
  return out;
}
