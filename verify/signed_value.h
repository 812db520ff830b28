// The parsed form of one signature's SignedValue, in any of the layouts real OFD files hold:
//
//   - an electronic seal signature, SES_Signature, version 4 (GB/T 38540):
//       SES_Signature { TBS_Sign, cert OCTET STRING, signatureAlgID OID, signature BIT STRING,
//                       timeStamp [0] OPTIONAL }
//       TBS_Sign { version INTEGER, eseal SESeal, timeInfo GeneralizedTime,
//                  dataHash BIT STRING, propertyInfo IA5String, extDatas [0] OPTIONAL }
//       SESeal { esealInfo SES_SealInfo, cert OCTET STRING, signAlgID OID, signedValue BIT STRING }
//   - the same, version 1 to 3 (GM/T 0031):
//       SES_Signature { TBS_Sign, signature BIT STRING }
//       TBS_Sign { version INTEGER, eseal SESeal, timeInfo BIT STRING, dataHash BIT STRING,
//                  propertyInfo IA5String, cert OCTET STRING, signatureAlgorithm OID, ... }
//       SESeal { esealInfo SES_SealInfo, signInfo { cert, signatureAlgorithm, signData } }
//   - a plain signature (Type="Sign"): a PKCS#7 / GM/T 0010 SignedData over the detached
//     Signature.xml, with or without signed attributes.
//
// SES_SealInfo { header, esID IA5String, property { type, name UTF8String, ...,
// createDate, validStart, validEnd }, picture, extDatas OPTIONAL }.
//
// Every view points into the bytes given, which must outlive the result.
// Hostile bytes cost one bounded pass (ofd/writer/der.h); any fault is an error message.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verify {

enum class SignedValueFormat { kSesV4, kSesV1, kPkcs7 };

struct SealData {
  std::string_view sealInfo;   // DER of SES_SealInfo, header included
  std::string signedData;      // what the seal maker signed
  std::string_view makerCert;  // DER X.509
  std::string algorithm;       // dotted OID
  std::string signature;       // the signature value (see RestoredBits in the .cpp)
  std::string esID, name;
  std::optional<std::time_t> validStart, validEnd;
  // The signers the seal is made out to: their certificates (DER), or digests of them
  // ({algorithm text, digest}).
  std::vector<std::string_view> signerCerts;
  std::vector<std::pair<std::string, std::string_view>> signerCertDigests;
};

struct SignedValue {
  SignedValueFormat format = SignedValueFormat::kSesV4;
  int version = 0;
  std::string signedData;       // the bytes the signer's signature covers
  std::string_view signerCert;  // DER X.509
  std::string algorithm;        // signature algorithm, dotted OID
  std::string digestAlgorithm;  // PKCS#7 only: the digest of the signer info
  std::string signature;
  // What the signed data says of the protected content: for a seal signature the dataHash of
  // the TBS_Sign, for PKCS#7 the messageDigest attribute (empty when the signature is over
  // the content itself, contentIsSigned then being true and signedData empty: the verifier
  // supplies the content).
  std::string dataHash;
  bool contentIsSigned = false;
  std::string propertyInfo;  // the file the seal signature names (SES only)
  std::optional<std::time_t> signingTime;
  std::optional<SealData> seal;                // SES only
  std::vector<std::string_view> certificates;  // PKCS#7: every certificate it holds (DER)
  // PKCS#7: content held in the signature itself (Signature.xml, or its SM3 digest).
  std::string_view embeddedContent;
  bool hasEmbeddedContent = false;
};

// Parses a SignedValue; nullopt with the reason in *error when it is none of the layouts or
// is malformed.
std::optional<SignedValue> ParseSignedValue(std::string_view der, std::string* error);

// Dotted text of a DER OID's content ("1.2.156.10197.1.501"); "" when malformed.
std::string OidText(std::string_view content);

}  // namespace verify
