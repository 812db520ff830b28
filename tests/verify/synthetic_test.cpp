// Signed documents made at run time with OpenSSL (keys, certificates, signatures) around a
// small OFD package: the cases no real sample shows. Version 1 seals, chains against given
// roots, certificates and seals out of date at the signing time, algorithms other than SM2,
// a seal not signed by its maker, a signer the seal is not made out to.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ofd/document.h"
#include "tests/ofd/ofd_test_util.h"
#include "verify/signed_value.h"
#include "verify/verify.h"

namespace {

using verify::Verdict;

// --- DER writing
std::string Tlv(unsigned char tag, const std::string& content) {
  // Builds one DER element: tag, length, content. Lengths under 128 take a single byte. Longer
  // ones take a count byte, 0x80 plus the number of length bytes, and then the length itself, most
  // significant byte first.
  std::string out(1, static_cast<char>(tag));
  const std::size_t n = content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    std::string len;
    // Peels off the low byte each round and puts it in front, so the bytes end up big-endian with
    // no leading zero. For 300 (0x12C) the rounds give 2C, then 01 2C, and the count byte before
    // them is 0x82.
    for (std::size_t l = n; l; l >>= 8) len.insert(len.begin(), static_cast<char>(l & 0xFF));
    out += static_cast<char>(0x80 | len.size());
    out += len;
  }
  return out + content;
}
std::string Seq(std::initializer_list<std::string> parts) {
  std::string c;
  for (const std::string& p : parts) c += p;
  return Tlv(0x30, c);
}
// Writes one content byte, so v has to stay within 0 to 127: 40 becomes 02 01 28, while 128 would
// read back as a negative number in DER.
std::string Int(int v) { return Tlv(0x02, std::string(1, static_cast<char>(v))); }
std::string Ia5(const std::string& s) { return Tlv(0x16, s); }
std::string Utf8(const std::string& s) { return Tlv(0x0C, s); }
std::string Oct(const std::string& s) { return Tlv(0x04, s); }
// The zero byte in front is the count of unused bits that a BIT STRING starts with; the content
// here is whole bytes, so that count is 0.
std::string Bit(const std::string& s) { return Tlv(0x03, std::string(1, '\0') + s); }
std::string GenTime(const std::string& s) { return Tlv(0x18, s); }
std::string UtcTime(const std::string& s) { return Tlv(0x17, s); }
// Splits the dotted text into numbers, then encodes them by the DER rules. At least two arcs are
// needed, because the first two share one byte.
std::string Oid(const std::string& dotted) {
  std::vector<unsigned long> arcs;
  std::size_t at = 0;
  while (at <= dotted.size()) {
    std::size_t dot = dotted.find('.', at);
    // The last arc has no dot after it, so the end of the text stands in for one; the next start
    // is then past the end and the loop stops.
    if (dot == std::string::npos) dot = dotted.size();
    arcs.push_back(std::stoul(dotted.substr(at, dot - at)));
    at = dot + 1;
  }
  // The first two arcs pack into one byte: 1.2 gives 1 * 40 + 2 = 42, which is 0x2A.
  std::string c(1, static_cast<char>(arcs[0] * 40 + arcs[1]));
  for (std::size_t i = 2; i < arcs.size(); ++i) {
    std::string b;
    unsigned long v = arcs[i];
    // Later arcs are written in base 128, with the high bit set on each byte but the last. For 156
    // the low seven bits give 1C and the remaining 1 gives 81 in front of it, so the arc is 81 1C;
    // 10197 becomes CF 55.
    b.insert(b.begin(), static_cast<char>(v & 0x7F));
    for (v >>= 7; v; v >>= 7) b.insert(b.begin(), static_cast<char>(0x80 | (v & 0x7F)));
    c += b;
  }
  return Tlv(0x06, c);
}

