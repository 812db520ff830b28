// PDF signature verification on the real signed PDF samples, on copies of them changed at run
// time, on small hand-written files for the dictionary reader, on files signed here with the
// formats and keys no sample has, and against OpenSSL's own CMS verification of the same bytes.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <filesystem>
#include <functional>
#include <fstream>
#include <unistd.h>

#include "tests/support/samples.h"
#include "verify/crypto.h"
#include "verify/pdf_signature.h"

namespace {

using verify::PartChange;
using verify::Verdict;

std::string Pdf(const std::string& name) { return billtally_test::ReadSample("../pdf/" + name); }

std::string Describe(const verify::DocumentReport& r) {
  std::string out;
  for (const auto& s : r.signatures)
    out += std::string(verify::VerdictName(s.verdict)) + ": " + s.message + " [" + s.format + "]\n";
  return out;
}

// The signature dictionary of a file with exactly one.
verify::PdfSignatureDict OnlyDict(const std::string& pdf) {
  std::vector<verify::PdfSignatureDict> d = verify::FindPdfSignatureDicts(pdf, 10);
  EXPECT_EQ(d.size(), 1u);
  return d.empty() ? verify::PdfSignatureDict{} : d[0];
}

struct SignedSample {
  const char* file;
  const char* format;
  const char* signingTime;  // the signer's signingTime attribute, else the dictionary's /M
  const char* signerName;   // the certificate's common name
};

const SignedSample kSigned[] = {
    {"standard-1p.pdf", "adbe.pkcs7.detached", "2023-02-28T11:16:22Z", "北京京东世纪信息技术有限公司"},
    {"standard-goodslist-2p.pdf", "adbe.pkcs7.detached", "2023-04-04T09:04:36Z", "成都亿佰特电子科技有限公司"},
    {"standard-1p-resaved.pdf", "adbe.pkcs7.detached", "2018-09-03T09:07:25Z", "深圳市博运通餐饮有限公司"},
    // No signingTime attribute: the time is the dictionary's /M, D:20220527083836+08'00'.
    {"standard-1p-reprinted.pdf", "adbe.pkcs7.detached", "2022-05-27T00:38:36Z", "仁寿印象龙滩酒店有限公司"},
    {"standard-1p-regional-layout.pdf", "adbe.pkcs7.detached", "2024-01-17T06:48:06Z", "深圳市中交出行科技有限公司"},
    {"standard-1p-embedded-fonts.pdf", "adbe.pkcs7.detached", "2022-02-18T01:29:59Z", "南明区大度口个体餐馆太升店"},
    // An electronic seal signature (SM2 with SM3) whose dataHash is the SM3 of the signed bytes.
    {"standard-1p-labels-without-unicode.pdf", "GM.sm2seal (SES v4)", "2022-10-09T03:35:49Z", ""},
};

TEST(PdfSignatureSamples, EverySignedSampleVerifiesWithItsSignerAndTime) {
  for (const SignedSample& s : kSigned) {
    SCOPED_TRACE(s.file);
    verify::DocumentReport r = verify::VerifyPdf(Pdf(s.file));
    ASSERT_EQ(r.signatures.size(), 1u);
    const verify::SignatureReport& sig = r.signatures[0];
    EXPECT_EQ(sig.verdict, Verdict::kValid) << Describe(r);
    EXPECT_TRUE(r.Verified());
    EXPECT_EQ(sig.format, s.format);
    ASSERT_TRUE(sig.signingTime);
    EXPECT_EQ(verify::FormatTime(*sig.signingTime), s.signingTime);
    if (*s.signerName) EXPECT_EQ(sig.signerName, s.signerName);
    EXPECT_FALSE(sig.signerSubject.empty());
    EXPECT_FALSE(sig.signerIssuer.empty());
    EXPECT_FALSE(sig.signerSerial.empty());
    EXPECT_EQ(sig.chain, "chain not checked");
    EXPECT_TRUE(sig.changes.empty());
  }
}

TEST(PdfSignatureSamples, TheSealSignatureNamesItsSeal) {
  verify::DocumentReport r = verify::VerifyPdf(Pdf("standard-1p-labels-without-unicode.pdf"));
  ASSERT_EQ(r.signatures.size(), 1u);
  EXPECT_FALSE(r.signatures[0].sealName.empty());
  EXPECT_EQ(r.signatures[0].sealId, "51010400000001");
  EXPECT_NE(r.signatures[0].signerSubject.find("CN="), std::string::npos);
}

TEST(PdfSignatureSamples, UnsignedSamplesHaveNoSignature) {
  for (const char* f : {"digital-special-1p.pdf", "digital-ordinary-1p.pdf", "digital-ordinary-1p-tall-page.pdf",
                        "air-itinerary-preview.pdf", "not-invoice-trip-list.pdf"}) {
    SCOPED_TRACE(f);
    verify::DocumentReport r = verify::VerifyPdf(Pdf(f));
    EXPECT_TRUE(r.signatures.empty()) << Describe(r);
    EXPECT_FALSE(r.verdict);
  }
}

// One change of a signed file, the verdict it must give, and a text the message or a change
// must name.
struct Tamper {
  const char* what;
  std::function<void(std::string&, const verify::PdfSignatureDict&)> change;
  Verdict verdict;
  PartChange::Kind changeKind;  // checked when the verdict is kChanged
  const char* named;
};

TEST(PdfSignatureTampered, EachChangeGivesItsVerdict) {
  const Tamper cases[] = {
      {"one byte inside the first signed range",
       [](std::string& b, const verify::PdfSignatureDict&) { b[b.size() / 3] ^= 0x01; }, Verdict::kChanged,
       PartChange::Kind::kChanged, "bytes 0-"},
      {"one byte inside the last signed range",
       [](std::string& b, const verify::PdfSignatureDict& d) { b[(d.contentsEnd + b.size()) / 2] ^= 0x20; },
       Verdict::kChanged, PartChange::Kind::kChanged, "bytes 0-"},
      {"an incremental update appended",
       [](std::string& b, const verify::PdfSignatureDict&) {
         b += "\n1 0 obj\n<</Type/Catalog>>\nendobj\nstartxref\n0\n%%EOF\n";
       },
       Verdict::kChanged, PartChange::Kind::kAdded, "appended after signing"},
      {"the file cut short", [](std::string& b, const verify::PdfSignatureDict&) { b.resize(b.size() - 10); },
       Verdict::kChanged, PartChange::Kind::kMissing, "bytes "},
      {"a byte of the signature value (its end: the RSA signature)",
       [](std::string& b, const verify::PdfSignatureDict& d) {
         // The last hex digits of the DER before its zero padding.
         std::size_t at = d.contentsEnd - 2;
         while (at > d.contentsBegin && b[at] == '0') --at;
         b[at] = b[at] == 'a' ? 'b' : 'a';
       },
       Verdict::kInvalid, PartChange::Kind::kChanged, "does not verify"},
      {"the signature value's first byte (no signature value left)",
       [](std::string& b, const verify::PdfSignatureDict& d) { b[d.contentsBegin + 1] = 'f'; }, Verdict::kError,
       PartChange::Kind::kChanged, "the signature value is "},
      {"a byte range leaving bytes before the value unsigned",
       [](std::string& b, const verify::PdfSignatureDict& d) {
         // "[0 32947 39093 2333 ]": the first length 10 smaller, written in the same width.
         const std::string from = "[0 " + std::to_string(d.byteRange[1]) + " ";
         const std::string to = "[0 " + std::to_string(d.byteRange[1] - 10) + " ";
         std::size_t at = b.find(from);
         ASSERT_NE(at, std::string::npos);
         ASSERT_EQ(from.size(), to.size());
         b.replace(at, from.size(), to);
       },
       Verdict::kInvalid, PartChange::Kind::kChanged, "unsigned: bytes "},
  };
  for (const char* file : {"standard-1p.pdf", "standard-1p-labels-without-unicode.pdf"}) {
    const std::string original = Pdf(file);
    const verify::PdfSignatureDict dict = OnlyDict(original);
    for (const Tamper& t : cases) {
      SCOPED_TRACE(std::string(file) + ": " + t.what);
      std::string bytes = original;
      t.change(bytes, dict);
      verify::DocumentReport r = verify::VerifyPdf(bytes);
      ASSERT_EQ(r.signatures.size(), 1u);
      const verify::SignatureReport& s = r.signatures[0];
      EXPECT_EQ(s.verdict, t.verdict) << Describe(r);
      EXPECT_FALSE(r.Verified());
      std::string named = s.message;
      for (const PartChange& c : s.changes) named += " | " + c.part;
      EXPECT_NE(named.find(t.named), std::string::npos) << named;
      if (t.verdict == Verdict::kChanged) {
        ASSERT_FALSE(s.changes.empty());
        EXPECT_EQ(s.changes[0].kind, t.changeKind);
      }
    }
  }
}

TEST(PdfSignatureTampered, WhiteSpaceAfterTheSignedBytesChangesNothing) {
  std::string bytes = Pdf("standard-1p.pdf") + "\r\n \n";
  verify::DocumentReport r = verify::VerifyPdf(bytes);
  ASSERT_EQ(r.signatures.size(), 1u);
  EXPECT_EQ(r.signatures[0].verdict, Verdict::kValid) << Describe(r);
}

// ---- The dictionary reader on small hand-written files ------------------------------------

TEST(PdfSignatureDicts, FindsEveryValueDictionaryAndNothingElse) {
  // Object 3 is a field holding its value dictionary directly; object 4 a value dictionary
  // with its /Contents as a literal string and text that looks like a key; object 5 a stream
  // whose data mentions /ByteRange; object 6 says "obj" inside a string before its key.
  const std::string pdf =
      "%PDF-1.7\n"
      "3 0 obj\n<</FT/Sig/T(Signature1)/V<</Type/Sig/SubFilter/adbe.pkcs7.detached/ByteRange[0 10 20 5]"
      "/Contents<3003020100>/M(D:20230228110756+08'00')>>>>\nendobj\n"
      "4 1 obj\n<</Type /Sig /Reason (a /ByteRange \\) \\(in text) /Name (\\376\\377\\000A)"
      " /Contents (0\\003\\002\\001\\000) /ByteRange [ 0 1 2 3 ] >>\nendobj\n"
      "5 0 obj\n<</Length 30>>stream\n/ByteRange [0 1 2 3] /Contents <00>\nendstream\nendobj\n"
      "6 0 obj\n<</Type/Sig/Location(7 0 obj)/ByteRange[0 0 0 0]/Contents<00>>>\nendobj\n";
  std::vector<verify::PdfSignatureDict> d = verify::FindPdfSignatureDicts(pdf, 10);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].objectNumber, 3);
  EXPECT_EQ(d[0].subFilter, "adbe.pkcs7.detached");
  EXPECT_EQ(d[0].byteRange, (std::vector<long long>{0, 10, 20, 5}));
  EXPECT_EQ(d[0].contents, std::string("\x30\x03\x02\x01\x00", 5));
  EXPECT_EQ(pdf.substr(d[0].contentsBegin, d[0].contentsEnd - d[0].contentsBegin), "<3003020100>");
  EXPECT_EQ(d[0].m, "D:20230228110756+08'00'");
  EXPECT_EQ(d[1].objectNumber, 4);
  EXPECT_EQ(d[1].generation, 1);
  EXPECT_EQ(d[1].reason, "a /ByteRange ) (in text");
  EXPECT_EQ(d[1].name, std::string("\xFE\xFF\x00"
                                   "A",
                                   4));
  EXPECT_EQ(d[1].contents, std::string("0\x03\x02\x01\x00", 5));
  EXPECT_EQ(d[1].byteRange, (std::vector<long long>{0, 1, 2, 3}));
  EXPECT_EQ(d[2].objectNumber, 6);

  bool more = false;
  EXPECT_EQ(verify::FindPdfSignatureDicts(pdf, 2, &more).size(), 2u);
  EXPECT_TRUE(more);
}

