// A bounds-checked reader of DER (ASN.1 distinguished encoding): one tag-length-value at a
// time over a byte view. Only definite lengths are accepted; a length that runs past the end of
// its enclosing value, or an encoding longer than four length bytes, is an error. Nothing here
// allocates or recurses, so hostile input costs at most one pass over its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ofd::der {

// Universal tags used by the seal structures.
constexpr std::uint32_t kInteger = 0x02;
constexpr std::uint32_t kBitString = 0x03;
constexpr std::uint32_t kOctetString = 0x04;
constexpr std::uint32_t kOid = 0x06;
constexpr std::uint32_t kUtf8String = 0x0C;
constexpr std::uint32_t kSequence = 0x10;
constexpr std::uint32_t kPrintableString = 0x13;
constexpr std::uint32_t kIa5String = 0x16;

struct Value {
  std::uint8_t tagClass = 0;  // 0 universal, 1 application, 2 context, 3 private
  bool constructed = false;
  std::uint32_t tag = 0;        // tag number
  std::string_view content;     // the value bytes
  std::size_t encodedSize = 0;  // header plus content

  bool Is(std::uint32_t universalTag) const { return tagClass == 0 && tag == universalTag; }
  bool IsSequence() const { return tagClass == 0 && tag == kSequence && constructed; }
};

// Reads the value at the start of `in`; nullopt when it is malformed or truncated.
std::optional<Value> Read(std::string_view in);

// The values inside a constructed value's content, in order; nullopt when any of them is
// malformed or they do not fill the content exactly. At most maxCount values are read.
std::optional<std::vector<Value>> Children(const Value& v, std::size_t maxCount = 64);

// A non-negative INTEGER that fits 63 bits; nullopt otherwise.
std::optional<std::int64_t> ToInt(const Value& v);

}  // namespace ofd::der
