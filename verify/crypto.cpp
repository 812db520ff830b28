/*
 * Wraps OpenSSL for SM3 digests, X.509 certificates, SM2 signature checks and chain checks against
 * a set of roots, and adds parsers for times and Base64. Certificate and TrustStore each own one
 * OpenSSL handle, which moves with the object and is freed by its destructor. VerifySm2 checks a
 * signature with a certificate's key, while TrustStore::Check separately decides whether that
 * certificate leads to a root, so a valid signature alone says nothing about the chain. The time
 * parsers end in FromFields, which yields UTC seconds.
 */
#include "verify/crypto.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

namespace verify {

namespace {

X509* X(void* p) { return static_cast<X509*>(p); }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string NameLine(const X509_NAME* name) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return {};
  // RFC 2253 order with UTF-8 kept as it is (the names are Chinese).
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The data still belongs to the BIO, so it is copied before BIO_free.
  std::string out(data ? data : "", n > 0 ? static_cast<std::size_t>(n) : 0);
  BIO_free(bio);
  return out;
}

// Returns 0 for a missing or unreadable time, which callers cannot tell from 1970-01-01. The
// fields are taken as UTC.
std::time_t TimeOf(const ASN1_TIME* t) {
  struct tm tm {};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  return timegm(&tm);
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last. For
  // 1970-01-01 this gives y = 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
  // 719468 is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::time_t> FromFields(int year, int mon, int day, int hour, int min, int sec, int offsetMinutes) {
  if (year < 1900 || year > 9999 || mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60)
    return std::nullopt;
  std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(mon), static_cast<unsigned>(day));
  // The offset is subtracted to reach UTC: 08:00 at +08:00 (480 minutes) becomes 00:00. A second
  // of 60 is let through and lands on the first second of the next minute.
  std::int64_t t = days * 86400 + hour * 3600 + min * 60 + sec - offsetMinutes * 60;
  return static_cast<std::time_t>(t);
}

// Does no checking of its own: the caller must have made sure that s holds n digits from at
// onwards.
int Num(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10 + (s[at + i] - '0');
  return v;
}

// The zone after the seconds: "", "Z", "+hhmm", "+hh:mm", "-hhmm". False when it is not one.
bool ZoneOf(std::string_view rest, int& offsetMinutes) {
  offsetMinutes = 0;
  if (rest.empty() || rest == "Z" || rest == "z") return true;
  if (rest[0] != '+' && rest[0] != '-') return false;
  std::string digits;
  for (char c : rest.substr(1)) {
    if (c == ':') continue;
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    digits += c;
  }
  // Two digits, hours alone, are accepted as well. "-05:30" gives the digits 0530 and an offset of
  // -330.
  if (digits.size() != 4 && digits.size() != 2) return false;
  int h = Num(digits, 0, 2), m = digits.size() == 4 ? Num(digits, 2, 2) : 0;
  if (h > 14 || m > 59) return false;
  offsetMinutes = (rest[0] == '-' ? -1 : 1) * (h * 60 + m);
  return true;
}

}  // namespace

// Returns the 32 raw digest bytes, not hex, or an empty string when the digest fails.
std::string Sm3(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), md, &n, EVP_sm3(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<char*>(md), n);
}

bool IsSm3(std::string_view oidOrName) {
  std::string s = Lower(oidOrName);
  return s == kOidSm3 || s == "sm3";
}

bool IsSm2WithSm3(std::string_view oid) { return oid == kOidSm2WithSm3 || oid == kOidSm2Sign; }

Certificate::~Certificate() { X509_free(X(x509_)); }
// The source is left with a null handle, so only one object frees the certificate; X509_free
// accepts null.
Certificate::Certificate(Certificate&& o) noexcept : x509_(o.x509_), der_(std::move(o.der_)) { o.x509_ = nullptr; }
Certificate& Certificate::operator=(Certificate&& o) noexcept {
  if (this != &o) {
    // The handle held so far is released first, which is why self-assignment has to be ruled out
    // above.
    X509_free(X(x509_));
    x509_ = o.x509_;
    der_ = std::move(o.der_);
    o.x509_ = nullptr;
  }
  return *this;
}