TEST(PdfSignatureDicts, MalformedDictionariesAreErrorsNeverCrashes) {
  const std::string head = "%PDF-1.7\n1 0 obj\n<</Type/Sig";
  struct Case {
    std::string dict;
    Verdict verdict;
  } cases[] = {
      {"/ByteRange[0 10 20]/Contents<00>>>", Verdict::kError},            // odd count
      {"/ByteRange[0 -1 20 5]/Contents<00>>>", Verdict::kError},          // negative
      {"/ByteRange[20 5 0 10]/Contents<00>>>", Verdict::kError},          // out of order
      {"/ByteRange[0 10 20 5]>>", Verdict::kError},                       // no value
      {"/ByteRange/Foo/Contents<00>>>", Verdict::kError},                 // not an array
      {"/ByteRange[0 99999999999 0 1]/Contents<00>>>", Verdict::kError},  // overlapping, past the end
      {"/ByteRange[0 1 2 3000000]/Contents<00>>>", Verdict::kChanged},    // past the end of the file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dict);
    const std::string pdf = head + c.dict + "\nendobj\n%%EOF\n";
    verify::DocumentReport r = verify::VerifyPdf(pdf);
    ASSERT_EQ(r.signatures.size(), 1u);
    EXPECT_EQ(r.signatures[0].verdict, c.verdict) << Describe(r);
  }
  // A file of object starts each opening a string that never ends, every one with a key in it:
  // each object is read once, and the reads stop at their bound.
  std::string many = "%PDF-1.7\n";
  for (int i = 0; i < 5000; ++i) many += "1 0 obj (/ByteRange ";
  EXPECT_TRUE(verify::VerifyPdf(many).signatures.empty());
  // Unterminated and deeply nested objects read as nothing.
  for (std::string pdf : {head + "/ByteRange[0 1 2 3]/Contents<00", head + "/ByteRange[" + std::string(5000, '[')}) {
    EXPECT_TRUE(verify::VerifyPdf(pdf).signatures.empty());
  }
}

