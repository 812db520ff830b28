/*
 * Finds the charset named in an XML declaration and, for the GB family, re-encodes the whole text
 * as UTF-8. DeclaredEncoding only looks at the raw bytes and returns a view into them, IsGbName
 * decides whether the name belongs to the family, and the two public functions build on that pair.
 * Conversion writes to a separate buffer that replaces the caller's string only as the last step.
 */
#include "unicode/xml_encoding.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace unicode {

namespace {

// Finds the value of encoding="..." inside the declaration "<?xml ... ?>" at the start.
std::string_view DeclaredEncoding(const char* bytes, std::size_t size, std::size_t* valueStart) {
  std::string_view text(bytes, size);
  std::size_t start = 0;
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF)
    start = 3;
  if (text.compare(start, 5, "<?xml") != 0) return {};
  std::size_t end = text.find("?>", start);
  // A declaration that is not closed, or is longer than 512 bytes, counts as naming no encoding.
  if (end == std::string_view::npos || end - start > 512) return {};
  std::string_view decl = text.substr(start, end - start);
  std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  at += 8;
  while (at < decl.size() && (decl[at] == ' ' || decl[at] == '\t' || decl[at] == '\r' || decl[at] == '\n')) ++at;
  if (at >= decl.size() || decl[at] != '=') return {};
  ++at;
  while (at < decl.size() && (decl[at] == ' ' || decl[at] == '\t' || decl[at] == '\r' || decl[at] == '\n')) ++at;
  if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return {};
  const char quote = decl[at++];
  std::size_t close = decl.find(quote, at);
  if (close == std::string_view::npos) return {};
  // The offset counts from the start of the bytes, BOM included. In <?xml version="1.0"
  // encoding="GBK"?> the value starts at 30, or at 33 after a BOM.
  if (valueStart) *valueStart = start + at;
  return decl.substr(at, close - at);
}

// The whole name must match after lowercasing. An empty name, which stands for no declaration,
// matches nothing.
bool IsGbName(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::string_view kNames[] = {"gb2312", "gbk",    "gb18030",     "cp936",      "ms936",
                                                "x-gbk",  "euc-cn", "windows-936", "gb_2312-80", "csgb2312"};
  return std::find(std::begin(kNames), std::end(kNames), lower) != std::end(kNames);
}

}  // namespace

XmlCharset DeclaredCharset(const char* bytes, std::size_t size) {
  if (!bytes) return XmlCharset::kAsIs;
  return IsGbName(DeclaredEncoding(bytes, size, nullptr)) ? XmlCharset::kGb18030 : XmlCharset::kAsIs;
}

bool ConvertXmlToUtf8(std::string& bytes) {
  std::size_t valueStart = 0;
  std::string_view name = DeclaredEncoding(bytes.data(), bytes.size(), &valueStart);
  if (!IsGbName(name)) return true;
  // The length is taken now because name is a view into bytes, which are swapped away at the end.
  const std::size_t valueLength = name.size();
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string out;
  // Every GB18030 character of one to four bytes takes at most four bytes in UTF-8, and a
  // two-byte one at most three: twice the input is always enough.
  out.resize(bytes.size() * 2 + 16);
  char* in = bytes.data();
  std::size_t inLeft = bytes.size();
  char* dst = out.data();
  std::size_t outLeft = out.size();
  const std::size_t r = iconv(cd, &in, &inLeft, &dst, &outLeft);
  iconv_close(cd);
  // Malformed input and a character cut off at the end both fail here, before bytes has been
  // touched.
  if (r == static_cast<std::size_t>(-1) || inLeft != 0) return false;
  out.resize(out.size() - outLeft);
  // The declaration is ASCII, so its offsets are the same in the converted text.
  out.replace(valueStart, valueLength, "UTF-8");
  bytes.swap(out);
  return true;
}

}  // namespace unicode
