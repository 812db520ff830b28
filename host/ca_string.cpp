/*
 * Implements the host's byte and UTF-16 strings, the conversions between them, and small hash and
 * heap helpers. Both string classes wrap a standard string; their lengths and offsets count bytes
 * or UTF-16 units, not characters. The UTF-8 converters go through the shared Unicode code, while
 * GB text goes through iconv and falls back to UTF-8 when iconv doesn't know the charset. Null
 * text gives an empty string in the constructors and converters.
 */
#include "host/ca_string.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "unicode/utf_convert.h"

CCA_String::CCA_String(const char* text, int length) {
  if (!text) return;
  if (length < 0)
    s_.assign(text);
  else
    s_.assign(text, static_cast<size_t>(length));
}

CCA_String& CCA_String::operator=(const char* text) {
  if (text)
    s_.assign(text);
  else
    s_.clear();
  return *this;
}

void CCA_String::Format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  FormatV(fmt, args);
  va_end(args);
}

void CCA_String::FormatV(const char* fmt, va_list args) {
  // The first vsnprintf uses up its va_list, so the length is measured on a copy and args stays
  // fresh for the second.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n < 0) {
    s_.clear();
    return;
  }
  // One byte more for the terminator, cut off again below: "abc%d" with 42 gives n = 5 and a
  // buffer of 6. s_ changes only at the end, so an argument may point into this string's own text.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, args);
  out.resize(static_cast<size_t>(n));
  s_ = std::move(out);
}

