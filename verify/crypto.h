// The cryptography the verifier needs, over OpenSSL 3: SM3 digests, X.509 certificates (names,
// serial, validity), SM2-with-SM3 signature checks with a signer ID, and certificate chains
// against roots the caller gives. Nothing here reads a document.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verify {

// The default signer ID of SM2 signatures (GB/T 35276): used when a signature names none.
inline constexpr std::string_view kDefaultSm2Id = "1234567812345678";

// OIDs of the algorithms the verifier knows.
inline constexpr std::string_view kOidSm3 = "1.2.156.10197.1.401";
inline constexpr std::string_view kOidSm2WithSm3 = "1.2.156.10197.1.501";
inline constexpr std::string_view kOidSm2Sign = "1.2.156.10197.1.301.1";

// SM3 digest (32 bytes) of `data`.
std::string Sm3(std::string_view data);

// Whether `oid` (dotted, as read from DER) or a name written in a part ("sm3", "SM3") names SM3.
bool IsSm3(std::string_view oidOrName);
// Whether the OID names an SM2 signature with SM3 (the combined OID, or SM2 signing with SM3
// named as the digest elsewhere).
bool IsSm2WithSm3(std::string_view oid);

// A parsed X.509 certificate.
class Certificate {
 public:
  ~Certificate();
  Certificate(Certificate&&) noexcept;
  Certificate& operator=(Certificate&&) noexcept;
  // Parses DER; nullopt (with the reason) when it is not one certificate filling the bytes.
  static std::optional<Certificate> Parse(std::string_view der, std::string* error);

  std::string Subject() const;  // one line, RFC 2253 order, UTF-8 ("CN=...,O=...,C=CN")
  std::string Issuer() const;
  std::string SerialHex() const;  // upper-case hex, no separators
  // The subject's common name ("" when it has none).
  std::string CommonName() const;
  std::time_t NotBefore() const;
  std::time_t NotAfter() const;
  // Whether the key is an SM2 key (an EC key on the SM2 curve).
  bool HasSm2Key() const;
  const std::string& Der() const { return der_; }
  void* Handle() const { return x509_; }  // the X509* for this file's functions

 private:
  Certificate() = default;
  void* x509_ = nullptr;
  std::string der_;
};

enum class SignatureCheck { kValid, kInvalid, kError };

// Checks an SM2-with-SM3 signature over `data` with the certificate's key and signer `id`.
// `signature` is the DER SEQUENCE { r, s } or the 64 bytes r || s. kError (with the reason)
// when the key is not SM2 or the signature cannot be decoded.
SignatureCheck VerifySm2(const Certificate& cert, std::string_view data, std::string_view signature, std::string* error,
                         std::string_view id = kDefaultSm2Id);

// Roots to check certificate chains against.
class TrustStore {
 public:
  ~TrustStore();
  TrustStore(TrustStore&&) noexcept;
  // Reads every certificate of a PEM or DER file; nullopt (with the reason) when none reads.
  static std::optional<TrustStore> FromFile(const std::string& path, std::string* error);
  // Whether `leaf` chains to one of the roots, with `intermediates` as untrusted help, at time
  // `at`. On failure the reason is in *error.
  bool Check(const Certificate& leaf, const std::vector<const Certificate*>& intermediates, std::time_t at,
             std::string* error) const;
  std::size_t size() const { return count_; }

 private:
  TrustStore() = default;
  void* store_ = nullptr;
  std::size_t count_ = 0;
};

// Times of DER values: GeneralizedTime ("20200723130907Z", "20200723130907.763Z",
// "20220629060641") and UTCTime ("220317072054Z"). A time without a zone is read as UTC.
std::optional<std::time_t> ParseAsn1Time(std::string_view text, bool generalized);
// A time written in a part: the forms above, and "2026-05-13 23:25:43", "2020-06-20T17:18:49Z".
std::optional<std::time_t> ParseLooseTime(std::string_view text);
// "2020-07-23T13:09:07Z".
std::string FormatTime(std::time_t t);

// Base64 (RFC 4648, whitespace ignored); nullopt on any other character or bad padding.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace verify