TEST(PdfSignatureDicts, DatesReadAsPdfWritesThem) {
  struct Case {
    const char* text;
    const char* utc;  // "" when it is no date
  } cases[] = {
      {"D:20230228110756+08'00'", "2023-02-28T03:07:56Z"},
      {"D:20230228110756+08'00", "2023-02-28T03:07:56Z"},
      {"D:20230228110756Z", "2023-02-28T11:07:56Z"},
      {"D:20230228110756-05'30'", "2023-02-28T16:37:56Z"},
      {"D:20230228110756", "2023-02-28T11:07:56Z"},
      {"D:2023", "2023-01-01T00:00:00Z"},
      {"20230228", "2023-02-28T00:00:00Z"},
      {"D:202302281107561", ""},
      {"D:20231328110756", ""},
      {"yesterday", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<std::time_t> t = verify::ParsePdfDate(c.text);
    EXPECT_EQ(t ? verify::FormatTime(*t) : std::string(), c.utc);
  }
}

// ---- Chains and the reference check ------------------------------------------------------

// The DER certificates of a CMS signature value, by OpenSSL.
std::vector<std::string> CmsCertificates(const std::string& der) {
  std::vector<std::string> out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
  STACK_OF(X509)* certs = cms ? CMS_get1_certs(cms) : nullptr;
  for (int i = 0; certs && i < sk_X509_num(certs); ++i) {
    unsigned char* d = nullptr;
    int n = i2d_X509(sk_X509_value(certs, i), &d);
    if (n > 0) out.emplace_back(reinterpret_cast<char*>(d), n);
    OPENSSL_free(d);
  }
  sk_X509_pop_free(certs, X509_free);
  CMS_ContentInfo_free(cms);
  return out;
}

std::string SignatureValue(const verify::PdfSignatureDict& d) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(d.contents.data());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(d.contents.size()));
  std::string out = d.contents.substr(
      0, cms ? static_cast<std::size_t>(p - reinterpret_cast<const unsigned char*>(d.contents.data())) : 0);
  CMS_ContentInfo_free(cms);
  return out;
}

