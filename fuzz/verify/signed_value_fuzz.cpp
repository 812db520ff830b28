// libFuzzer target: arbitrary bytes as a signature's SignedValue. Parses it as the verifier
// does (SES_Signature of either version, PKCS#7), then reads the certificates it holds and
// runs the signature checks over what it says was signed, as VerifyDocument would.
#include <cstddef>
#include <cstdint>
#include <string>

#include "verify/crypto.h"
#include "verify/signed_value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string why;
  std::optional<verify::SignedValue> sv = verify::ParseSignedValue(bytes, &why);
  if (!sv) return 0;
  verify::OidText(sv->algorithm);
  if (auto cert = verify::Certificate::Parse(sv->signerCert, &why)) {
    cert->Subject();
    cert->Issuer();
    cert->SerialHex();
    cert->CommonName();
    cert->NotBefore();
    cert->NotAfter();
    verify::VerifySm2(*cert, sv->contentIsSigned ? std::string_view(bytes) : std::string_view(sv->signedData),
                      sv->signature, &why);
  }
  for (std::string_view c : sv->certificates) verify::Certificate::Parse(c, &why);
  if (sv->seal) {
    if (auto maker = verify::Certificate::Parse(sv->seal->makerCert, &why))
      verify::VerifySm2(*maker, sv->seal->signedData, sv->seal->signature, &why);
    for (std::string_view c : sv->seal->signerCerts) verify::Certificate::Parse(c, &why);
  }
  return 0;
}