std::optional<Certificate> Certificate::Parse(std::string_view der, std::string* error) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* end = p + der.size();
  if (der.empty() || der.size() > (1u << 20)) {
    if (error) *error = "the certificate is empty or too large";
    return std::nullopt;
  }
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  // d2i_X509 moves p past what it has read, so p != end refuses input with extra bytes after the
  // certificate.
  if (!x || p != end) {
    X509_free(x);
    if (error) *error = "the certificate is not DER X.509";
    return std::nullopt;
  }
  Certificate c;
  c.x509_ = x;
  c.der_ = std::string(der);
  return c;
}

std::string Certificate::Subject() const { return NameLine(X509_get_subject_name(X(x509_))); }
std::string Certificate::Issuer() const { return NameLine(X509_get_issuer_name(X(x509_))); }

// The serial is borrowed from the certificate, but the BIGNUM and the hex text are new allocations
// and are freed here. A serial of 10 reads "0A".
std::string Certificate::SerialHex() const {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(X(x509_));
  BIGNUM* bn = serial ? ASN1_INTEGER_to_BN(serial, nullptr) : nullptr;
  if (!bn) return {};
  char* hex = BN_bn2hex(bn);
  std::string out(hex ? hex : "");
  OPENSSL_free(hex);
  BN_free(bn);
  return out;
}

std::string Certificate::CommonName() const {
  X509_NAME* name = X509_get_subject_name(X(x509_));
  // Searching from -1 finds the first common name in the subject; further ones are ignored.
  int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (at < 0) return {};
  ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
  unsigned char* utf8 = nullptr;
  // Converts from whichever ASN.1 string type the certificate uses, into a buffer that must be
  // freed with OPENSSL_free.
  int n = ASN1_STRING_to_UTF8(&utf8, s);
  if (n < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

std::time_t Certificate::NotBefore() const { return TimeOf(X509_get0_notBefore(X(x509_))); }
std::time_t Certificate::NotAfter() const { return TimeOf(X509_get0_notAfter(X(x509_))); }

bool Certificate::HasSm2Key() const {
  EVP_PKEY* key = X509_get0_pubkey(X(x509_));
  if (!key) return false;
  // The key may be reported as type SM2 or as a generic EC key on the SM2 curve, so the group name
  // is checked in the second case.
  if (EVP_PKEY_is_a(key, "SM2")) return true;
  char group[64] = {0};
  std::size_t len = 0;
  return EVP_PKEY_is_a(key, "EC") && EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &len) == 1 &&
         Lower(group) == "sm2";
}

// The data is passed unhashed, since the digest also covers the signer ID and the public key.
// kInvalid means that the check ran and did not succeed; kError means that it could not be carried
// out.
SignatureCheck VerifySm2(const Certificate& cert, std::string_view data, std::string_view signature, std::string* error,
                         std::string_view id) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return SignatureCheck::kError;
  };
  if (!cert.HasSm2Key()) return fail("the certificate's key is not an SM2 key");
  EVP_PKEY* key = X509_get0_pubkey(X(cert.Handle()));
  // The signature as DER: the 64 bytes r || s some signers write are re-encoded.
  std::string der;
  if (signature.size() == 64) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()), 32, nullptr);
    BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()) + 32, 32, nullptr);
    // ECDSA_SIG_set0 takes over r and s only when it succeeds. On failure they are freed one by
    // one; afterwards freeing sig covers them.
    if (!sig || !r || !s || ECDSA_SIG_set0(sig, r, s) != 1) {
      BN_free(r);
      BN_free(s);
      ECDSA_SIG_free(sig);
      return fail("the signature value cannot be decoded");
    }
    unsigned char* out = nullptr;
    int n = i2d_ECDSA_SIG(sig, &out);
    ECDSA_SIG_free(sig);
    if (n <= 0) return fail("the signature value cannot be decoded");
    der.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    OPENSSL_free(out);
  } else {
    der = std::string(signature);
  }
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  SignatureCheck result = SignatureCheck::kError;
  // The ID has to be in place before the verification starts, because it goes into the hash ahead
  // of the data.
  if (mctx && pctx && EVP_PKEY_CTX_set1_id(pctx, id.data(), static_cast<int>(id.size())) > 0) {
    EVP_MD_CTX_set_pkey_ctx(mctx, pctx);
    if (EVP_DigestVerifyInit(mctx, nullptr, EVP_sm3(), nullptr, key) == 1) {
      int rc = EVP_DigestVerify(mctx, reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                                reinterpret_cast<const unsigned char*>(data.data()), data.size());
      // A negative rc, such as for a signature that is not well-formed DER, is reported as
      // kInvalid just like a mismatch.
      result = rc == 1 ? SignatureCheck::kValid : SignatureCheck::kInvalid;
    } else if (error) {
      *error = "the SM2 verification cannot start";
    }
  } else if (error) {
    *error = "the SM2 verification cannot start";
  }
  // A key context attached with EVP_MD_CTX_set_pkey_ctx stays the caller's, so both contexts are
  // freed.
  EVP_MD_CTX_free(mctx);
  EVP_PKEY_CTX_free(pctx);
  return result;
}