std::string SignedBytes(const std::string& pdf, const verify::PdfSignatureDict& d) {
  std::string out;
  for (std::size_t i = 0; i + 1 < d.byteRange.size(); i += 2)
    if (static_cast<std::size_t>(d.byteRange[i]) < pdf.size()) out += pdf.substr(d.byteRange[i], d.byteRange[i + 1]);
  return out;
}

TEST(PdfSignatureChain, RootsGivenCheckTheChain) {
  // The reprinted sample's signature holds its root (self-signed ClickPKI.Net ROOT).
  const std::string pdf = Pdf("standard-1p-reprinted.pdf");
  std::vector<std::string> certs = CmsCertificates(SignatureValue(OnlyDict(pdf)));
  ASSERT_GE(certs.size(), 2u);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("pdfsig-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, const std::string& der) {
    std::ofstream(dir / name, std::ios::binary) << der;
    return (dir / name).string();
  };
  std::string root;
  for (const std::string& c : certs) {
    auto cert = verify::Certificate::Parse(c, nullptr);
    ASSERT_TRUE(cert);
    if (cert->Subject() == cert->Issuer()) root = c;
  }
  ASSERT_FALSE(root.empty());
  std::string error;
  auto good = verify::TrustStore::FromFile(write("root.der", root), &error);
  ASSERT_TRUE(good) << error;
  verify::Options o;
  o.roots = &*good;
  verify::DocumentReport r = verify::VerifyPdf(pdf, o);
  ASSERT_EQ(r.signatures.size(), 1u);
  EXPECT_EQ(r.signatures[0].verdict, Verdict::kValid) << Describe(r);
  EXPECT_EQ(r.signatures[0].chain, "chain valid");

  // Another issuer's certificate as the only root: the chain fails.
  const std::vector<std::string> other = CmsCertificates(SignatureValue(OnlyDict(Pdf("standard-1p.pdf"))));
  ASSERT_FALSE(other.empty());
  auto wrong = verify::TrustStore::FromFile(write("other.der", other[0]), &error);
  ASSERT_TRUE(wrong) << error;
  o.roots = &*wrong;
  r = verify::VerifyPdf(pdf, o);
  ASSERT_EQ(r.signatures.size(), 1u);
  EXPECT_EQ(r.signatures[0].verdict, Verdict::kInvalid) << Describe(r);
  EXPECT_EQ(r.signatures[0].chain.rfind("chain invalid: ", 0), 0u) << r.signatures[0].chain;
  std::filesystem::remove_all(dir);
}

