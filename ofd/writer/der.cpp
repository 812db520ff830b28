/*
 * Decodes DER elements from a byte string, one header at a time, and yields no value at all when
 * the input is malformed or over a limit. Read takes the element at the front and ignores bytes
 * after it; Children steps through a constructed element's content by calling Read at each
 * encodedSize.
 */
#include "ofd/writer/der.h"

namespace ofd::der {

std::optional<Value> Read(std::string_view in) {
  std::size_t pos = 0;
  if (in.empty()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(in[i]); };
  Value v;
  std::uint8_t first = byte(pos++);
  v.tagClass = first >> 6;
  v.constructed = (first & 0x20) != 0;
  v.tag = first & 0x1F;
  if (v.tag == 0x1F) {  // high tag number: base-128 digits
    v.tag = 0;
    // At most four digits, so the tag stays within 28 bits; 81 01 gives (1 << 7) | 1 = 129.
    for (int digits = 0;; ++digits) {
      if (pos >= in.size() || digits == 4) return std::nullopt;
      std::uint8_t b = byte(pos++);
      v.tag = (v.tag << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
  }
  if (pos >= in.size()) return std::nullopt;
  std::uint8_t lenByte = byte(pos++);
  std::size_t length = 0;
  if (lenByte < 0x80) {
    length = lenByte;
  } else {
    std::size_t n = lenByte & 0x7F;
    if (n == 0 || n > 4 || in.size() - pos < n) return std::nullopt;  // indefinite or oversized
    // Big-endian: 82 01 00 gives 256.
    for (std::size_t i = 0; i < n; ++i) length = (length << 8) | byte(pos++);
  }
  // Subtracting keeps the test from overflowing, as pos never exceeds the size.
  if (length > in.size() - pos) return std::nullopt;
  v.content = in.substr(pos, length);
  v.encodedSize = pos + length;
  return v;
}

std::optional<std::vector<Value>> Children(const Value& v, std::size_t maxCount) {
  if (!v.constructed) return std::nullopt;
  std::vector<Value> out;
  std::string_view rest = v.content;
  while (!rest.empty()) {
    // Exactly maxCount children pass; one more fails the whole list.
    if (out.size() >= maxCount) return std::nullopt;
    std::optional<Value> child = Read(rest);
    if (!child) return std::nullopt;
    rest.remove_prefix(child->encodedSize);
    out.push_back(*child);
  }
  return out;
}

std::optional<std::int64_t> ToInt(const Value& v) {
  if (!v.Is(kInteger) || v.constructed || v.content.empty() || v.content.size() > 8) return std::nullopt;
  // The first byte's top bit is the sign, so 128 must come as 00 80.
  if (static_cast<std::uint8_t>(v.content[0]) & 0x80) return std::nullopt;  // negative
  std::uint64_t x = 0;
  for (char c : v.content) x = (x << 8) | static_cast<std::uint8_t>(c);
  if (x > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(x);
}

}  // namespace ofd::der
