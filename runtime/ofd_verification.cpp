// TQVerifier over the OFD engine, the bytes of PDF files and the verifier module
// (verify/module.h), loaded from the host library's folder the first time a verifier is used.
#include "runtime/verification.h"

#include <mutex>

#include "runtime/module_loader.h"
#include "runtime/ofd_adapter.h"
#include "runtime/pdf_adapter.h"
#include "pdf/module.h"
#include "verify/module.h"

// Holds the module's verifier for one TQVerifier. Both other fields are written only inside the
// call_once in Get, so error means something only after Get has run.
struct TQVerifier::Module {
  std::once_flag once;
  std::unique_ptr<verifymodule::Verifier> verifier;  // null when the module is unavailable
  std::string error;                                 // why it is

  verifymodule::Verifier* Get() {
    // Threads arriving together wait here for the first one to finish; afterwards the fields are
    // only read, so no further lock is needed. A failed load also counts as done: this object
    // keeps its error and does not try again.
    std::call_once(once, [this] {
      const ofdhost::LoadedModule& m =
          ofdhost::LoadModule("libtqverify.so", TQ_VERIFY_MODULE_ENTRY, "verifying documents");
      if (!m.entry) {
        error = m.error;
        return;
      }
      // The entry point receives the version this host was built with, and a null return is taken
      // as a version mismatch. The unique_ptr owns what it returns.
      verifier.reset(reinterpret_cast<TQNewVerifierFn>(m.entry)(verifymodule::kVerifyModuleVersion));
      if (!verifier) error = "the verifier module was built for another version of the host library";
    });
    return verifier.get();
  }
};

namespace {

// Null when ctx is null, is not a TQContext, or holds something other than an OfdDocument; a
// dynamic_cast of null gives null, so the casts can be chained.
ofd::Document* EngineOf(ITQApiContext* ctx) {
  auto* c = dynamic_cast<TQContext*>(ctx);
  auto* doc = c ? dynamic_cast<ofdhost::OfdDocument*>(c->GetDocument()) : nullptr;
  return doc ? &doc->Engine() : nullptr;
}

// The file bytes of the context's PDF document; null for any other.
const std::string* PdfOf(ITQApiContext* ctx) {
  auto* c = dynamic_cast<TQContext*>(ctx);
  return c ? ofdhost::PdfFileBytes(c->GetDocument()) : nullptr;
}

// The opened PDF, for its images and rendered pages; signature checks use the raw bytes from PdfOf
// instead.
pdfmodule::PdfDocument* PdfDocumentOf(ITQApiContext* ctx) {
  auto* c = dynamic_cast<TQContext*>(ctx);
  return c ? ofdhost::PdfModuleDocument(c->GetDocument()) : nullptr;
}

CCA_String Text(const std::string& s) { return CCA_String(s.c_str()); }

// Bounds of the QR code search in a PDF: images decoded (each at most 4 megapixels, as an
// OFD's), and when none holds a code, the first pages rendered at 300 then 400 dpi (a code
// drawn as paths or printed again through a raster driver) within 16 megapixels.
constexpr std::size_t kMaxPdfImages = 32;
constexpr std::size_t kMaxPdfImagePixels = 4u << 20;
constexpr int kRenderedPages = 4;
constexpr double kRenderDpi[] = {300, 400};
// 16,777,216 pixels: an A4 page at 400 dpi is about 3307 by 4677, or 15.5 million, and still fits.
constexpr std::size_t kMaxRenderPixels = 16u << 20;

// The first QR code of a PDF document: in the images each page draws, then in the first pages
// rendered.
verifymodule::QrCheck CheckPdfQrCode(const verifymodule::Verifier& v, pdfmodule::PdfDocument& pdf,
                                     const verifymodule::InvoiceFields* fields) {
  const int pages = pdf.PageCount();
  std::size_t decoded = 0;
  // The image budget is shared by the whole document: after 30 decoded images the next page is
  // asked for at most 2, and at 32 the loop ends.
  for (int i = 0; i < pages && decoded < kMaxPdfImages; ++i) {
    std::vector<verifymodule::Picture> pictures;
    for (pdfmodule::GrayPicture& g : pdf.PageImages(i, kMaxPdfImages - decoded, kMaxPdfImagePixels))
      pictures.push_back({"image " + std::to_string(pictures.size() + 1), static_cast<std::size_t>(i), g.width,
                          g.height, std::move(g.pixels)});
    decoded += pictures.size();
    verifymodule::QrCheck qr = v.CheckQrCodePictures(pictures, fields);
    if (qr.found) return qr;
  }
  for (int i = 0; i < pages && i < kRenderedPages; ++i)
    for (double dpi : kRenderDpi) {
      pdfmodule::GrayPicture g;
      std::string error;
      // Leaves only the dpi loop, so the search goes on with the next page. A page that fails at
      // 300 dpi is not tried at 400, which needs more pixels.
      if (!pdf.RenderPageGray(i, dpi, kMaxRenderPixels, g, error)) break;
      std::vector<verifymodule::Picture> pictures;
      pictures.push_back({"page rendered at " + std::to_string(static_cast<int>(dpi)) + " dpi",
                          static_cast<std::size_t>(i), g.width, g.height, std::move(g.pixels)});
      verifymodule::QrCheck qr = v.CheckQrCodePictures(pictures, fields);
      if (qr.found) return qr;
    }
  return {};
}

}  // namespace

TQVerifier::TQVerifier() : module_(std::make_unique<Module>()) {}
// Defined here, where Module is a complete type, because destroying the unique_ptr needs its
// definition.
TQVerifier::~TQVerifier() = default;

