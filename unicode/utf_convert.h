// UTF-8 / UTF-16 / UTF-32 conversion and the character width class used by the glyph model.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace unicode {

// Invalid UTF-8 sequences decode to U+FFFD, one per offending byte.
std::u32string Utf8ToUtf32(std::string_view s);
// The same written at `out`, which has room for s.size() code points (a byte never decodes to
// more than one); returns how many were written.
std::size_t Utf8ToUtf32(std::string_view s, char32_t* out);
// The UTF-8 form of one code point; one that is not a Unicode scalar value (a surrogate, or
// past U+10FFFF) is written as U+FFFD. Utf8Length gives how many bytes EncodeUtf8 writes.
// Inline: the text reads call them once per glyph.
inline char32_t ScalarOrReplacement(char32_t cp) {
  return (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ? char32_t(0xFFFD) : cp;
}
inline std::size_t Utf8Length(char32_t cp) {
  cp = ScalarOrReplacement(cp);
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}
// Writes the bytes at `o` and returns the position after them. The forms are tested from the
// shortest up, ASCII first, so a scalar value is only checked where it can fail (a surrogate
// among the three-byte values, past U+10FFFF among the four-byte ones).
inline char* EncodeUtf8(char32_t cp, char* o) {
  if (cp < 0x80) {
    *o++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *o++ = static_cast<char>(0xC0 | (cp >> 6));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000 || cp > 0x10FFFF) {
    if (cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    *o++ = static_cast<char>(0xE0 | (cp >> 12));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (cp >> 18));
    *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return o;
}
// Appends one code point (see EncodeUtf8).
inline void AppendUtf8(std::string& out, char32_t cp) {
  char b[4];
  out.append(b, static_cast<std::size_t>(EncodeUtf8(cp, b) - b));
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
// taken as half an em wide. Inline: the glyph loop asks it once per glyph.
inline bool IsFullWidth(char32_t cp) {
  if (cp < 0x1100) return false;
  if (cp >= 0x4E00 && cp <= 0x9FFF) return true;  // CJK unified ideographs, the common case
  return (cp <= 0x115F) ||                        // Hangul Jamo initials
         (cp >= 0x2E80 && cp <= 0x303E) ||        // CJK radicals, symbols and punctuation
         (cp >= 0x3041 && cp <= 0x33FF) ||        // kana, bopomofo, CJK compatibility
         (cp >= 0x3400 && cp <= 0x4DBF) ||        // CJK extension A
         (cp >= 0xA000 && cp <= 0xA4CF) ||        // Yi
         (cp >= 0xAC00 && cp <= 0xD7A3) ||        // Hangul syllables
         (cp >= 0xF900 && cp <= 0xFAFF) ||        // CJK compatibility ideographs
         (cp >= 0xFE30 && cp <= 0xFE4F) ||        // CJK compatibility forms
         (cp >= 0xFF00 && cp <= 0xFF60) ||        // full-width forms ("：", "（", "￥" ...)
         (cp >= 0xFFE0 && cp <= 0xFFE6) ||        // full-width signs
         (cp >= 0x20000 && cp <= 0x3FFFD);        // CJK extensions B and later
}

}  // namespace unicode