TrustStore::~TrustStore() { X509_STORE_free(static_cast<X509_STORE*>(store_)); }
TrustStore::TrustStore(TrustStore&& o) noexcept : store_(o.store_), count_(o.count_) { o.store_ = nullptr; }

std::optional<TrustStore> TrustStore::FromFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read the roots file: " + path;
    return std::nullopt;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TrustStore t;
  X509_STORE* store = X509_STORE_new();
  // Handing the store to t at once means that the early return below releases it too.
  t.store_ = store;
  // The BIO reads straight from bytes without copying, so bytes must outlive it.
  BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  // Reading stops at the first block that yields no certificate, be it the end of the file or a
  // damaged entry. The store takes its own reference, so x is freed whether or not it was added.
  while (X509* x = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr) {
    if (X509_STORE_add_cert(store, x) == 1) ++t.count_;
    X509_free(x);
  }
  BIO_free(bio);
  if (t.count_ == 0) {  // a single DER certificate
    if (std::optional<Certificate> c = Certificate::Parse(bytes, nullptr))
      if (X509_STORE_add_cert(store, X(c->Handle())) == 1) ++t.count_;
  }
  if (t.count_ == 0) {
    if (error) *error = "no certificate in the roots file: " + path;
    return std::nullopt;
  }
  return t;
}

// Succeeds only if a chain from leaf through the given intermediates to the store verifies at the
// time `at`. The intermediates merely help to build the chain and are not trusted for being passed
// in.
bool TrustStore::Check(const Certificate& leaf, const std::vector<const Certificate*>& intermediates, std::time_t at,
                       std::string* error) const {
  // SM2 certificate signatures are checked with the default signer ID, which OpenSSL takes
  // from each certificate: the chain is built from copies that carry it. Only those signed
  // with SM2 carry it, since OpenSSL would hand the ID to an RSA or ECDSA check too, which
  // then fails.
  auto withId = [](const Certificate& c) {
    X509* x = X509_dup(X(c.Handle()));
    // Other certificates are returned as plain copies, and a failed copy as null, which is tested
    // before use.
    if (!x || X509_get_signature_nid(x) != NID_SM2_with_SM3) return x;
    ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
    if (id && ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>(kDefaultSm2Id.data()),
                                    static_cast<int>(kDefaultSm2Id.size())) == 1)
      X509_set0_distinguishing_id(x, id);
    else
      ASN1_OCTET_STRING_free(id);
    return x;
  };
  X509* leafCopy = withId(leaf);
  STACK_OF(X509)* chain = sk_X509_new_null();
  for (const Certificate* c : intermediates)
    if (X509* x = withId(*c)) sk_X509_push(chain, x);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  bool ok = false;
  if (leafCopy && chain && ctx && X509_STORE_CTX_init(ctx, static_cast<X509_STORE*>(store_), leafCopy, chain) == 1) {
    // Validity periods are judged at the caller's time instead of the current clock. This must
    // follow the init call, which resets the context.
    X509_STORE_CTX_set_time(ctx, 0, at);
    ok = X509_verify_cert(ctx) == 1;
    if (!ok && error) *error = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
  } else if (error) {
    *error = "the chain cannot be checked";
  }
  // The context only borrows the leaf copy and the chain, so it goes first; sk_X509_pop_free then
  // frees the stack with its copies.
  X509_STORE_CTX_free(ctx);
  sk_X509_pop_free(chain, X509_free);
  X509_free(leafCopy);
  return ok;
}

