// Turning the UTF-16 texts of a workbook into the caller's charset.
#pragma once

#include <iconv.h>

#include <string>

namespace billtally::xls {

std::string Utf16ToUtf8(const std::u16string& text);

class TextEncoder {
 public:
  // charset: null or unknown gives UTF-8; the GB names give GB18030; other names go to iconv.
  explicit TextEncoder(const char* charset);
  ~TextEncoder();
  TextEncoder(const TextEncoder&) = delete;
  TextEncoder& operator=(const TextEncoder&) = delete;

  const std::string& Name() const { return name_; }
  std::string Encode(const std::u16string& text);

 private:
  std::string name_;
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
};

}  // namespace billtally::xls
