/*
 * Checks the signatures of an OFD document and reports a verdict for each, with the parts that
 * differ. VerifyDocument makes two passes: the first reads the Signature.xml files and gathers,
 * over all signatures, which entries belong to signing and which are covered; the second hashes
 * the referenced parts and checks the signed value over Signature.xml. Failures go through
 * SetVerdict, which keeps the gravest, so later checks can still run after one fails. Differing
 * parts only collect in r.changes until Conclude turns them into a verdict, so it must follow the
 * checks that add to them. SetDocumentVerdict runs last, over the finished reports.
 */
#include "verify/verify.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "ofd/path.h"
#include "verify/signed_check.h"
#include "verify/signed_value.h"

namespace verify {

namespace {

// Worse verdicts come later: a document's verdict is its worst signature's.
int Severity(Verdict v) {
  switch (v) {
    case Verdict::kValid:
      return 0;
    case Verdict::kExpired:
      return 1;
    case Verdict::kChanged:
      return 2;
    case Verdict::kInvalid:
      return 3;
    case Verdict::kUnsupported:
      return 4;
    case Verdict::kError:
      return 5;
  }
  // A value outside the enumerators ranks as an error, the gravest level.
  return 5;
}

// The node type is tested first because the siblings walked may also be text or other non-element
// nodes.
bool Named(pugi::xml_node n, const char* local) {
  return n.type() == pugi::node_element && std::strcmp(ofd::LocalName(n.name()), local) == 0;
}

// strchr also finds the terminating NUL of its search string, so NUL bytes at either end are
// dropped along with the white space.
std::string Trim(std::string_view s) {
  while (!s.empty() && std::strchr(" \t\r\n", s.front())) s.remove_prefix(1);
  while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
  return std::string(s);
}

// "SES v1" names the layout, not the version field: ParseSes gives kSesV1 to whatever it reads in
// the older layout, whichever version number that carries.
std::string FormatName(SignedValueFormat f) {
  switch (f) {
    case SignedValueFormat::kSesV4:
      return "SES v4";
    case SignedValueFormat::kSesV1:
      return "SES v1";
    case SignedValueFormat::kPkcs7:
      return "PKCS#7";
  }
  return "";
}

// Both texts stay unchecked here; VerifyDocument resolves the path and decodes the base64, so that
// a bad one is reported against its own signature.
struct Reference {
  std::string written;  // FileRef as written
  std::string checkValue;
};

// The signature's parts as Signature.xml names them.
struct SignatureXml {
  std::string checkMethod;
  std::vector<Reference> references;
  std::string dateTime;
  std::string sealLoc;  // SignedInfo/Seal/BaseLoc as written
};

// Missing elements and attributes do not stop the reading: pugixml's null handles yield empty
// strings, and the caller decides what an empty field means. At most maxEntries references are
// kept; siblings that are not Reference elements do not use up that limit.
SignatureXml ReadSignatureXml(const pugi::xml_document& x, std::size_t maxEntries) {
  SignatureXml out;
  pugi::xml_node info = ofd::ChildByLocalName(x.document_element(), "SignedInfo");
  out.dateTime = Trim(ofd::ChildText(info, "SignatureDateTime"));
  pugi::xml_node refs = ofd::ChildByLocalName(info, "References");
  out.checkMethod = Trim(ofd::AttrByLocalName(refs, "CheckMethod").value());
  for (pugi::xml_node r = refs.first_child(); r && out.references.size() < maxEntries; r = r.next_sibling()) {
    if (!Named(r, "Reference")) continue;
    out.references.push_back({Trim(ofd::AttrByLocalName(r, "FileRef").value()), Trim(ofd::ChildText(r, "CheckValue"))});
  }
  out.sealLoc = Trim(ofd::ChildText(ofd::ChildByLocalName(info, "Seal"), "BaseLoc"));
  return out;
}

// What the verifier needs of every signature of the document before checking any: the parts
// that belong to signing itself and the parts each one covers.
struct Prepared {
  // An entry of this struct is usable only while error is empty; otherwise parsed keeps its empty
  // defaults and the second pass reports the error instead of checking anything.
  std::string sigPath;  // actual entry of Signature.xml ("" when missing)
  const pugi::xml_document* xml = nullptr;
  SignatureXml parsed;
  std::string error;
};

}  // namespace

// On equal severity the newer message replaces the older one. For example, an expired certificate
// followed by an expired seal (1 >= 1) leaves the seal's message, while a change (2) reported
// after an invalid signature (3) alters neither verdict nor message.
void SetVerdict(SignatureReport& r, Verdict v, std::string message) {
  if (Severity(v) >= Severity(r.verdict) || r.verdict == Verdict::kValid) {
    r.verdict = v;
    r.message = std::move(message);
  }
}

const char* VerdictName(Verdict v) {
  switch (v) {
    case Verdict::kValid:
      return "valid";
    case Verdict::kChanged:
      return "changed";
    case Verdict::kInvalid:
      return "invalid";
    case Verdict::kExpired:
      return "expired";
    case Verdict::kUnsupported:
      return "unsupported";
    case Verdict::kError:
      return "error";
  }
  return "error";
}

const char* ChangeKindName(PartChange::Kind k) {
  switch (k) {
    case PartChange::Kind::kChanged:
      return "changed";
    case PartChange::Kind::kMissing:
      return "missing";
    case PartChange::Kind::kAdded:
      return "added";
  }
  return "changed";
}

void CheckSignedValue(const SignedValue& sv, std::string_view protectedContent, const std::string& contentName,
                      std::optional<std::time_t> fallbackTime, const Options& options, SignatureReport& r) {
  r.format = FormatName(sv.format);
  r.signingTime = sv.signingTime;
  // The time inside the signed value takes precedence; the fallback, for OFD the SignatureDateTime
  // of Signature.xml, serves only when there is none.
  if (!r.signingTime) r.signingTime = fallbackTime;
  std::string why;
  // An unreadable certificate does not end the checks: the content and the seal are still
  // examined, and the steps that need the certificate test for it.
  std::optional<Certificate> cert = Certificate::Parse(sv.signerCert, &why);
  if (cert) {
    r.signerSubject = cert->Subject();
    r.signerIssuer = cert->Issuer();
    r.signerSerial = cert->SerialHex();
    r.signerName = cert->CommonName();
  }
  if (sv.seal) {
    r.sealName = sv.seal->name;
    r.sealId = sv.seal->esID;
  }

  // What the signature covers must be the protected content.
  const std::string contentDigest = Sm3(protectedContent);
  // For PKCS#7 this becomes the embedded content if there is any, else the protected content
  // itself. If the signature embeds the 32-byte SM3 digest of Signature.xml, the later steps work
  // over those 32 bytes and not over the file.
  std::string content;  // the content the signature is over when it has no attributes
  bool contentMatches = true;
  if (sv.format == SignedValueFormat::kPkcs7) {
    if (!IsSm3(sv.digestAlgorithm)) {
      SetVerdict(r, Verdict::kUnsupported, "unsupported digest algorithm: " + sv.digestAlgorithm);
    }
    if (sv.hasEmbeddedContent) {
      content = std::string(sv.embeddedContent);
      contentMatches = content == protectedContent || content == contentDigest;
    } else {
      content = std::string(protectedContent);
    }
    // With signed attributes there are two links to hold: the embedded content must match the
    // file, and the messageDigest attribute must be the SM3 of that content. Without attributes
    // the signature covers the content directly, so there is no digest to compare.
    if (!sv.contentIsSigned) contentMatches = contentMatches && sv.dataHash == Sm3(content);
  } else {
    contentMatches = sv.dataHash == contentDigest;
  }
  // A mismatch is recorded as a change, not as an invalid signature: the signature can still
  // verify over what was signed while the file no longer matches it.
  if (!contentMatches) r.changes.push_back({PartChange::Kind::kChanged, contentName});

  // The signer's signature.
  if (!cert) {
    SetVerdict(r, Verdict::kError, "the signer's certificate cannot be read: " + why);
  } else if (!IsSm2WithSm3(sv.algorithm)) {
    SetVerdict(r, Verdict::kUnsupported, "unsupported signature algorithm: " + sv.algorithm);
  } else {
    // signedData is empty when the signature covers the content itself, so the content has to be
    // supplied here.
    const std::string& data = sv.contentIsSigned ? content : sv.signedData;
    SignatureCheck c = VerifySm2(*cert, data, sv.signature, &why);
    if (c == SignatureCheck::kInvalid)
      SetVerdict(r, Verdict::kInvalid, "the signature does not verify with the signer's certificate");
    else if (c == SignatureCheck::kError)
      SetVerdict(r, Verdict::kError, "the signature cannot be checked: " + why);
  }

  // The seal, signed by its maker.
  if (sv.seal) {
    // The seal carries its own signature, by another key than the signer's, so it is verified
    // separately with the maker's certificate over the DER of the seal information.
    const SealData& seal = *sv.seal;
    std::optional<Certificate> maker = Certificate::Parse(seal.makerCert, &why);
    if (!maker) {
      SetVerdict(r, Verdict::kError, "the seal maker's certificate cannot be read: " + why);
    } else if (!IsSm2WithSm3(seal.algorithm)) {
      SetVerdict(r, Verdict::kUnsupported, "unsupported seal signature algorithm: " + seal.algorithm);
    } else {
      SignatureCheck c = VerifySm2(*maker, seal.signedData, seal.signature, &why);
      if (c == SignatureCheck::kInvalid)
        SetVerdict(r, Verdict::kInvalid, "the seal's signature by its maker does not verify");
      else if (c == SignatureCheck::kError)
        SetVerdict(r, Verdict::kError, "the seal's signature cannot be checked: " + why);
    }
    // The signer's certificate lies outside what the signer signed: it is bound to the
    // signature by the seal, which lists the certificates it is made out to.
    if (cert && (!seal.signerCerts.empty() || !seal.signerCertDigests.empty())) {
      // Either form of listing is enough: the same DER bytes, or an SM3 digest of them. A digest
      // under another algorithm name cannot match. A seal that lists no signers at all skips this
      // test.
      bool listed = false;
      for (std::string_view c : seal.signerCerts) listed = listed || c == sv.signerCert;
      for (const auto& d : seal.signerCertDigests)
        listed = listed || (IsSm3(d.first) && d.second == Sm3(sv.signerCert));
      if (!listed) SetVerdict(r, Verdict::kInvalid, "the signer's certificate is not one the seal is made out to");
    }
  }

  // Validity at the signing time.
  if (!r.signingTime) {
    SetVerdict(r, Verdict::kError, "the signature has no signing time");
  } else if (cert) {
    const std::time_t t = *r.signingTime;
    // Both ends of the period count as valid. The time compared is that of signing, not the
    // present, so a certificate that has expired since then does not count against the signature.
    if (t < cert->NotBefore() || t > cert->NotAfter())
      SetVerdict(r, Verdict::kExpired,
                 "the signer's certificate is not valid at the signing time (valid " + FormatTime(cert->NotBefore()) +
                     " to " + FormatTime(cert->NotAfter()) + ")");
    if (sv.seal && sv.seal->validStart && sv.seal->validEnd && (t < *sv.seal->validStart || t > *sv.seal->validEnd))
      SetVerdict(r, Verdict::kExpired,
                 "the seal is not valid at the signing time (valid " + FormatTime(*sv.seal->validStart) + " to " +
                     FormatTime(*sv.seal->validEnd) + ")");
  }

  // The chain, against the roots given.
  if (options.roots && cert && r.signingTime) {
    std::vector<Certificate> parsed;
    // Certificates that do not parse are left out; the chain check then has to succeed without
    // them.
    for (std::string_view c : sv.certificates)
      if (auto pc = Certificate::Parse(c, nullptr)) parsed.push_back(std::move(*pc));
    // The pointers are taken only once parsed is complete, since a push_back that reallocates
    // would leave them dangling.
    std::vector<const Certificate*> helpers;
    for (const Certificate& c : parsed) helpers.push_back(&c);
    std::string chainWhy;
    if (options.roots->Check(*cert, helpers, *r.signingTime, &chainWhy)) {
      r.chain = "chain valid";
    } else {
      r.chain = "chain invalid: " + chainWhy;
      SetVerdict(r, Verdict::kInvalid, "the signer's certificate does not chain to the given roots: " + chainWhy);
    }
    // The seal's maker is held to the same roots.
    if (sv.seal && r.chain == "chain valid") {
      // This runs only when the signer's chain held, so r.chain keeps the signer's failure
      // otherwise. A maker certificate that does not parse is passed over because the seal check
      // above has already set an error for it. ParseSes fills no certificates, so helpers is empty
      // for a seal.
      std::optional<Certificate> maker = Certificate::Parse(sv.seal->makerCert, nullptr);
      if (maker && !options.roots->Check(*maker, helpers, *r.signingTime, &chainWhy)) {
        r.chain = "chain invalid: seal maker: " + chainWhy;
        SetVerdict(r, Verdict::kInvalid, "the seal maker's certificate does not chain to the given roots: " + chainWhy);
      }
    }
  }
}

// The changes stay listed in the report even when a graver verdict keeps its own message. A
// typical message ends in "a.xml (changed), b.xml (missing)".
void Conclude(SignatureReport& r) {
  if (r.changes.empty()) return;
  std::string names;
  for (const PartChange& c : r.changes)
    names += (names.empty() ? "" : ", ") + c.part + " (" + ChangeKindName(c.kind) + ")";
  SetVerdict(r, Verdict::kChanged, "the document was changed after signing: " + names);
}

void SetDocumentVerdict(DocumentReport& report) {
  // The reset keeps an earlier result from counting, and leaves the verdict empty when there are
  // no signatures.
  report.verdict.reset();
  for (const SignatureReport& r : report.signatures)
    if (!report.verdict || Severity(r.verdict) > Severity(*report.verdict)) report.verdict = r.verdict;
}

// Without signatures the report comes back empty, with no verdict, rather than as valid.
DocumentReport VerifyDocument(ofd::Document& doc, const Options& options) {
  DocumentReport report;
  ofd::Package& pkg = doc.package();
  const std::vector<ofd::Signature>& sigs = doc.Signatures();
  if (sigs.empty()) return report;
  const std::size_t maxEntries = pkg.limits().maxListEntries;

  // Signing's own parts (Signatures.xml, each Signature.xml, signed value and seal file) are
  // covered by no reference; every other entry that no reference of any signature covers was
  // added after signing.
  std::set<std::string> machinery, covered;
  // OFD.xml existed before signing (signing rewrites it): never an added part.
  if (auto root = pkg.Find("OFD.xml")) machinery.insert(*root);
  if (auto list = ofd::ResolveFromPart(
          "OFD.xml", ofd::ChildText(ofd::ChildByLocalName(doc.ofdXml().document_element(), "DocBody"), "Signatures")))
    if (auto actual = pkg.Find(*list)) machinery.insert(*actual);
  // Runs parallel to sigs: the second pass finds the preparation of sigs[i] at prepared[i], so a
  // failed entry keeps its place.
  std::vector<Prepared> prepared(sigs.size());
  for (std::size_t i = 0; i < sigs.size(); ++i) {
    const ofd::Signature& s = sigs[i];
    Prepared& p = prepared[i];
    std::optional<std::string> actual = s.path.empty() ? std::nullopt : pkg.Find(s.path);
    if (!actual) {
      p.error = s.BaseLoc.empty() ? "the signature names no Signature.xml"
                                  : "Signature.xml is missing or outside the package: " + s.BaseLoc;
      continue;
    }
    p.sigPath = *actual;
    machinery.insert(*actual);
    p.xml = pkg.Xml(*actual);
    if (!p.xml) {
      const ofd::Error* e = pkg.PartError(*actual);
      p.error = e ? e->message : "Signature.xml cannot be read";
      continue;
    }
    p.parsed = ReadSignatureXml(*p.xml, maxEntries);
    if (!s.signedValuePath.empty())
      if (auto v = pkg.Find(s.signedValuePath)) machinery.insert(*v);
    if (!p.parsed.sealLoc.empty())
      if (auto loc = ofd::ResolveFromPart(*actual, p.parsed.sealLoc))
        if (auto v = pkg.Find(*loc)) machinery.insert(*v);
    // The covered set is the union over all signatures, so this pass must finish before added
    // entries can be told. A part added by a second signing and referenced by it is therefore not
    // reported as added against the first.
    for (const Reference& r : p.parsed.references)
      if (auto loc = ofd::ResolveFromPart(*actual, r.written))
        if (auto v = pkg.Find(*loc)) covered.insert(*v);
  }
  std::vector<std::string> added;
  std::size_t addedMore = 0;
  for (const std::string& name : pkg.EntryNames())
    if (!covered.count(name) && !machinery.count(name)) {
      if (added.size() < options.maxAddedNamed)
        added.push_back(name);
      else
        ++addedMore;
    }
  // The count travels as one more name in the list. With a limit of 2 and 5 uncovered entries, the
  // list holds two names and "(and 3 more)".
  if (addedMore) added.push_back("(and " + std::to_string(addedMore) + " more)");

  for (std::size_t i = 0; i < sigs.size(); ++i) {
    const ofd::Signature& s = sigs[i];
    const Prepared& p = prepared[i];
    SignatureReport r;
    r.id = s.ID;
    r.type = s.Type;
    r.path = p.sigPath.empty() ? s.path : p.sigPath;
    r.verdict = Verdict::kValid;
    r.chain = "chain not checked";
    // Moves r into the report, so it may run once per signature and r must not be used afterwards;
    // the early exits follow it with continue.
    auto done = [&] { report.signatures.push_back(std::move(r)); };
    // Signatures over the limit still get a report of their own, so the document's verdict becomes
    // an error instead of passing over them.
    if (i >= options.maxSignatures) {
      SetVerdict(r, Verdict::kError, "too many signatures: over " + std::to_string(options.maxSignatures));
      done();
      continue;
    }
    if (!p.error.empty()) {
      SetVerdict(r, Verdict::kError, p.error);
      done();
      continue;
    }

    // 1. The references against the parts they name.
    const SignatureXml& x = p.parsed;
    r.references = x.references.size();
    // A missing CheckMethod is not an error: the check values are then taken as SM3 digests.
    const bool methodGiven = !x.checkMethod.empty();
    if (methodGiven && !IsSm3(x.checkMethod)) {
      SetVerdict(r, Verdict::kUnsupported, "unsupported digest method: " + x.checkMethod);
    } else if (x.references.empty()) {
      SetVerdict(r, Verdict::kError, "the signature covers no part");
    } else {
      // A reference that cannot be judged ends the loop with a verdict, whereas a missing or
      // altered part is only noted, so the remaining parts are still compared.
      for (const Reference& ref : x.references) {
        std::optional<std::string> loc = ofd::ResolveFromPart(p.sigPath, ref.written);
        if (!loc) {
          SetVerdict(r, Verdict::kError, "a reference points outside the package: \"" + ref.written + "\"");
          break;
        }
        std::optional<std::string> want = DecodeBase64(ref.checkValue);
        if (!want) {
          SetVerdict(r, Verdict::kError, "the check value of " + *loc + " is not base64");
          break;
        }
        if (want->size() != 32) {
          SetVerdict(r, Verdict::kUnsupported, "the check value of " + *loc + " is not an SM3 digest");
          break;
        }
        std::optional<std::string> actual = pkg.Find(*loc);
        if (!actual) {
          // A missing part has no actual entry name, so the resolved path is reported in its
          // place.
          r.changes.push_back({PartChange::Kind::kMissing, *loc});
          continue;
        }
        ofd::Error e;
        std::optional<std::string> bytes = pkg.Read(*actual, e);
        if (!bytes) {
          SetVerdict(r, Verdict::kError, "cannot read " + *actual + ": " + e.message);
          break;
        }
        if (Sm3(*bytes) != *want) r.changes.push_back({PartChange::Kind::kChanged, *actual});
      }
    }
    // The uncovered entries belong to the document as a whole, so each signature that gets this
    // far receives the same list.
    for (const std::string& a : added) r.changes.push_back({PartChange::Kind::kAdded, a});
    {
      // OFD.xml is exempt from the added parts, so its lack of cover is noted here for this
      // signature alone. The note does not touch the verdict.
      bool rootCovered = false;
      for (const Reference& ref : x.references)
        if (auto loc = ofd::ResolveFromPart(p.sigPath, ref.written))
          rootCovered = rootCovered || pkg.Find(*loc) == pkg.Find("OFD.xml");
      if (!rootCovered) r.notCovered.push_back("OFD.xml");
    }

    // 2. The signed value, checked over this Signature.xml.
    ofd::Error e;
    std::optional<std::string> sigXmlBytes = pkg.Read(p.sigPath, e);
    std::optional<std::string> value;
    // Tried only when Signature.xml was read, so that e still holds the first failure for the
    // message below.
    if (sigXmlBytes) value = doc.SignedValueBytes(s, e);
    if (!sigXmlBytes || !value) {
      // Leaving before Conclude loses nothing: an error outranks "changed", and the changes found
      // so far stay in the report.
      SetVerdict(r, Verdict::kError, "the signed value cannot be read: " + e.message);
      done();
      continue;
    }
    std::string why;
    std::optional<SignedValue> sv = ParseSignedValue(*value, &why);
    if (!sv) {
      SetVerdict(r, Verdict::kError, why);
      done();
      continue;
    }
    CheckSignedValue(*sv, *sigXmlBytes, p.sigPath, ParseLooseTime(x.dateTime), options, r);

    // Has to come after CheckSignedValue, which may add Signature.xml itself to the changes.
    Conclude(r);
    done();
  }
  SetDocumentVerdict(report);
  return report;
}

}  // namespace verify