bool TQVerifier::Available(std::string* why) const {
  if (module_->Get()) return true;
  // Get has just run and failed, so error is filled in by now.
  if (why) *why = module_->error;
  return false;
}

// The roots go to the verifier owned by this object; another TQVerifier has its own and does not
// receive them.
bool TQVerifier::LoadRoots(const std::string& caFile, std::string* error) {
  verifymodule::Verifier* v = module_->Get();
  if (!v) {
    if (error) *error = module_->error;
    return false;
  }
  return v->LoadRoots(caFile, error);
}

TQSharedPtr<TQJson> TQVerifier::VerifySignatures(ITQApiContext* ctx) const {
  ofd::Document* doc = EngineOf(ctx);
  const std::string* pdf = doc ? nullptr : PdfOf(ctx);
  verifymodule::Verifier* v = module_->Get();
  // Null covers both an unsuitable document and an unavailable module; Available tells the two
  // apart.
  if ((!doc && !pdf) || !v) return nullptr;
  // An OFD is verified through its engine, a PDF over the file bytes as they were read.
  verifymodule::Signatures rep = doc ? v->VerifySignatures(*doc) : v->VerifyPdfSignatures(*pdf);
  auto out = TQJson::NewObject();
  out->SetString("Verdict", Text(rep.verdict));
  auto list = out->AddArray("Signatures");
  for (const verifymodule::Signature& s : rep.list) {
    auto o = list->AddArrayObject(-1);
    o->SetString("ID", Text(s.id));
    o->SetString("Type", Text(s.type));
    o->SetString("Format", Text(s.format));
    o->SetString("Verdict", Text(s.verdict));
    o->SetString("Message", Text(s.message));
    auto signer = TQJson::NewObject();
    signer->SetString("Name", Text(s.signerName));
    signer->SetString("Subject", Text(s.signerSubject));
    signer->SetString("Issuer", Text(s.signerIssuer));
    signer->SetString("Serial", Text(s.signerSerial));
    o->SetObject("Signer", signer);
    // Seal is left out when both its name and ID are empty, so readers must allow for its absence,
    // while Changes and NotCovered are added even when empty.
    if (!s.sealName.empty() || !s.sealId.empty()) {
      auto seal = TQJson::NewObject();
      seal->SetString("Name", Text(s.sealName));
      seal->SetString("ID", Text(s.sealId));
      o->SetObject("Seal", seal);
    }
    o->SetString("SigningTime", Text(s.signingTime));
    o->SetString("Chain", Text(s.chain));
    auto changes = o->AddArray("Changes");
    for (const auto& [part, change] : s.changes) {
      auto ch = changes->AddArrayObject(-1);
      ch->SetString("Part", Text(part));
      ch->SetString("Change", Text(change));
    }
    auto notCovered = o->AddArray("NotCovered");
    for (const std::string& p : s.notCovered) notCovered->InsertArrayItem(-1, TQJson::NewString(Text(p)));
  }
  return out;
}

// Looks for the document's QR code and, when an invoice is given, passes its fields along for
// comparison. Returns null under the same conditions as VerifySignatures; a document without a
// code still gives an object.
TQSharedPtr<TQJson> TQVerifier::CheckQrCode(ITQApiContext* ctx, const TQSharedPtr<TQJson>& invoice) const {
  ofd::Document* doc = EngineOf(ctx);
  pdfmodule::PdfDocument* pdf = doc ? nullptr : PdfDocumentOf(ctx);
  verifymodule::Verifier* v = module_->Get();
  if ((!doc && !pdf) || !v) return nullptr;
  std::optional<verifymodule::InvoiceFields> fields;
  if (invoice) {
    verifymodule::InvoiceFields& f = fields.emplace();
    f.code = invoice->GetString("InvoiceCode", "").str();
    f.number = invoice->GetString("InvoiceNo", "").str();
    f.date = invoice->GetString("IssueDate", "").str();
    f.checkCode = invoice->GetString("InvoiceCheckCode", "").str();
    // GetFloat would return 0 for a missing total, which could not be told from a real 0.00, so an
    // absent one stays as emplace() left it.
    if (invoice->HasMember("TaxExclusiveTotalAmount"))
      f.totalWithoutTax = invoice->GetFloat("TaxExclusiveTotalAmount", 0);
    if (invoice->HasMember("TaxInclusiveTotalAmount")) f.totalWithTax = invoice->GetFloat("TaxInclusiveTotalAmount", 0);
  }
  // Points into the local fields, which outlives the check below; null means there is no invoice
  // to compare with.
  const verifymodule::InvoiceFields* f = fields ? &*fields : nullptr;
  verifymodule::QrCheck qr = doc ? v->CheckQrCode(*doc, f) : CheckPdfQrCode(*v, *pdf, f);
  auto out = TQJson::NewObject();
  out->SetBool("Found", qr.found);
  // Without a code only Found and Agrees are present, so callers test Found before reading the
  // rest.
  if (!qr.found) {
    out->SetBool("Agrees", false);
    return out;
  }
  out->SetString("Part", Text(qr.part));
  out->SetInt("Page", static_cast<int64_t>(qr.page));
  out->SetString("Payload", Text(qr.payload));
  auto mismatches = out->AddArray("Mismatches");
  for (const verifymodule::QrMismatch& x : qr.mismatches) {
    auto o = mismatches->AddArrayObject(-1);
    o->SetString("Field", Text(x.field));
    o->SetString("QrCode", Text(x.qr));
    o->SetString("Read", Text(x.read));
  }
  // An empty mismatch list is not enough: if qr.invoice is false, Agrees is false even with no
  // mismatches listed.
  out->SetBool("Agrees", qr.invoice && qr.mismatches.empty());
  return out;
}
