/*
 * Turns UTF-16 text into UTF-8 and, when another charset was asked for, passes that UTF-8 through
 * iconv. The constructor settles the charset once; cd_ left at -1 means that Encode returns plain
 * UTF-8. Encode resets and reuses the one descriptor, so two threads must not share an encoder.
 */
#include "text.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "unicode/utf_convert.h"

namespace billtally::xls {
namespace {

bool EqualsIgnoreCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  // True only when both strings end together, so "gb" does not match "gbk".
  return *a == *b;
}

bool IsUtf8Name(const char* name) { return EqualsIgnoreCase(name, "UTF-8") || EqualsIgnoreCase(name, "UTF8"); }

bool IsGbName(const char* name) {
  for (const char* gb : {"gb2312", "gb_2312-80", "gbk", "cp936", "ms936", "windows-936", "gb18030", "euc-cn"})
    if (EqualsIgnoreCase(name, gb)) return true;
  return false;
}

}  // namespace

std::string Utf16ToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // unpaired surrogate
    }
    unicode::AppendUtf8(out, c);
  }
  return out;
}

TextEncoder::TextEncoder(const char* charset) {
  if (charset == nullptr || *charset == 0 || IsUtf8Name(charset)) {
    name_ = "UTF-8";
    return;
  }
  const char* target = IsGbName(charset) ? "GB18030" : charset;
  cd_ = iconv_open(target, "UTF-8");
  // A charset iconv does not know falls back to UTF-8, and Name() then says so.
  name_ = cd_ == reinterpret_cast<iconv_t>(-1) ? "UTF-8" : target;
}

TextEncoder::~TextEncoder() {
  if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
}

std::string TextEncoder::Encode(const std::u16string& text) {
  std::string utf8 = Utf16ToUtf8(text);
  if (cd_ == reinterpret_cast<iconv_t>(-1) || utf8.empty()) return utf8;

  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  std::vector<char> buffer(utf8.size() * 4 + 16);
  char* in = utf8.data();
  size_t inLeft = utf8.size();
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    size_t outLeft = buffer.size();
    const size_t r = iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
    // Kept before r is looked at: iconv may have converted a good part before it stopped.
    out.append(buffer.data(), outPtr);
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // A character the target cannot hold (or, never from our own UTF-8, a bad sequence):
    // put "?" in its place and go on after it.
    out.push_back('?');
    // Steps over the lead byte and its continuation bytes, so a three-byte character becomes one
    // "?".
    size_t skip = 1;
    while (skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
    in += skip;
    inLeft -= skip;
  }
  char* outPtr = buffer.data();
  size_t outLeft = buffer.size();
  // Lets a stateful charset write its closing shift sequence.
  iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
  out.append(buffer.data(), outPtr);
  return out;
}

}  // namespace billtally::xls