// --- keys, certificates, signatures
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// Returns an empty Key when the context cannot be made or key generation fails, for instance
// because the OpenSSL in use has no SM2. A test that relies on the keys should assert on them
// before it signs.
Key NewSm2Key() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx && EVP_PKEY_keygen_init(ctx) == 1) EVP_PKEY_keygen(ctx, &key);
  EVP_PKEY_CTX_free(ctx);
  return Key(key, EVP_PKEY_free);
}

// Signs data with SM2 over SM3 and returns the DER signature, or an empty string when OpenSSL
// refuses. It serves both the seal's signature by its maker and the document signature by the
// signer.
std::string Sign(EVP_PKEY* key, const std::string& data) {
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  // SM2 hashes the signer ID together with the public key ahead of the message, so the ID has to
  // be on the key context before the digest is started. A verifier using another ID would reject
  // the signature.
  EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
  EVP_MD_CTX_set_pkey_ctx(mctx, pctx);
  std::string sig(128, '\0');
  // Goes in as the buffer's capacity and comes back as the real length. An SM2 signature in DER
  // takes at most 72 bytes, so 128 leaves room, and the resize below cuts the rest off.
  std::size_t n = sig.size();
  if (EVP_DigestSignInit(mctx, nullptr, EVP_sm3(), nullptr, key) != 1 ||
      EVP_DigestSign(mctx, reinterpret_cast<unsigned char*>(sig.data()), &n,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    n = 0;
  EVP_MD_CTX_free(mctx);
  // The digest context does not take ownership of a key context that was set on it by hand, so
  // this one is freed separately, after the digest context that points to it.
  EVP_PKEY_CTX_free(pctx);
  sig.resize(n);
  return sig;
}

// Makes an X.509 certificate for key, signed with issuerKey. A null issuer makes a self-signed
// one: the subject name is used as issuer name too, and the caller passes the same key twice. The
// signature covers the names, dates, public key and extensions, so all of them are set before
// signing.
Cert MakeCert(const std::string& cn, EVP_PKEY* key, EVP_PKEY* issuerKey, X509* issuer, std::time_t from, std::time_t to,
              bool ca, long serial) {
  X509* x = X509_new();
  // The field counts from zero: 2 means X.509 v3, the version that allows the extensions added
  // below.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  ASN1_TIME_set(X509_getm_notBefore(x), from);
  ASN1_TIME_set(X509_getm_notAfter(x), to);
  X509_set_pubkey(x, key);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  // Extension code may look at the issuer and the subject, so both are supplied; a self-signed
  // certificate stands in as its own issuer.
  X509V3_set_ctx(&v3, issuer ? issuer : x, x, nullptr, nullptr, 0);
  if (X509_EXTENSION* bc =
          X509V3_EXT_conf_nid(nullptr, &v3, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE")) {
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_add_ext(x, bc, -1);
    X509_EXTENSION_free(bc);
  }
  // Chain building accepts an issuer with a key usage extension only if that lets it sign
  // certificates, so the root states it explicitly.
  if (ca) {
    X509_EXTENSION* ku = X509V3_EXT_conf_nid(nullptr, &v3, NID_key_usage, "critical,keyCertSign,cRLSign");
    X509_add_ext(x, ku, -1);
    X509_EXTENSION_free(ku);
  }
  // SM2 with SM3 and the default signer ID, as OpenSSL checks certificate signatures.
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, issuerKey, nullptr);
  EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
  EVP_MD_CTX_set_pkey_ctx(mctx, pctx);
  EVP_DigestSignInit(mctx, nullptr, EVP_sm3(), nullptr, issuerKey);
  // Signs with the digest context prepared above, which carries the signer ID; the simpler
  // X509_sign offers no place to pass one.
  X509_sign_ctx(x, mctx);
  EVP_MD_CTX_free(mctx);
  EVP_PKEY_CTX_free(pctx);
  return Cert(x, X509_free);
}

// With a null output pointer i2d_X509 allocates the buffer itself, which is why it is released
// with OPENSSL_free after the copy.
std::string Der(X509* x) {
  unsigned char* p = nullptr;
  int n = i2d_X509(x, &p);
  std::string out(reinterpret_cast<char*>(p), n > 0 ? static_cast<std::size_t>(n) : 0);
  OPENSSL_free(p);
  return out;
}

// Gives midnight UTC on 1 January of the year. timegm reads the fields as UTC, so the machine's
// time zone cannot move a validity limit.
std::time_t At(int year) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  return timegm(&tm);
}

// What a test case changes in the signature it makes.
struct Recipe {
  // The defaults describe a signature that verifies, so a case sets only what it wants to go
  // wrong. Other numbers than 4 select the version 1 layout and are also written into the seal
  // header as they stand.
  int version = 4;
  // Always given with a four-digit year. The version 1 layout drops the first two characters, so
  // this becomes 200601120000Z there.
  std::string signingTime = "20200601120000Z";  // GeneralizedTime (v4) / UTCTime text (v1)
  std::string sealStart = "20190101000000Z", sealEnd = "20300101000000Z";
  // Changes only the algorithm named in the signed value. The signature itself is still made with
  // SM2 and SM3, and Signature.xml keeps its own fixed method.
  std::string algorithm = "1.2.156.10197.1.501";
  bool makerSignsSeal = true;   // else the seal is signed by another key
  bool sealListsSigner = true;  // else the seal is made out to another certificate
  bool rawSignature = false;    // r || s instead of DER
  // Years for At(), so the default certificate runs from 1 January 2019 to 1 January 2025, around
  // the signing time in June 2020.
  int signerFrom = 2019, signerTo = 2025;
};

struct Pki {
  // Members are initialised in the order they are declared, so the keys have to stay ahead of the
  // certificates that use them, and the root ahead of those it issues. The signer has only a key
  // here, because its certificate's dates come from the recipe.
  Key rootKey = NewSm2Key(), makerKey = NewSm2Key(), signerKey = NewSm2Key(), otherKey = NewSm2Key();
  Cert root = MakeCert("Test Root", rootKey.get(), rootKey.get(), nullptr, At(2010), At(2040), true, 1);
  Cert maker = MakeCert("Seal Maker", makerKey.get(), rootKey.get(), root.get(), At(2010), At(2040), false, 2);
  Cert other = MakeCert("Somebody Else", otherKey.get(), rootKey.get(), root.get(), At(2010), At(2040), false, 4);
};

const std::string kContent = ofdtest::PageXml(
    "<ofd:TextObject ID=\"3\" Boundary=\"10 10 50 5\" Font=\"1\" Size=\"3\">"
    "<ofd:TextCode X=\"0\" Y=\"3\">signed</ofd:TextCode></ofd:TextObject>");

// Turns each three bytes into four characters of six bits and pads a short last group with '='.
// The single byte 4D gives TQ==, and a 32-byte SM3 digest gives 44 characters ending in one '='.
std::string B64(const std::string& bytes) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += t[(n >> 18) & 63];
    out += t[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? t[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? t[n & 63] : '=';
  }
  return out;
}

// A one-page package signed as the recipe says.
std::string SignedPackage(const Pki& pki, const Recipe& r) {
  // Made anew for each package since the validity years differ between recipes; the key and the
  // issuing root stay those of the Pki.
  Cert signer = MakeCert("Test Signer", pki.signerKey.get(), pki.rootKey.get(), pki.root.get(), At(r.signerFrom),
                         At(r.signerTo), false, 3);
  // These bytes go unchanged into the signed value and, for the signer, into the seal's list, so
  // that the two copies are identical when the seal is made out to this signer.
  const std::string signerDer = Der(signer.get()), makerDer = Der(pki.maker.get());
  const std::string doc = ofdtest::DocumentXml("", "<ofd:Page ID=\"1\" BaseLoc=\"Pages/Page_0/Content.xml\"/>");
  const std::string ofdXml =
      ofdtest::OfdXml("Doc_0/Document.xml", "<ofd:Signatures>Doc_0/Signs/Signatures.xml</ofd:Signatures>");
  // The check values are digests of the very strings that are zipped at the end. A string altered
  // after this point would no longer match its reference, so the three parts have to be final
  // before this XML is built.
  const std::string sigXml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ofd:Signature ") + ofdtest::kNs +
                             "><ofd:SignedInfo><ofd:SignatureMethod>1.2.156.10197.1.501</ofd:SignatureMethod>"
                             "<ofd:SignatureDateTime>20200601120000Z</ofd:SignatureDateTime>"
                             "<ofd:References CheckMethod=\"1.2.156.10197.1.401\">"
                             "<ofd:Reference FileRef=\"/OFD.xml\"><ofd:CheckValue>" +
                             B64(verify::Sm3(ofdXml)) +
                             "</ofd:CheckValue></ofd:Reference>"
                             "<ofd:Reference FileRef=\"/Doc_0/Document.xml\"><ofd:CheckValue>" +
                             B64(verify::Sm3(doc)) +
                             "</ofd:CheckValue></ofd:Reference>"
                             "<ofd:Reference FileRef=\"/Doc_0/Pages/Page_0/Content.xml\"><ofd:CheckValue>" +
                             B64(verify::Sm3(kContent)) +
                             "</ofd:CheckValue></ofd:Reference></ofd:References>"
                             "<ofd:StampAnnot ID=\"1\" PageRef=\"1\" Boundary=\"10 10 40 40\"/></ofd:SignedInfo>"
                             "<ofd:SignedValue>/Doc_0/Signs/Sign_0/SignedValue.dat</ofd:SignedValue></ofd:Signature>";
  const std::string listed = r.sealListsSigner ? signerDer : Der(pki.other.get());
  const bool v4 = r.version == 4;
  // Version 4 keeps the full year in a GeneralizedTime; version 1 uses UTCTime with a two-digit
  // year, so 20190101000000Z is written as 190101000000Z.
  auto time = [&](const std::string& t) { return v4 ? GenTime(t) : UtcTime(t.substr(2)); };
  // The two layouts differ in one field besides the time type: version 4 has an extra integer
  // ahead of the list of signer certificates.
  const std::string property = v4 ? Seq({Int(1), Utf8("测试专用章"), Int(1), Seq({Oct(listed)}),
                                         time("20190101000000Z"), time(r.sealStart), time(r.sealEnd)})
                                  : Seq({Int(1), Utf8("测试专用章"), Seq({Oct(listed)}), time("20190101000000Z"),
                                         time(r.sealStart), time(r.sealEnd)});
  const std::string sealInfo = Seq({Seq({Ia5("ES"), Int(r.version), Ia5("TEST")}), Ia5("TEST0001"), property,
                                    Seq({Ia5("png"), Oct("\x89PNG not drawn"), Int(40), Int(40)})});
  // Covers exactly the encoded sealInfo. With another key the seal still names pki.maker as its
  // maker, so everything parses and only this signature fails to verify.
  const std::string sealSig = Sign(r.makerSignsSeal ? pki.makerKey.get() : pki.otherKey.get(), sealInfo);
  const std::string alg = Oid(r.algorithm);
  // Version 4 puts the maker's certificate, algorithm and signature next to the seal information;
  // version 1 wraps those three in a sequence of their own.
  const std::string eseal = v4 ? Seq({sealInfo, Oct(makerDer), Oid("1.2.156.10197.1.501"), Bit(sealSig)})
                               : Seq({sealInfo, Seq({Oct(makerDer), Oid("1.2.156.10197.1.501"), Bit(sealSig)})});
  // Ties the signature to the package: the signed bytes hold this digest, the digest fixes
  // Signature.xml, and the check values in that XML fix the parts.
  const std::string hash = verify::Sm3(sigXml);
  // The bytes the signer signs, seal included. Version 1 carries the signing time as text in a BIT
  // STRING and has the signer's certificate and algorithm inside the signed bytes; version 4
  // leaves both outside, to be added next to the signature.
  const std::string tbs =
      v4 ? Seq({Int(4), eseal, GenTime(r.signingTime), Bit(hash), Ia5("/Doc_0/Signs/Sign_0/Signature.xml")})
         : Seq({Int(1), eseal, Bit(r.signingTime.substr(2)), Bit(hash), Ia5("/Doc_0/Signs/Sign_0/Signature.xml"),
                Oct(signerDer), alg});
  std::string sig = Sign(pki.signerKey.get(), tbs);
  if (r.rawSignature) {
    // DER { r, s } to the 32 + 32 bytes some signers write.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(sig.data());
    // d2i_ECDSA_SIG moves the pointer it is given past what it read, hence the separate p. An SM2
    // signature has the same DER shape of two integers as an ECDSA one.
    ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
    std::string raw(64, '\0');
    // Pads on the left to 32 bytes. DER drops leading zeros, so without the padding a short r
    // would shift s out of its half.
    BN_bn2binpad(ECDSA_SIG_get0_r(es), reinterpret_cast<unsigned char*>(raw.data()), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(es), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
    ECDSA_SIG_free(es);
    sig = raw;
  }
  const std::string value = v4 ? Seq({tbs, Oct(signerDer), alg, Bit(sig)}) : Seq({tbs, Bit(sig)});
  return ofdtest::BuildZip(
      {{"OFD.xml", ofdXml},
       {"Doc_0/Document.xml", doc},
       {"Doc_0/Pages/Page_0/Content.xml", kContent},
       {"Doc_0/Signs/Signatures.xml",
        std::string("<ofd:Signatures ") + ofdtest::kNs +
            "><ofd:Signature ID=\"1\" Type=\"Seal\" BaseLoc=\"Sign_0/Signature.xml\"/></ofd:Signatures>"},
       {"Doc_0/Signs/Sign_0/Signature.xml", sigXml},
       {"Doc_0/Signs/Sign_0/SignedValue.dat", value}});
}

// Opens a package from memory and returns the report of its one signature. It uses EXPECT and an
// explicit return, because ASSERT macros work only in functions returning void; after a failure
// the caller gets a default report.
verify::SignatureReport VerifyOne(const std::string& package, const verify::Options& o = {}) {
  ofd::Error e;
  auto doc = ofd::Document::OpenMemory(package, e);
  EXPECT_TRUE(doc) << e.message;
  if (!doc) return {};
  verify::DocumentReport rep = verify::VerifyDocument(*doc, o);
  EXPECT_EQ(rep.signatures.size(), 1u);
  return rep.signatures.empty() ? verify::SignatureReport{} : rep.signatures[0];
}

// All cases share one set of keys and certificates, so what differs between two packages comes
// from the recipe. Even where the verdict is bad, the report must still give signer, seal name and
// signing time.
TEST(VerifySynthetic, EachRecipeGivesItsVerdict) {
  Pki pki;
  ASSERT_TRUE(pki.rootKey && pki.signerKey);
  struct Case {
    const char* what;
    Recipe recipe;
    Verdict verdict;
    // Searched for inside the reported message, so a part of the text is enough.
    const char* message;
    const char* format;
  };
  // Starts from the default recipe and lets the case alter it, which keeps each row down to what
  // it changes.
  auto with = [](auto f) {
    Recipe r;
    f(r);
    return r;
  };
  const Case cases[] = {
      {"version 4", Recipe{}, Verdict::kValid, "", "SES v4"},
      {"version 1", with([](Recipe& r) { r.version = 1; }), Verdict::kValid, "", "SES v1"},
      {"r || s signature", with([](Recipe& r) { r.rawSignature = true; }), Verdict::kValid, "", "SES v4"},
      {"certificate not yet valid", with([](Recipe& r) { r.signerFrom = 2021; }), Verdict::kExpired,
       "certificate is not valid at the signing time", "SES v4"},
      {"certificate expired", with([](Recipe& r) {
         // Ends on 1 January 2020, five months before the signing time. The start moves back as
         // well, so that the certificate still has a plausible period.
         r.signerTo = 2020;
         r.signerFrom = 2015;
       }),
       Verdict::kExpired, "certificate is not valid at the signing time", "SES v4"},
      {"seal expired", with([](Recipe& r) { r.sealEnd = "20200101000000Z"; }), Verdict::kExpired,
       "the seal is not valid at the signing time", "SES v4"},
      {"seal expired (version 1)", with([](Recipe& r) {
         r.version = 1;
         r.sealEnd = "20200101000000Z";
       }),
       Verdict::kExpired, "the seal is not valid at the signing time", "SES v1"},
      {"RSA named", with([](Recipe& r) { r.algorithm = "1.2.840.113549.1.1.11"; }), Verdict::kUnsupported,
       "unsupported signature algorithm: 1.2.840.113549.1.1.11", "SES v4"},
      {"seal not signed by its maker", with([](Recipe& r) { r.makerSignsSeal = false; }), Verdict::kInvalid,
       "the seal's signature by its maker does not verify", "SES v4"},
      {"seal made out to another signer", with([](Recipe& r) { r.sealListsSigner = false; }), Verdict::kInvalid,
       "not one the seal is made out to", "SES v4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    verify::SignatureReport s = VerifyOne(SignedPackage(pki, c.recipe));
    EXPECT_EQ(s.verdict, c.verdict) << s.message;
    EXPECT_NE(s.message.find(c.message), std::string::npos) << s.message;
    EXPECT_EQ(s.format, c.format);
    EXPECT_EQ(s.signerName, "Test Signer");
    EXPECT_EQ(s.sealName, "测试专用章");
    // Has to hold before the time is dereferenced below.
    ASSERT_TRUE(s.signingTime);
    EXPECT_EQ(verify::FormatTime(*s.signingTime), "2020-06-01T12:00:00Z");
    EXPECT_TRUE(s.notCovered.empty());
  }
}

// A time held in BIT STRINGs nested 100,000 deep (half a megabyte) is read one level only: no
// recursion follows what the bytes declare.
TEST(VerifySynthetic, NestedTimeValuesAreNotFollowed) {
  constexpr int kDepth = 100000;
  auto header = [](std::size_t length) {
    std::string h = "\x03";
    if (length < 0x80) return h + static_cast<char>(length);
    std::string len;
    for (std::size_t l = length; l; l >>= 8) len.insert(len.begin(), static_cast<char>(l & 0xFF));
    return h + static_cast<char>(0x80 | len.size()) + len;
  };
  // Sizes from the innermost level out, then the bytes from the outermost level in.
  std::vector<std::size_t> size(kDepth + 1);
  size[kDepth] = 15;  // "200601120000Z" as a UTCTime: 17 0d ...
  // Each level holds the unused-bits byte and the next level. The innermost element has 15 bytes,
  // so the level around it has 16 of content and a 2-byte header, 18 in all. Knowing every size
  // first lets the bytes be appended in one pass instead of copying the growing string at each
  // level.
  for (int k = kDepth - 1; k >= 0; --k) size[k] = header(size[k + 1] + 1).size() + size[k + 1] + 1;
  std::string nested;
  nested.reserve(size[0]);
  for (int k = 0; k < kDepth; ++k) nested += header(size[k + 1] + 1) + '\0';
  nested += UtcTime("200601120000Z");
  // Guards the test's own arithmetic: every length written above is right only if the total
  // agrees.
  ASSERT_EQ(nested.size(), size[0]);
  // Follows the version 1 layout, with the nested element in the place of the signing time.
  const std::string value =
      Seq({Seq({Int(1), Seq({}), nested, Bit(std::string(32, 'h')), Ia5("x"), Oct("c"), Oid("1.2.156.10197.1.501")}),
           Bit("sig")});
  std::string why;
  std::optional<verify::SignedValue> sv = verify::ParseSignedValue(value, &why);
  // The empty seal makes it malformed; what matters is that it returns.
  EXPECT_FALSE(sv);
  EXPECT_FALSE(why.empty());
}

TEST(VerifySynthetic, ChainsAreCheckedAgainstTheRootsGiven) {
  // Both roots carry the name Test Root but have different keys, so a check that compared names
  // alone would take one for the other.
  Pki pki, strangers;
  const std::string package = SignedPackage(pki, Recipe{});
  namespace fs = std::filesystem;
  // The process ID keeps test runs going on at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("verify_roots_" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto pem = [&](const char* name, X509* x) {
    const std::string path = (dir / name).string();
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_X509(f, x);
    std::fclose(f);
    return path;
  };
  const std::string ours = pem("ours.pem", pki.root.get());
  const std::string theirs = pem("theirs.pem", strangers.root.get());
  std::string why;
  std::optional<verify::TrustStore> good = verify::TrustStore::FromFile(ours, &why);
  std::optional<verify::TrustStore> bad = verify::TrustStore::FromFile(theirs, &why);
  ASSERT_TRUE(good && bad) << why;
  verify::Options o;
  // Options holds a pointer to the store, so the store has to outlive the calls that use it.
  o.roots = &*good;
  verify::SignatureReport s = VerifyOne(package, o);
  EXPECT_EQ(s.verdict, Verdict::kValid) << s.message;
  EXPECT_EQ(s.chain, "chain valid");
  o.roots = &*bad;
  s = VerifyOne(package, o);
  EXPECT_EQ(s.verdict, Verdict::kInvalid);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(s.chain.rfind("chain invalid: ", 0), 0u) << s.chain;
  // A seal made by a maker outside the roots: the signer chains, the maker does not.
  {
    Pki mixed;
    // Keeps the maker's key and replaces only the certificate, now issued by the other root. The
    // seal's signature therefore still verifies, and the chain is all that can fail.
    mixed.maker = MakeCert("Stranger Maker", mixed.makerKey.get(), strangers.rootKey.get(), strangers.root.get(),
                           At(2010), At(2040), false, 2);
    verify::Options withOurs;
    std::optional<verify::TrustStore> mixedRoots =
        verify::TrustStore::FromFile(pem("mixed.pem", mixed.root.get()), &why);
    ASSERT_TRUE(mixedRoots);
    withOurs.roots = &*mixedRoots;
    s = VerifyOne(SignedPackage(mixed, Recipe{}), withOurs);
    EXPECT_EQ(s.verdict, Verdict::kInvalid) << s.message;
    EXPECT_EQ(s.chain.rfind("chain invalid: seal maker: ", 0), 0u) << s.chain;
  }
  // Without roots the chain is not checked.
  EXPECT_EQ(VerifyOne(package).chain, "chain not checked");
  // A DER root file reads too; a file without certificates is an error.
  {
    // The temporary stream is destroyed at the end of the statement, which writes the file out
    // before the next line reads it.
    std::ofstream(dir / "ours.der", std::ios::binary) << Der(pki.root.get());
    EXPECT_TRUE(verify::TrustStore::FromFile((dir / "ours.der").string(), &why));
    std::ofstream(dir / "none.pem") << "nothing here\n";
    EXPECT_FALSE(verify::TrustStore::FromFile((dir / "none.pem").string(), &why));
    EXPECT_NE(why.find("no certificate"), std::string::npos);
  }
  fs::remove_all(dir);
}

}  // namespace
