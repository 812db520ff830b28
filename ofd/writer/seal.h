// Seal pictures of OFD signatures.
//
// A signature's SignedValue is an SES_Signature in DER. Both layouts in use carry the seal as
// TBS_Sign -> SESeal -> SES_SealInfo -> picture { type IA5String, data OCTET STRING,
// width INTEGER, height INTEGER } (width and height in millimetres):
//   - GB/T 38540 (version 4): SES_Signature { TBS_Sign, cert, signatureAlgID, signature, ... }
//   - GM/T 0031 (version 1):  SES_Signature { TBS_Sign, signature }
// The picture type is "ofd" (the picture is itself an OFD package whose first page is the seal
// face), "png", "jpg", "bmp" or "gif". Where a signature is placed comes from the StampAnnot
// elements of its Signature.xml, not from the DER.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ofd/document.h"
#include "ofd/geometry.h"

namespace ofd::writer {

struct SealPicture {
  std::string type;  // normalised: "ofd", "png", "jpg", "bmp", "gif"
  std::shared_ptr<const std::string> data;
  double width = 0, height = 0;  // millimetres, as the seal declares (0 when absent)
  // For an "ofd" picture, the seal face opened once for all the stamps of its signature
  // (DecodeSeals); null otherwise.
  std::shared_ptr<Document> face;
};

enum class SealValueKind {
  kSeal,       // an SES_Signature with a picture
  kNoPicture,  // well-formed DER that is not an SES_Signature (e.g. a PKCS#7 signature)
  kBroken,     // not DER, truncated, or an SES_Signature without a usable picture
};

// Reads the seal picture of one SignedValue.
SealValueKind ParseSignedValue(std::string_view der, SealPicture& picture, std::string* error);

// A seal picture placed on a page of its document.
struct SealStamp {
  std::size_t pageIndex = 0;
  Rect boundary;  // page millimetres, l t r b
  SealPicture picture;
};

// Reads every signature of doc and lists the stamps of their seal pictures. False (with the
// reason in *error) when a signature's Signature.xml or SignedValue cannot be read, or its
// value is broken; signatures without a picture or without a StampAnnot add no stamp.
bool DecodeSeals(Document& doc, std::vector<SealStamp>& stamps, std::string* error);

}  // namespace ofd::writer
