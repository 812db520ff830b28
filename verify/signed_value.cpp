#include "verify/signed_value.h"

#include <vector>

#include "ofd/writer/der.h"
#include "verify/crypto.h"

namespace verify {

namespace der = ofd::der;

namespace {

// Values a seal structure holds at most at one level (extension lists included).
constexpr std::size_t kMaxChildren = 256;

using Values = std::vector<der::Value>;

std::optional<Values> Kids(const der::Value& v) { return der::Children(v, kMaxChildren); }

bool IsPrim(const der::Value& v, std::uint32_t tag) { return v.Is(tag) && !v.constructed; }
bool IsContext(const der::Value& v, std::uint32_t tag) { return v.tagClass == 2 && v.tag == tag; }

// The whole encoding of a child value, header included: the value's content view starts inside
// the parent's bytes, its header just before.
std::string_view Encoded(const der::Value& v) {
  const std::size_t header = v.encodedSize - v.content.size();
  return std::string_view(v.content.data() - header, v.encodedSize);
}

// BIT STRING content without its unused-bits byte. Some signers write a count of unused bits
// that is not 0 over whole bytes (a real bank receipt declares 1 over a 32-byte hash): the
// bytes are taken as they stand, since the value is compared or verified whole anyway.
std::optional<std::string_view> BitBytes(const der::Value& v) {
  if (!IsPrim(v, der::kBitString) || v.content.empty() || static_cast<std::uint8_t>(v.content[0]) > 7)
    return std::nullopt;
  return v.content.substr(1);
}

// A value written as a BIT STRING by a signer that drops the trailing zero bytes and counts
// the trailing zero bits of the last byte left as unused (a real bank receipt's seal
// signature lost the final 00 of its DER signature that way). With unused bits declared,
// the zero bytes are restored: up to what the DER SEQUENCE inside declares, or to `width`
// bytes for a fixed-size value. Otherwise the bytes stand as they are.
std::optional<std::string> RestoredBits(const der::Value& v, std::size_t width = 0) {
  std::optional<std::string_view> bytes = BitBytes(v);
  if (!bytes) return std::nullopt;
  std::string out(*bytes);
  if (v.content[0] == 0) return out;
  if (width) {
    if (out.size() < width && width - out.size() <= 8) out.resize(width, '\0');
    return out;
  }
  if (out.size() >= 2 && out[0] == '\x30' && !der::Read(out)) {
    std::size_t declared = 0, header = 2;
    const std::uint8_t len = static_cast<std::uint8_t>(out[1]);
    if (len < 0x80) {
      declared = len;
    } else if (len == 0x81 && out.size() >= 3) {
      declared = static_cast<std::uint8_t>(out[2]);
      header = 3;
    }
    const std::size_t want = header + declared;
    if (want > out.size() && want - out.size() <= 8) out.resize(want, '\0');
  }
  return out;
}

std::optional<std::time_t> TimeOf(const der::Value& v) {
  if (IsPrim(v, 0x18)) return ParseAsn1Time(v.content, true);   // GeneralizedTime
  if (IsPrim(v, 0x17)) return ParseAsn1Time(v.content, false);  // UTCTime
  if (IsPrim(v, der::kBitString) && !v.content.empty()) {
    // GM/T 0031 keeps the time in a BIT STRING: a DER time, or the time as text.
    std::string_view bytes = v.content.substr(1);
    // One level only: the inner value is a time, never another BIT STRING.
    if (std::optional<der::Value> inner = der::Read(bytes)) {
      if (inner->encodedSize == bytes.size() && !inner->constructed) {
        if (inner->Is(0x18)) return ParseAsn1Time(inner->content, true);
        if (inner->Is(0x17)) return ParseAsn1Time(inner->content, false);
      }
    }
    return ParseLooseTime(bytes);
  }
  return std::nullopt;
}

bool IsText(const der::Value& v) {
  return !v.constructed &&
         (v.Is(der::kIa5String) || v.Is(der::kUtf8String) || v.Is(der::kPrintableString) || v.Is(0x1E) /* BMPString */);
}

// SES_SealInfo: its ID, the seal's name and validity.
bool ReadSealInfo(const der::Value& info, SealData& out, std::string* error) {
  auto kids = Kids(info);
  if (!kids || kids->size() < 4 || !(*kids)[0].IsSequence() || !IsText((*kids)[1]) || !(*kids)[2].IsSequence()) {
    if (error) *error = "the seal information is malformed";
    return false;
  }
  out.esID = std::string((*kids)[1].content);
  auto property = Kids((*kids)[2]);
  if (!property || property->size() < 4) {
    if (error) *error = "the seal properties are malformed";
    return false;
  }
  for (const der::Value& p : *property)
    if (IsPrim(p, der::kUtf8String) || IsPrim(p, der::kPrintableString) || IsPrim(p, der::kIa5String)) {
      out.name = std::string(p.content);
      break;
    }
  // The certificate list: SEQUENCE OF OCTET STRING (the certificates), or of
  // { type, digest } (their digests).
  for (const der::Value& p : *property) {
    if (!p.IsSequence()) continue;
    if (auto list = Kids(p))
      for (const der::Value& c : *list) {
        if (IsPrim(c, der::kOctetString)) {
          out.signerCerts.push_back(c.content);
        } else if (c.IsSequence()) {
          auto kv = Kids(c);
          if (kv && kv->size() == 2 && IsText((*kv)[0]) && IsPrim((*kv)[1], der::kOctetString))
            out.signerCertDigests.emplace_back(std::string((*kv)[0].content), (*kv)[1].content);
        }
      }
    break;
  }
  // createDate, validStart, validEnd close the properties in both versions.
  std::vector<std::time_t> times;
  for (const der::Value& p : *property)
    if (auto t = TimeOf(p)) times.push_back(*t);
  if (times.size() >= 2) {
    out.validStart = times[times.size() - 2];
    out.validEnd = times.back();
  }
  return true;
}

std::optional<SignedValue> ParseSes(const Values& top, std::string* error) {
  auto fail = [&](const char* why) -> std::optional<SignedValue> {
    if (error) *error = why;
    return std::nullopt;
  };
  const der::Value& tbsValue = top[0];
  auto tbs = Kids(tbsValue);
  if (!tbs || tbs->size() < 5) return fail("the signed data of the seal signature is malformed");
  const Values& t = *tbs;
  std::optional<std::int64_t> version = der::ToInt(t[0]);
  if (!version || !t[1].IsSequence()) return fail("the signed data of the seal signature is malformed");
  SignedValue sv;
  sv.version = static_cast<int>(*version);
  sv.signedData = std::string(Encoded(tbsValue));
  sv.signingTime = TimeOf(t[2]);
  std::optional<std::string> hash = RestoredBits(t[3], 32);
  if (!hash) return fail("the data hash of the seal signature is malformed");
  sv.dataHash = *hash;
  if (IsText(t[4])) sv.propertyInfo = std::string(t[4].content);

  const bool v4 = top.size() >= 4 && IsPrim(top[1], der::kOctetString);
  if (v4) {
    sv.format = SignedValueFormat::kSesV4;
    if (!IsPrim(top[2], der::kOid)) return fail("the seal signature names no algorithm");
    std::optional<std::string> sig = RestoredBits(top[3]);
    if (!sig) return fail("the seal signature value is malformed");
    sv.signerCert = top[1].content;
    sv.algorithm = OidText(top[2].content);
    sv.signature = *sig;
  } else {
    // Version 1: the signer's certificate and algorithm inside TBS_Sign.
    if (top.size() < 2 || t.size() < 7 || !IsPrim(t[5], der::kOctetString) || !IsPrim(t[6], der::kOid))
      return fail("the seal signature is neither version 4 nor version 1");
    std::optional<std::string> sig = RestoredBits(top[1]);
    if (!sig) return fail("the seal signature value is malformed");
    sv.format = SignedValueFormat::kSesV1;
    sv.signerCert = t[5].content;
    sv.algorithm = OidText(t[6].content);
    sv.signature = *sig;
  }

  // The seal: SESeal { esealInfo, cert, signAlgID, signedValue } (version 4) or
  // { esealInfo, signInfo { cert, signatureAlgorithm, signData } } (version 1).
  auto eseal = Kids(t[1]);
  if (!eseal || eseal->size() < 2 || !(*eseal)[0].IsSequence()) return fail("the seal is malformed");
  SealData seal;
  if (!ReadSealInfo((*eseal)[0], seal, error)) return std::nullopt;
  seal.sealInfo = Encoded((*eseal)[0]);
  const der::Value* cert = nullptr;
  const der::Value* alg = nullptr;
  const der::Value* value = nullptr;
  Values signInfo;
  if (eseal->size() >= 4 && IsPrim((*eseal)[1], der::kOctetString)) {
    cert = &(*eseal)[1];
    alg = &(*eseal)[2];
    value = &(*eseal)[3];
  } else if ((*eseal)[1].IsSequence()) {
    auto kids = Kids((*eseal)[1]);
    if (!kids || kids->size() < 3) return fail("the seal's signature is malformed");
    signInfo = std::move(*kids);
    cert = &signInfo[0];
    alg = &signInfo[1];
    value = &signInfo[2];
  } else {
    return fail("the seal's signature is malformed");
  }
  if (!IsPrim(*cert, der::kOctetString) || !IsPrim(*alg, der::kOid)) return fail("the seal's signature is malformed");
  std::optional<std::string> sealSig = RestoredBits(*value);
  if (!sealSig) return fail("the seal's signature value is malformed");
  seal.makerCert = cert->content;
  seal.algorithm = OidText(alg->content);
  seal.signature = *sealSig;
  seal.signedData = std::string(seal.sealInfo);
  sv.seal = std::move(seal);
  return sv;
}

// The TBSCertificate's issuer and serial of a certificate, to match a signer info.
bool IssuerAndSerialOf(const der::Value& cert, std::string_view& issuer, std::string_view& serial) {
  auto c = Kids(cert);
  if (!c || c->empty() || !(*c)[0].IsSequence()) return false;
  auto tbs = Kids((*c)[0]);
  if (!tbs) return false;
  std::size_t at = (!tbs->empty() && IsContext((*tbs)[0], 0)) ? 1 : 0;  // [0] version
  if (tbs->size() < at + 3 || !IsPrim((*tbs)[at], der::kInteger)) return false;
  serial = (*tbs)[at].content;
  issuer = Encoded((*tbs)[at + 2]);
  return true;
}

std::optional<SignedValue> ParsePkcs7(const Values& top, std::string* error) {
  auto fail = [&](const char* why) -> std::optional<SignedValue> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (top.size() < 2 || !IsContext(top[1], 0) || !top[1].constructed)
    return fail("the PKCS#7 signature holds no signed data");
  auto wrapped = Kids(top[1]);
  if (!wrapped || wrapped->size() != 1 || !(*wrapped)[0].IsSequence())
    return fail("the PKCS#7 signed data is malformed");
  auto sd = Kids((*wrapped)[0]);
  if (!sd || sd->size() < 4) return fail("the PKCS#7 signed data is malformed");
  SignedValue sv;
  sv.format = SignedValueFormat::kPkcs7;
  if (auto v = der::ToInt((*sd)[0])) sv.version = static_cast<int>(*v);
  // contentInfo: the content is Signature.xml, detached (no [0] content), or embedded as the
  // file itself or as its SM3 digest; the verifier holds it against the package's file.
  auto ci = Kids((*sd)[2]);
  if (!ci || ci->empty() || ci->size() > 2) return fail("the PKCS#7 content information is malformed");
  if (ci->size() == 2) {
    auto inner = Kids((*ci)[1]);
    if (!IsContext((*ci)[1], 0) || !inner || inner->size() != 1 || !IsPrim((*inner)[0], der::kOctetString))
      return fail("the PKCS#7 embedded content is malformed");
    sv.embeddedContent = (*inner)[0].content;
    sv.hasEmbeddedContent = true;
  }
  const der::Value* certs = nullptr;
  const der::Value* signerInfos = nullptr;
  for (std::size_t i = 3; i < sd->size(); ++i) {
    const der::Value& v = (*sd)[i];
    if (IsContext(v, 0) && v.constructed) certs = &v;
    if (v.Is(0x11) && v.constructed) signerInfos = &v;  // SET
  }
  if (!signerInfos) return fail("the PKCS#7 signature has no signer");
  auto signers = Kids(*signerInfos);
  if (!signers || signers->size() != 1) return fail("the PKCS#7 signature must have exactly one signer");
  auto si = Kids((*signers)[0]);
  if (!si || si->size() < 5) return fail("the PKCS#7 signer information is malformed");
  const Values& s = *si;
  // sid: issuerAndSerialNumber { issuer, serial }
  std::string_view wantIssuer, wantSerial;
  if (s[1].IsSequence()) {
    auto ias = Kids(s[1]);
    if (ias && ias->size() == 2 && IsPrim((*ias)[1], der::kInteger)) {
      wantIssuer = Encoded((*ias)[0]);
      wantSerial = (*ias)[1].content;
    }
  }
  auto digestAlg = Kids(s[2]);
  if (!digestAlg || digestAlg->empty() || !IsPrim((*digestAlg)[0], der::kOid))
    return fail("the PKCS#7 digest algorithm is malformed");
  sv.digestAlgorithm = OidText((*digestAlg)[0].content);
  std::size_t at = 3;
  if (IsContext(s[at], 0) && s[at].constructed) {
    // Signed attributes: the signature covers their DER as a SET (tag 0x31, same length).
    const der::Value& attrs = s[at];
    std::string_view enc = Encoded(attrs);
    std::string signedAttrs(enc);
    signedAttrs[0] = '\x31';
    auto list = Kids(attrs);
    if (!list) return fail("the PKCS#7 signed attributes are malformed");
    for (const der::Value& a : *list) {
      auto kv = Kids(a);
      if (!kv || kv->size() != 2 || !IsPrim((*kv)[0], der::kOid)) continue;
      auto vals = Kids((*kv)[1]);
      if (!vals || vals->empty()) continue;
      std::string oid = OidText((*kv)[0].content);
      if (oid == "1.2.840.113549.1.9.4" && IsPrim((*vals)[0], der::kOctetString))
        sv.dataHash = (*vals)[0].content;
      else if (oid == "1.2.840.113549.1.9.5")
        sv.signingTime = TimeOf((*vals)[0]);
    }
    if (sv.dataHash.empty()) return fail("the PKCS#7 signed attributes have no message digest");
    sv.signedData = std::move(signedAttrs);
    ++at;
  } else {
    sv.contentIsSigned = true;
  }
  if (s.size() < at + 2) return fail("the PKCS#7 signer information is malformed");
  auto sigAlg = Kids(s[at]);
  if (!sigAlg || sigAlg->empty() || !IsPrim((*sigAlg)[0], der::kOid))
    return fail("the PKCS#7 signature algorithm is malformed");
  sv.algorithm = OidText((*sigAlg)[0].content);
  if (!IsPrim(s[at + 1], der::kOctetString)) return fail("the PKCS#7 signature value is malformed");
  sv.signature = s[at + 1].content;
  // The signer's certificate: the one its issuer and serial name, else the only one.
  if (certs) {
    auto list = Kids(*certs);
    if (!list) return fail("the PKCS#7 certificates are malformed");
    const der::Value* chosen = nullptr;
    for (const der::Value& c : *list) {
      std::string_view issuer, serial;
      if (c.IsSequence() && IssuerAndSerialOf(c, issuer, serial) && issuer == wantIssuer && serial == wantSerial)
        chosen = &c;
    }
    if (!chosen && list->size() == 1) chosen = &(*list)[0];
    if (chosen) sv.signerCert = Encoded(*chosen);
    for (const der::Value& c : *list) sv.certificates.push_back(Encoded(c));
  }
  if (sv.signerCert.empty()) return fail("the PKCS#7 signature does not hold its signer's certificate");
  return sv;
}

}  // namespace

std::string OidText(std::string_view content) {
  if (content.empty() || content.size() > 64) return {};
  std::string out;
  std::uint64_t value = 0;
  bool first = true;
  for (std::size_t i = 0; i < content.size(); ++i) {
    const std::uint8_t b = static_cast<std::uint8_t>(content[i]);
    if (value > (UINT64_MAX >> 7)) return {};
    value = (value << 7) | (b & 0x7F);
    if (b & 0x80) {
      if (i + 1 == content.size()) return {};
      continue;
    }
    if (first) {
      const std::uint64_t a = value < 80 ? value / 40 : 2;
      out = std::to_string(a) + "." + std::to_string(value - a * 40);
      first = false;
    } else {
      out += "." + std::to_string(value);
    }
    value = 0;
  }
  return out;
}

std::optional<SignedValue> ParseSignedValue(std::string_view bytes, std::string* error) {
  std::optional<der::Value> root = der::Read(bytes);
  if (!root || !root->IsSequence()) {
    if (error) *error = "the signed value is not DER";
    return std::nullopt;
  }
  auto top = Kids(*root);
  if (!top || top->empty()) {
    if (error) *error = "the signed value is malformed";
    return std::nullopt;
  }
  const der::Value& first = (*top)[0];
  if (IsPrim(first, der::kOid)) {
    std::string oid = OidText(first.content);
    if (oid != "1.2.840.113549.1.7.2" && oid != "1.2.156.10197.6.1.4.2.2") {
      if (error) *error = "the signed value is PKCS#7 content of type " + oid + ", not signed data";
      return std::nullopt;
    }
    return ParsePkcs7(*top, error);
  }
  if (first.IsSequence()) return ParseSes(*top, error);
  if (error) *error = "the signed value is neither a seal signature nor PKCS#7";
  return std::nullopt;
}

}  // namespace verify
