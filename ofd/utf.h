// UTF-8 / UTF-16 / UTF-32 conversion and the character width class used by the glyph model.
#pragma once

#include <string>
#include <string_view>

namespace ofd {

// Invalid UTF-8 sequences decode to U+FFFD, one per offending byte.
std::u32string Utf8ToUtf32(std::string_view s);
// The same into `out` (cleared first, capacity kept).
void Utf8ToUtf32Into(std::string_view s, std::u32string& out);
std::string Utf32ToUtf8(std::u32string_view s);
// Appends one code point; one that is not a Unicode scalar value (a surrogate, or past
// U+10FFFF) is written as U+FFFD. Inline: the text reads call them once per glyph.
inline void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
    return;
  }
  char b[4];
  std::size_t n;
  if (cp < 0x800) {
    b[0] = static_cast<char>(0xC0 | (cp >> 6));
    b[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    b[0] = static_cast<char>(0xE0 | (cp >> 12));
    b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = static_cast<char>(0xF0 | (cp >> 18));
    b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(b, n);
}
inline void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}
std::u16string Utf32ToUtf16(std::u32string_view s);
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);

// True for characters drawn on a full em: CJK ideographs and punctuation, kana, Hangul,
// full-width forms. Everything else (Latin, digits, ASCII punctuation, half-width forms) is
// taken as half an em wide.
bool IsFullWidth(char32_t cp);

}  // namespace ofd
