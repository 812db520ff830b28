#include "ofd/utf.h"

namespace ofd {

std::u32string Utf8ToUtf32(std::string_view s) {
  std::u32string out;
  Utf8ToUtf32Into(s, out);
  return out;
}

void Utf8ToUtf32Into(std::string_view s, std::u32string& out) {
  out.clear();
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    std::size_t len;
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (i + len > n) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Reject overlong forms, surrogates and values past U+10FFFF.
    static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
}

std::string Utf32ToUtf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size() * 3);
  for (char32_t cp : s) AppendUtf8(out, cp);
  return out;
}

std::u16string Utf32ToUtf16(std::u32string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char32_t cp : s) AppendUtf16(out, cp);
  return out;
}

std::u16string Utf8ToUtf16(std::string_view s) { return Utf32ToUtf16(Utf8ToUtf32(s)); }

std::string Utf16ToUtf8(std::u16string_view s) {
  // Two passes: the exact length first, then the bytes through a pointer. A text that fits the
  // string's own small buffer (short ASCII, up to five CJK characters) then costs no
  // allocation, and a longer one exactly one.
  const char16_t* const in = s.data();
  const std::size_t n = s.size();
  auto pairAt = [&](std::size_t i) {
    return in[i] >= 0xD800 && in[i] <= 0xDBFF && i + 1 < n && in[i + 1] >= 0xDC00 &&
           in[i + 1] <= 0xDFFF;
  };
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = in[i];
    if (u < 0x80) {
      bytes += 1;
    } else if (u < 0x800) {
      bytes += 2;
    } else if (pairAt(i)) {
      bytes += 4;
      ++i;
    } else {
      bytes += 3;  // a lone surrogate becomes U+FFFD, three bytes too
    }
  }
  std::string out(bytes, '\0');
  char* o = out.data();
  for (std::size_t i = 0; i < n; ++i) {
    char32_t cp = in[i];
    if (cp < 0x80) {
      *o++ = static_cast<char>(cp);
      continue;
    }
    if (cp < 0x800) {
      *o++ = static_cast<char>(0xC0 | (cp >> 6));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
      continue;
    }
    if (pairAt(i)) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
      *o++ = static_cast<char>(0xF0 | (cp >> 18));
      *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // a lone surrogate
    *o++ = static_cast<char>(0xE0 | (cp >> 12));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

bool IsFullWidth(char32_t cp) {
  if (cp < 0x1100) return false;
  return (cp <= 0x115F) ||                    // Hangul Jamo initials
         (cp >= 0x2E80 && cp <= 0x303E) ||    // CJK radicals, symbols and punctuation
         (cp >= 0x3041 && cp <= 0x33FF) ||    // kana, bopomofo, CJK compatibility
         (cp >= 0x3400 && cp <= 0x4DBF) ||    // CJK extension A
         (cp >= 0x4E00 && cp <= 0x9FFF) ||    // CJK unified ideographs
         (cp >= 0xA000 && cp <= 0xA4CF) ||    // Yi
         (cp >= 0xAC00 && cp <= 0xD7A3) ||    // Hangul syllables
         (cp >= 0xF900 && cp <= 0xFAFF) ||    // CJK compatibility ideographs
         (cp >= 0xFE30 && cp <= 0xFE4F) ||    // CJK compatibility forms
         (cp >= 0xFF00 && cp <= 0xFF60) ||    // full-width forms ("：", "（", "￥" ...)
         (cp >= 0xFFE0 && cp <= 0xFFE6) ||    // full-width signs
         (cp >= 0x20000 && cp <= 0x3FFFD);    // CJK extensions B and later
}

}  // namespace ofd