int CCA_String::Find(const CCA_String& sub, int start) const {
  if (start < 0) start = 0;
  // start equal to the length is still valid: an empty sub is found there.
  if (static_cast<size_t>(start) > s_.size()) return -1;
  size_t pos = s_.find(sub.s_, static_cast<size_t>(start));
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CCA_String::Find(char c, int start) const {
  if (start < 0) start = 0;
  size_t pos = s_.find(c, static_cast<size_t>(start));
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CCA_String::Replace(const CCA_String& from, const CCA_String& to) {
  // An empty pattern would match at pos again and again without moving on, and the loop would not
  // end.
  if (from.s_.empty()) return 0;
  int count = 0;
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t hit = s_.find(from.s_, pos);
    if (hit == std::string::npos) break;
    out.append(s_, pos, hit - pos);
    out += to.s_;
    // Goes on behind the hit in the old text, so inserted text isn't searched again: "aa" to "b"
    // turns "aaa" into "ba", count 1.
    pos = hit + from.s_.size();
    ++count;
  }
  if (count == 0) return 0;
  out.append(s_, pos, std::string::npos);
  s_ = std::move(out);
  return count;
}

CCA_String CCA_String::Right(int count) const {
  if (count <= 0) return CCA_String();
  // Also keeps the subtraction below from wrapping.
  if (static_cast<size_t>(count) >= s_.size()) return *this;
  return CCA_String(s_.substr(s_.size() - static_cast<size_t>(count)));
}

CCA_String CCA_String::Left(int count) const {
  if (count <= 0) return CCA_String();
  return CCA_String(s_.substr(0, static_cast<size_t>(count)));
}

CCA_String CCA_String::Mid(int start, int count) const {
  if (start < 0) start = 0;
  // substr throws for a start past the end, so that case returns empty here. Cuts fall on bytes
  // and can split a UTF-8 character.
  if (static_cast<size_t>(start) >= s_.size()) return CCA_String();
  return CCA_String(s_.substr(static_cast<size_t>(start), count < 0 ? std::string::npos : static_cast<size_t>(count)));
}

int CCA_String::Compare(const CCA_String& other) const {
  int c = s_.compare(other.s_);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int CCA_String::CompareNoCase(const CCA_String& other) const {
  size_t n = std::min(s_.size(), other.s_.size());
  for (size_t i = 0; i < n; ++i) {
    // Compared unsigned, so bytes from 0x80 up sort after ASCII. Only A to Z are folded; if one
    // string is the start of the other, the shorter sorts first.
    int a = static_cast<unsigned char>(s_[i]);
    int b = static_cast<unsigned char>(other.s_[i]);
    if (a >= 'A' && a <= 'Z') a += 'a' - 'A';
    if (b >= 'A' && b <= 'Z') b += 'a' - 'A';
    if (a != b) return a < b ? -1 : 1;
  }
  if (s_.size() == other.s_.size()) return 0;
  return s_.size() < other.s_.size() ? -1 : 1;
}

// atof stops at the first character that doesn't fit, so "12.5mm" gives 12.5 and "abc" gives 0.
double CCA_String::GetFloat() const { return s_.empty() ? 0.0 : std::atof(s_.c_str()); }

void CCA_String::TrimSpaces() {
  size_t b = s_.find_first_not_of(" \t\r\n");
  // Nothing but blanks: there is no first character to cut from.
  if (b == std::string::npos) {
    s_.clear();
    return;
  }
  size_t e = s_.find_last_not_of(" \t\r\n");
  s_ = s_.substr(b, e - b + 1);
}

CCA_WString::CCA_WString(const char16_t* text, int length) {
  if (!text) return;
  if (length < 0)
    s_.assign(text);
  else
    s_.assign(text, static_cast<size_t>(length));
}

// ---- UTF-8 / UTF-16 ------------------------------------------------------------------

// The host converts with the OFD engine's UTF code: one decoder for every text of the product
// (invalid sequences, overlong forms and lone surrogates become U+FFFD).
std::u16string Utf8ToUtf16(std::string_view in) { return unicode::Utf8ToUtf16(in); }

std::string Utf16ToUtf8(std::u16string_view in) { return unicode::Utf16ToUtf8(in); }

CCA_WString CCA_StringConverter::utf8_to_unicode(const char* text, int length) {
  if (!text) return CCA_WString();
  size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  return CCA_WString(Utf8ToUtf16(std::string_view(text, n)));
}

CCA_String CCA_StringConverter::unicode_to_utf8(const char16_t* text, int length) {
  if (!text) return CCA_String();
  size_t n = 0;
  if (length < 0)
    while (text[n]) ++n;
  else
    n = static_cast<size_t>(length);
  return CCA_String(Utf16ToUtf8(std::u16string_view(text, n)));
}

namespace {

// Converts with iconv; invalid sequences become U+FFFD so no input is silently dropped.
std::u16string IconvToUtf16(const char* from, const char* text, size_t n) {
  // Naming the byte order keeps iconv from writing a byte order mark and fits the low-byte-first
  // assembly below.
  iconv_t cd = iconv_open("UTF-16LE", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return Utf8ToUtf16(std::string_view(text, n));
  std::u16string out;
  std::string buf(n * 4 + 16, '\0');
  char* in = const_cast<char*>(text);
  size_t inLeft = n;
  while (inLeft > 0) {
    char* outp = buf.data();
    size_t outLeft = buf.size();
    // iconv moves in and inLeft even when it stops with an error, so the good part before the bad
    // byte is stored first.
    size_t r = iconv(cd, &in, &inLeft, &outp, &outLeft);
    size_t produced = buf.size() - outLeft;
    for (size_t k = 0; k + 1 < produced; k += 2)
      out.push_back(
          static_cast<char16_t>(static_cast<unsigned char>(buf[k]) | (static_cast<unsigned char>(buf[k + 1]) << 8)));
    if (r == static_cast<size_t>(-1)) {
      // The output was just taken out and the next pass starts at the front of buf, so a full
      // buffer needs nothing more.
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL: replace one byte and go on.
      out.push_back(u'\uFFFD');
      // One byte less on each error, so the loop ends: bytes 41 FF 42 become A, U+FFFD, B.
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

CCA_WString CCA_StringConverter::mbs_to_unicode(int encoding, const char* text, int length) {
  if (!text) return CCA_WString();
  size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  // Only this number goes to iconv; the others, unknown ones included, are read as UTF-8.
  if (encoding == kEncodingGB) return CCA_WString(IconvToUtf16("GB18030", text, n));
  return CCA_WString(Utf8ToUtf16(std::string_view(text, n)));
}

CCA_String CCA_StringConverter::Utf82Local(const char* text, int length) { return CCA_String(text, length); }

uint32_t HashKey(const CCA_String& name) {
  // Start value and prime of 32-bit FNV-1a. The product wraps by unsigned rules, and an empty name
  // hashes to the start value.
  uint32_t h = 2166136261u;
  for (unsigned char c : name.str()) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// A request for 0 bytes asks for 1, so null can only mean failure.
void* CA_AllocMemory(size_t size) { return std::malloc(size ? size : 1); }
// Asking for at least 1 byte keeps realloc from freeing p. On failure p stays valid and still
// belongs to the caller.
void* CA_ReallocMemory(void* p, size_t size) { return std::realloc(p, size ? size : 1); }
void CA_FreeMemory(void* p) { std::free(p); }