// OpenSSL's own detached CMS verification (CMS_verify, signer certificates not chained) of the
// bytes each signature names: it agrees with the verdict on the original and on a copy with
// one signed byte changed.
TEST(PdfSignatureOracle, OpensslCmsVerifyAgreesOnTheSameBytes) {
  auto opensslVerifies = [](const std::string& der, const std::string& content) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size()));
    BIO* in = BIO_new_mem_buf(content.data(), static_cast<int>(content.size()));
    const bool ok =
        cms && in &&
        CMS_verify(cms, nullptr, nullptr, in, nullptr, CMS_BINARY | CMS_DETACHED | CMS_NO_SIGNER_CERT_VERIFY) == 1;
    BIO_free(in);
    CMS_ContentInfo_free(cms);
    return ok;
  };
  for (const SignedSample& s : kSigned) {
    if (std::string(s.format) != "adbe.pkcs7.detached") continue;
    SCOPED_TRACE(s.file);
    std::string pdf = Pdf(s.file);
    const verify::PdfSignatureDict d = OnlyDict(pdf);
    const std::string der = SignatureValue(d);
    ASSERT_FALSE(der.empty());
    EXPECT_TRUE(opensslVerifies(der, SignedBytes(pdf, d)));
    EXPECT_EQ(verify::VerifyPdf(pdf).verdict, Verdict::kValid);
    pdf[d.contentsBegin / 2] ^= 0x04;
    EXPECT_FALSE(opensslVerifies(der, SignedBytes(pdf, d)));
    EXPECT_EQ(verify::VerifyPdf(pdf).verdict, Verdict::kChanged);
  }
}

// ---- Files signed here: the formats and signers no sample holds ---------------------------

struct Signer {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~Signer() {
    EVP_PKEY_free(key);
    X509_free(cert);
  }
};

