// 8-bit and UTF-16 strings of the host base library, and the code-page converter.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "host/tq_types.h"

// 8-bit string, UTF-8 unless a caller says otherwise. An empty string and a string that
// never held a buffer are the same.
class TQ_API CCA_String {
 public:
  CCA_String() = default;
  CCA_String(const char* text, int length = -1);  // length -1: up to the terminating zero
  CCA_String(std::string_view text) : s_(text) {}
  CCA_String(const std::string& text) : s_(text) {}
  CCA_String(std::string&& text) : s_(std::move(text)) {}
  CCA_String(const CCA_String&) = default;
  CCA_String(CCA_String&&) noexcept = default;
  CCA_String& operator=(const CCA_String&) = default;
  CCA_String& operator=(CCA_String&&) noexcept = default;
  CCA_String& operator=(const char* text);

  CCA_String& operator+=(const CCA_String& other) {
    s_ += other.s_;
    return *this;
  }
  CCA_String& operator+=(const char* text) {
    if (text) s_ += text;
    return *this;
  }
  CCA_String& operator+=(char c) {
    s_ += c;
    return *this;
  }
  friend CCA_String operator+(const CCA_String& a, const CCA_String& b) { return CCA_String(a.s_ + b.s_); }
  bool operator==(const CCA_String& o) const { return s_ == o.s_; }
  bool operator!=(const CCA_String& o) const { return s_ != o.s_; }
  bool operator==(const char* o) const { return o ? s_ == o : s_.empty(); }
  bool operator!=(const char* o) const { return !(*this == o); }
  bool operator<(const CCA_String& o) const { return s_ < o.s_; }

  // printf-style formatting; replaces the content.
  void Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* fmt, va_list args);

  // Byte offset of the first occurrence of sub at or after start, -1 when absent.
  int Find(const CCA_String& sub, int start = 0) const;
  int Find(char c, int start = 0) const;
  // Replaces every occurrence of from by to; returns the number of replacements.
  int Replace(const CCA_String& from, const CCA_String& to);
  // The last count bytes (the whole string when count is larger).
  CCA_String Right(int count) const;
  CCA_String Left(int count) const;
  CCA_String Mid(int start, int count = -1) const;
  int Compare(const CCA_String& other) const;        // <0, 0, >0
  int CompareNoCase(const CCA_String& other) const;  // ASCII case-insensitive, 0 = equal
  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  // atof of the text: 0 for an empty string.
  double GetFloat() const;
  void Empty() { s_.clear(); }
  void TrimSpaces();

  const char* c_str() const { return s_.c_str(); }
  operator const char*() const { return s_.c_str(); }
  const std::string& str() const { return s_; }
  std::string& str() { return s_; }

 private:
  std::string s_;
};

// UTF-16 string.
class TQ_API CCA_WString {
 public:
  CCA_WString() = default;
  CCA_WString(const char16_t* text, int length = -1);
  CCA_WString(std::u16string text) : s_(std::move(text)) {}
  bool operator==(const CCA_WString& o) const { return s_ == o.s_; }
  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  const char16_t* c_str() const { return s_.c_str(); }
  const std::u16string& str() const { return s_; }
  std::u16string& str() { return s_; }

 private:
  std::u16string s_;
};

// Code-page conversion. Encoding numbers of mbs_to_unicode: 7 is the GB2312 family (read as
// GB18030, which holds every GB2312 and GBK text), 0 the local code page, 65001 UTF-8.
class TQ_API CCA_StringConverter {
 public:
  static constexpr int kEncodingLocal = 0;
  static constexpr int kEncodingGB = 7;
  static constexpr int kEncodingUtf8 = 65001;

  static CCA_WString utf8_to_unicode(const char* text, int length = -1);
  static CCA_String unicode_to_utf8(const char16_t* text, int length = -1);
  static CCA_String unicode_to_utf8(const CCA_WString& text) { return unicode_to_utf8(text.c_str(), text.GetLength()); }
  static CCA_WString mbs_to_unicode(int encoding, const char* text, int length = -1);
  // UTF-8 to the local code page (this platform's is UTF-8, so the text is unchanged).
  static CCA_String Utf82Local(const char* text, int length = -1);
};

// Convenience: UTF-8 ↔ UTF-16 without the class prefix.
TQ_API std::u16string Utf8ToUtf16(std::string_view text);
TQ_API std::string Utf16ToUtf8(std::u16string_view text);

// Hash of a metadata name (FNV-1a over the bytes).
TQ_API uint32_t HashKey(const CCA_String& name);

// Heap helpers that pair with the C runtime's free().
TQ_API void* CA_AllocMemory(size_t size);
TQ_API void* CA_ReallocMemory(void* p, size_t size);
TQ_API void CA_FreeMemory(void* p);
