#include "ofd/writer/seal.h"

#include <algorithm>
#include <cctype>

#include "ofd/writer/der.h"

namespace ofd::writer {

namespace {

bool IsText(const der::Value& v) {
  return !v.constructed && (v.Is(der::kIa5String) || v.Is(der::kUtf8String) || v.Is(der::kPrintableString));
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The picture type from what the seal declares, checked against the bytes themselves: a
// declared type that the bytes contradict, or none at all, is replaced by what the bytes are.
std::string PictureType(std::string_view declared, std::string_view bytes) {
  auto starts = [&](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
  std::string sniffed;
  if (starts("PK\x03\x04"))
    sniffed = "ofd";
  else if (starts("\x89PNG"))
    sniffed = "png";
  else if (starts("\xFF\xD8\xFF"))
    sniffed = "jpg";
  else if (starts("GIF8"))
    sniffed = "gif";
  else if (starts("BM"))
    sniffed = "bmp";
  std::string d = Lower(declared);
  if (d == "jpeg") d = "jpg";
  if (!sniffed.empty()) return sniffed;
  return d;  // unknown bytes: the caller decides whether it can draw them
}

// The picture sequence of an SES_SealInfo: { type, data, width, height }.
bool ReadPicture(const der::Value& seq, SealPicture& out) {
  auto parts = der::Children(seq, 8);
  if (!parts || parts->size() < 2) return false;
  const der::Value& type = (*parts)[0];
  const der::Value& data = (*parts)[1];
  if (!IsText(type) || !data.Is(der::kOctetString) || data.constructed || data.content.empty()) return false;
  out.type = PictureType(type.content, data.content);
  out.data = std::make_shared<const std::string>(data.content);
  out.width = out.height = 0;
  if (parts->size() >= 4) {
    auto w = der::ToInt((*parts)[2]);
    auto h = der::ToInt((*parts)[3]);
    if (w && h && *w > 0 && *h > 0 && *w < 10000 && *h < 10000) {
      out.width = static_cast<double>(*w);
      out.height = static_cast<double>(*h);
    }
  }
  return true;
}

}  // namespace

SealValueKind ParseSignedValue(std::string_view bytes, SealPicture& picture, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return SealValueKind::kBroken;
  };
  std::optional<der::Value> root = der::Read(bytes);
  if (!root || !root->IsSequence()) return fail("the signed value is not DER");
  auto top = der::Children(*root);
  if (!top) return fail("the signed value is malformed");
  // TBS_Sign { version INTEGER, eseal SESeal, ... } opens every SES_Signature.
  if (top->empty() || !(*top)[0].IsSequence()) return SealValueKind::kNoPicture;
  auto tbs = der::Children((*top)[0]);
  if (!tbs) return fail("the signed data of the seal is malformed");
  if (tbs->size() < 2 || !(*tbs)[0].Is(der::kInteger) || !(*tbs)[1].IsSequence()) return SealValueKind::kNoPicture;
  auto eseal = der::Children((*tbs)[1]);
  if (!eseal || eseal->empty() || !(*eseal)[0].IsSequence()) return fail("the seal is malformed");
  auto sealInfo = der::Children((*eseal)[0]);
  if (!sealInfo) return fail("the seal information is malformed");
  // SES_SealInfo { header, esID, property, picture, extDatas? }: the picture is the sequence
  // after the header that starts with a type text and an octet string.
  for (std::size_t i = 1; i < sealInfo->size(); ++i) {
    const der::Value& v = (*sealInfo)[i];
    if (v.IsSequence() && ReadPicture(v, picture)) return SealValueKind::kSeal;
  }
  return fail("the seal has no picture");
}

bool DecodeSeals(Document& doc, std::vector<SealStamp>& stamps, std::string* error) {
  for (const Signature& s : doc.Signatures()) {
    if (!s.parsed) {
      if (error) *error = "a signature cannot be read: " + s.BaseLoc;
      return false;
    }
    Error e;
    std::optional<std::string> bytes = doc.SignedValueBytes(s, e);
    if (!bytes) {
      if (error) *error = "the signed value of a signature cannot be read: " + e.message;
      return false;
    }
    SealPicture picture;
    std::string why;
    SealValueKind kind = ParseSignedValue(*bytes, picture, &why);
    if (kind == SealValueKind::kBroken) {
      if (error) *error = "signature " + s.ID + ": " + why;
      return false;
    }
    if (kind == SealValueKind::kNoPicture) continue;
    static const char* const drawable[] = {"ofd", "png", "jpg", "bmp", "gif"};
    if (std::find(std::begin(drawable), std::end(drawable), picture.type) == std::end(drawable)) {
      if (error) *error = "signature " + s.ID + ": seal picture of unknown type \"" + picture.type + "\"";
      return false;
    }
    if (picture.type == "ofd") {  // the seal face is an OFD package: it must open and have a page
      Error faceError;
      std::shared_ptr<Document> face = Document::OpenMemory(*picture.data, faceError, doc.limits());
      if (!face || face->PageCount() == 0 || !face->PageXml(0)) {
        if (error) *error = "signature " + s.ID + ": the seal picture is not a readable OFD";
        return false;
      }
      picture.face = std::move(face);
    }
    for (const StampAnnot& a : s.StampAnnots) {
      std::optional<std::size_t> page = doc.PageIndexById(a.PageRef);
      if (!page || a.Boundary.Empty()) continue;
      stamps.push_back({*page, a.Boundary, picture});
    }
  }
  return true;
}

}  // namespace ofd::writer