// A self-signed signer "CN=billtally test" with an RSA key, valid from notBefore to notAfter
// (seconds from now).
std::unique_ptr<Signer> MakeSigner(long notBefore, long notAfter) {
  auto s = std::make_unique<Signer>();
  s->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
  s->cert = X509_new();
  if (!s->key || !s->cert) return nullptr;
  X509_set_version(s->cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(s->cert), 4242);
  X509_gmtime_adj(X509_getm_notBefore(s->cert), notBefore);
  X509_gmtime_adj(X509_getm_notAfter(s->cert), notAfter);
  X509_set_pubkey(s->cert, s->key);
  X509_NAME* name = X509_get_subject_name(s->cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("billtally test"), -1,
                             -1, 0);
  X509_set_issuer_name(s->cert, name);
  if (X509_sign(s->cert, s->key, EVP_sha256()) <= 0) return nullptr;
  return s;
}

std::string NowAsPdfDate() {
  const std::time_t now = std::time(nullptr);
  struct tm tm {};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "D:%Y%m%d%H%M%SZ", &tm);
  return buf;
}

// A small PDF with one signature dictionary of subFilter, its /M now, its value a detached CMS
// over the byte ranges made by OpenSSL with md (and no signed attributes when noAttributes).
// With `before`, the signature is an update appended to that file (a second signature).
std::string SignedPdf(const Signer& s, const std::string& subFilter, const EVP_MD* md, bool noAttributes,
                      const std::string& before = "") {
  const std::size_t reserved = 8192;  // bytes of the value, written as twice as many hex digits
  std::string pdf = (before.empty() ? std::string("%PDF-1.7\n1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n2 0 obj\n"
                                                  "<</Type/Pages/Count 0/Kids[]>>\nendobj\n3 0 obj\n")
                                    : before + "4 0 obj\n") +
                    "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/" + subFilter + "/M(" + NowAsPdfDate() +
                    ")/ByteRange [0 0000000000 0000000000 0000000000]/Contents <";
  const std::size_t contentsBegin = pdf.size() - 1;
  pdf += std::string(reserved * 2, '0') + ">";
  const std::size_t contentsEnd = pdf.size();
  pdf += ">>\nendobj\ntrailer\n<</Root 1 0 R/Size 4>>\n%%EOF\n";
  char range[64];
  std::snprintf(range, sizeof range, "[0 %010zu %010zu %010zu]", contentsBegin, contentsEnd, pdf.size() - contentsEnd);
  pdf.replace(pdf.rfind("[0 0000000000"), std::strlen(range), range);
  const std::string data = pdf.substr(0, contentsBegin) + pdf.substr(contentsEnd);

  const int flags = CMS_BINARY | CMS_DETACHED | (noAttributes ? CMS_NOATTR : 0);
  CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags | CMS_PARTIAL);
  BIO* in = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
  std::string der;
  if (cms && CMS_add1_signer(cms, s.cert, s.key, md, flags) && CMS_final(cms, in, nullptr, flags) == 1) {
    unsigned char* out = nullptr;
    const int n = i2d_CMS_ContentInfo(cms, &out);
    if (n > 0) der.assign(reinterpret_cast<char*>(out), n);
    OPENSSL_free(out);
  }
  BIO_free(in);
  CMS_ContentInfo_free(cms);
  if (der.empty() || der.size() > reserved) return {};
  static const char* kHex = "0123456789abcdef";
  for (std::size_t i = 0; i < der.size(); ++i) {
    pdf[contentsBegin + 1 + 2 * i] = kHex[static_cast<unsigned char>(der[i]) >> 4];
    pdf[contentsBegin + 2 + 2 * i] = kHex[static_cast<unsigned char>(der[i]) & 15];
  }
  return pdf;
}