std::optional<std::time_t> ParseAsn1Time(std::string_view s, bool generalized) {
  const std::size_t yearDigits = generalized ? 4 : 2;
  // Seconds are required: 12 digits for the two-digit year form, 14 for the generalized one.
  const std::size_t need = yearDigits + 10;
  if (s.size() < need) return std::nullopt;
  for (std::size_t i = 0; i < need; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
  int year = Num(s, 0, yearDigits);
  // Two-digit years 00 to 49 fall in 2000 to 2049, and 50 to 99 in 1950 to 1999.
  if (!generalized) year += year < 50 ? 2000 : 1900;
  std::size_t at = yearDigits;
  int mon = Num(s, at, 2), day = Num(s, at + 2, 2), hour = Num(s, at + 4, 2), min = Num(s, at + 6, 2),
      sec = Num(s, at + 8, 2);
  std::string_view rest = s.substr(need);
  // The fraction is dropped without rounding, but a point with no digit after it is refused.
  if (!rest.empty() && rest[0] == '.') {  // fraction of a second
    std::size_t k = 1;
    while (k < rest.size() && std::isdigit(static_cast<unsigned char>(rest[k]))) ++k;
    if (k == 1) return std::nullopt;
    rest.remove_prefix(k);
  }
  int offset = 0;
  if (!ZoneOf(rest, offset)) return std::nullopt;
  return FromFields(year, mon, day, hour, min, sec, offset);
}

std::optional<std::time_t> ParseLooseTime(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  // "2026-05-13 23:25:43", "2020-06-20T17:18:49Z": the separators dropped, then read as a
  // GeneralizedTime.
  std::string compact;
  std::size_t i = 0;
  // Stops after 14 digits so that the zone keeps its sign: "2026-05-13 23:25:43+08:00" leaves
  // "+08:00" to be appended below, and the result is 15:25:43 UTC.
  for (; i < text.size() && compact.size() < 14; ++i) {
    char c = text[i];
    if (std::isdigit(static_cast<unsigned char>(c)))
      compact += c;
    else if (c != '-' && c != ':' && c != ' ' && c != 'T' && c != '/')
      return std::nullopt;
  }
  // A date alone becomes midnight. A time without seconds gives 12 digits and is refused by
  // ParseAsn1Time.
  if (compact.size() == 8) compact += "000000";  // a date alone
  compact += std::string(text.substr(i));
  return ParseAsn1Time(compact, true);
}

// Writes UTC, so 0 gives 1970-01-01T00:00:00Z.
std::string FormatTime(std::time_t t) {
  struct tm tm {};
  if (!gmtime_r(&t, &tm)) return {};
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Takes the standard and the URL-safe alphabet, even mixed, and skips blanks and line breaks.
// Empty text decodes to an empty string, not to a failure.
std::optional<std::string> DecodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string out;
  unsigned acc = 0;
  int bits = 0, pad = 0, chars = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    if (pad) return std::nullopt;  // data after padding
    int v = value(c);
    if (v < 0) return std::nullopt;
    ++chars;
    // Bits already written out stay in acc and are shifted off the top; only the lowest `bits`
    // bits are still pending. For "TWE=" the values 19, 22 and 4 give the bytes 77 and 97, and the
    // last two bits are discarded.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Padding may be left out, but if present it must complete a group of four: "TWE" and "TWE="
  // pass, "TWE==" does not. A single leftover character holds just 6 bits, too few for a byte.
  if (pad > 2 || chars % 4 == 1 || (pad && (chars + pad) % 4 != 0)) return std::nullopt;
  return out;
}

}  // namespace verify
