#include "unicode/utf_convert.h"

namespace unicode {

std::u32string Utf8ToUtf32(std::string_view s) {
  std::u32string out(s.size(), U'\0');
  out.resize(Utf8ToUtf32(s, out.data()));
  return out;
}

std::size_t Utf8ToUtf32(std::string_view s, char32_t* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* const end = p + s.size();
  char32_t* o = out;
  while (p != end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      *o++ = c;
      ++p;
      continue;
    }
    // Three bytes (CJK text, full-width forms): decoded and checked at once; anything else,
    // and a three-byte form that is overlong or a surrogate, takes the general path below.
    if ((c & 0xF0) == 0xE0 && end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
      const char32_t v =
          (static_cast<char32_t>(c & 0x0F) << 12) | (static_cast<char32_t>(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
        *o++ = v;
        p += 3;
        continue;
      }
    }
    char32_t cp;
    std::size_t len;
    if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      *o++ = 0xFFFD;
      ++p;
      continue;
    }
    if (static_cast<std::size_t>(end - p) < len) {
      *o++ = 0xFFFD;
      ++p;
      continue;
    }
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k) {
      const unsigned char cc = p[k];
      if ((cc & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Reject overlong forms, surrogates and values past U+10FFFF.
    static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      *o++ = 0xFFFD;
      ++p;
      continue;
    }
    *o++ = cp;
    p += len;
  }
  return static_cast<std::size_t>(o - out);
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
  // allocation, and a longer one exactly one. A lone surrogate becomes U+FFFD (EncodeUtf8).
  const char16_t* const in = s.data();
  const std::size_t n = s.size();
  // The code point at in[i], a surrogate pair taken whole (i is moved to its second half).
  auto at = [&](std::size_t& i) -> char32_t {
    const char32_t u = in[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      ++i;
      return 0x10000 + ((u - 0xD800) << 10) + (in[i] - 0xDC00);
    }
    return u;
  };
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < n; ++i) bytes += Utf8Length(at(i));
  std::string out(bytes, '\0');
  char* o = out.data();
  for (std::size_t i = 0; i < n; ++i) o = EncodeUtf8(at(i), o);
  return out;
}

}  // namespace unicode