TEST(PdfSignatureMade, FormatsAndSignersNoSampleHolds) {
  const long day = 86400;
  // (OpenSSL 3.0's CMS does not sign with SM2 keys: SM2 PKCS#7 values are the OFD verifier's
  // and its tests'.)
  auto rsa = MakeSigner(-day, 365 * day);
  ASSERT_TRUE(rsa);
  struct Case {
    const char* what;
    const Signer* signer;
    const char* subFilter;
    const EVP_MD* md;
    bool noAttributes;
    const char* format;
  } cases[] = {
      {"CAdES, SHA-256 with RSA", rsa.get(), "ETSI.CAdES.detached", EVP_sha256(), false, "CAdES"},
      {"PKCS#7, SHA-1 with RSA", rsa.get(), "adbe.pkcs7.detached", EVP_sha1(), false, "adbe.pkcs7.detached"},
      {"PKCS#7, SHA-256 with RSA, no signed attributes", rsa.get(), "adbe.pkcs7.detached", EVP_sha256(), true,
       "adbe.pkcs7.detached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string pdf = SignedPdf(*c.signer, c.subFilter, c.md, c.noAttributes);
    ASSERT_FALSE(pdf.empty());
    verify::DocumentReport r = verify::VerifyPdf(pdf);
    ASSERT_EQ(r.signatures.size(), 1u);
    const verify::SignatureReport& s = r.signatures[0];
    EXPECT_EQ(s.verdict, Verdict::kValid) << Describe(r);
    EXPECT_EQ(s.format, c.format);
    EXPECT_EQ(s.signerName, "billtally test");
    EXPECT_EQ(s.signerSerial, "1092");
    ASSERT_TRUE(s.signingTime);
    // One byte of the catalog changed: without signed attributes a changed byte and a wrong
    // signature cannot be told apart.
    pdf[20] ^= 0x01;
    r = verify::VerifyPdf(pdf);
    ASSERT_EQ(r.signatures.size(), 1u);
    EXPECT_EQ(r.signatures[0].verdict, c.noAttributes ? Verdict::kInvalid : Verdict::kChanged) << Describe(r);
  }
}

TEST(PdfSignatureMade, ASecondSignatureCoversWhatWasAppendedAfterTheFirst) {
  const long day = 86400;
  auto rsa = MakeSigner(-day, 365 * day);
  ASSERT_TRUE(rsa);
  const std::string once = SignedPdf(*rsa, "adbe.pkcs7.detached", EVP_sha256(), false);
  const std::string twice = SignedPdf(*rsa, "ETSI.CAdES.detached", EVP_sha256(), false, once);
  ASSERT_FALSE(once.empty());
  ASSERT_FALSE(twice.empty());
  verify::DocumentReport r = verify::VerifyPdf(twice);
  ASSERT_EQ(r.signatures.size(), 2u) << Describe(r);
  // The first signature's file had more written after it: changed, naming the bytes and the
  // signature over them; the second is valid.
  EXPECT_EQ(r.signatures[0].verdict, Verdict::kChanged) << Describe(r);
  ASSERT_EQ(r.signatures[0].changes.size(), 1u);
  EXPECT_EQ(r.signatures[0].changes[0].kind, PartChange::Kind::kAdded);
  EXPECT_EQ(r.signatures[0].changes[0].part, "bytes " + std::to_string(once.size()) + "-" +
                                                 std::to_string(twice.size()) +
                                                 " appended after signing (signed by the later signature 4 0)");
  EXPECT_EQ(r.signatures[1].verdict, Verdict::kValid) << Describe(r);
  EXPECT_EQ(r.signatures[1].format, "CAdES");
  EXPECT_EQ(r.verdict, Verdict::kChanged);

  // With the second revision changed, no signature vouches for it.
  std::string broken = twice;
  broken[broken.find("Adobe.PPKLite", once.size())] = 'a';
  r = verify::VerifyPdf(broken);
  ASSERT_EQ(r.signatures.size(), 2u) << Describe(r);
  ASSERT_EQ(r.signatures[0].changes.size(), 1u);
  EXPECT_EQ(r.signatures[0].changes[0].part.find("signed by"), std::string::npos);
  EXPECT_EQ(r.signatures[1].verdict, Verdict::kChanged);
}

TEST(PdfSignatureMade, ACertificateNotValidAtTheSigningTimeIsExpired) {
  const long day = 86400;
  // Valid only from tomorrow: the signing time (now, as the signed attribute says) is before.
  auto early = MakeSigner(day, 365 * day);
  ASSERT_TRUE(early);
  verify::DocumentReport r = verify::VerifyPdf(SignedPdf(*early, "adbe.pkcs7.detached", EVP_sha256(), false));
  ASSERT_EQ(r.signatures.size(), 1u);
  EXPECT_EQ(r.signatures[0].verdict, Verdict::kExpired) << Describe(r);
  EXPECT_NE(r.signatures[0].message.find("not valid at the signing time"), std::string::npos);
}

}  // namespace
