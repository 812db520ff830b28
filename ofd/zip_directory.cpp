#include "ofd/zip_directory.h"

#include <cstring>

namespace ofd::zipdir {

namespace {

constexpr std::size_t kEndRecord = 22;
constexpr std::size_t kCentralRecord = 46;
constexpr std::size_t kLocalHeader = 30;
constexpr std::size_t kZip64Locator = 20;
// libzip looks for the end record in this many bytes at the end of the file (the longest
// comment, the record, and room for a zip64 locator before it).
constexpr std::size_t kEndSearch = 0xFFFF + kEndRecord + kZip64Locator;

std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const unsigned char* p) {
  return static_cast<std::uint32_t>(U16(p)) | (static_cast<std::uint32_t>(U16(p + 2)) << 16);
}

// Extra fields fill their space exactly. In a directory record, none of them may replace what
// the fixed fields say: no zip64 sizes (0x0001), no Unicode name or comment (0x7075, 0x6375),
// no AES header (0x9901). A local header's fields are only skipped: the sizes and the name
// are the directory's (many writers put a zip64 field in every local header).
bool PlainExtraFields(const unsigned char* p, std::size_t n, bool directory) {
  while (n) {
    if (n < 4) return false;
    const std::uint16_t id = U16(p);
    const std::size_t len = U16(p + 2);
    if (len > n - 4) return false;
    if (directory && (id == 0x0001 || id == 0x7075 || id == 0x6375 || id == 0x9901)) return false;
    p += 4 + len;
    n -= 4 + len;
  }
  return true;
}

// Text that libzip takes as ASCII: printable characters, DEL, tab, CR and LF. Any other byte
// makes it check the text as UTF-8 (or call it CP437).
bool Ascii(const unsigned char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] >= 0x80 || (p[i] < 0x20 && p[i] != '\t' && p[i] != '\r' && p[i] != '\n')) return false;
  return true;
}

// Offset of the end record: the only end-record signature in the bytes libzip searches, with
// its comment running exactly to the end of the file. npos otherwise (none, several, or
// bytes after the comment): libzip then weighs the candidates itself.
std::size_t EndRecord(const unsigned char* b, std::size_t size) {
  constexpr std::size_t npos = static_cast<std::size_t>(-1);
  const std::size_t from = size > kEndSearch ? size - kEndSearch : 0;
  std::size_t found = npos;
  // Search for the signature's last byte: rarer than its first in XML names and headers.
  const unsigned char* p = b + from + 3;
  const unsigned char* const end = b + size;
  while (p < end) {
    p = static_cast<const unsigned char*>(std::memchr(p, 0x06, static_cast<std::size_t>(end - p)));
    if (!p) break;
    if (p[-3] == 'P' && p[-2] == 'K' && p[-1] == 0x05) {
      if (found != npos) return npos;
      found = static_cast<std::size_t>(p - 3 - b);
    }
    ++p;
  }
  if (found == npos || size - found < kEndRecord) return npos;
  if (found + kEndRecord + U16(b + found + 20) != size) return npos;
  return found;
}

}  // namespace

bool Read(std::string_view bytes, std::size_t maxEntries, std::vector<Record>& out) {
  out.clear();
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  if (size < kEndRecord) return false;
  const std::size_t endAt = EndRecord(b, size);
  if (endAt == static_cast<std::size_t>(-1)) return false;
  const unsigned char* e = b + endAt;
  if (endAt >= kZip64Locator && std::memcmp(e - kZip64Locator, "PK\x06\x07", 4) == 0) return false;
  if (U16(e + 4) != 0 || U16(e + 6) != 0) return false;  // one disk
  const std::uint16_t onDisk = U16(e + 8), total = U16(e + 10);
  const std::uint32_t dirSize = U32(e + 12), dirOffset = U32(e + 16);
  if (onDisk != total || total == 0 || total == 0xFFFF || total > maxEntries) return false;
  if (dirSize == 0xFFFFFFFFu || dirOffset == 0xFFFFFFFFu) return false;
  if (static_cast<std::uint64_t>(dirOffset) + dirSize != endAt) return false;

  out.reserve(total);
  const unsigned char* p = b + dirOffset;
  const unsigned char* const dirEnd = e;
  for (std::size_t i = 0; i < total; ++i) {
    if (static_cast<std::size_t>(dirEnd - p) < kCentralRecord || std::memcmp(p, "PK\x01\x02", 4) != 0) return false;
    Record r;
    r.flags = U16(p + 8);
    r.method = U16(p + 10);
    r.crc = U32(p + 16);
    r.compSize = U32(p + 20);
    r.size = U32(p + 24);
    const std::size_t nameLen = U16(p + 28), extraLen = U16(p + 30), commentLen = U16(p + 32);
    const std::uint16_t disk = U16(p + 34);
    r.localOffset = U32(p + 42);
    // Encrypted (bit 0) or strongly encrypted (bit 6) entries, and other methods, go to libzip.
    if ((r.flags & 0x41u) != 0 || (r.method != 0 && r.method != 8)) return false;
    if (r.compSize == 0xFFFFFFFFu || r.size == 0xFFFFFFFFu || r.localOffset == 0xFFFFFFFFu || disk != 0) return false;
    if (static_cast<std::size_t>(dirEnd - p) - kCentralRecord < nameLen + extraLen + commentLen) return false;
    const unsigned char* name = p + kCentralRecord;
    // An empty name, or one with a NUL byte, is something libzip rewrites.
    if (nameLen == 0 || std::memchr(name, 0, nameLen)) return false;
    // Text flagged as UTF-8 is checked by libzip; take only the ASCII ones here.
    if ((r.flags & 0x800u) && (!Ascii(name, nameLen) || !Ascii(name + nameLen + extraLen, commentLen))) return false;
    if (!PlainExtraFields(name + nameLen, extraLen, true)) return false;
    if (r.localOffset >= dirOffset) return false;
    r.name = std::string_view(reinterpret_cast<const char*>(name), nameLen);
    out.push_back(r);
    p += kCentralRecord + nameLen + extraLen + commentLen;
  }
  return p == dirEnd;
}

bool Data(std::string_view bytes, const Record& record, std::string_view& data) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  if (record.localOffset > size || size - record.localOffset < kLocalHeader) return false;
  const unsigned char* l = b + record.localOffset;
  if (std::memcmp(l, "PK\x03\x04", 4) != 0) return false;
  const std::size_t nameLen = U16(l + 26), extraLen = U16(l + 28);
  const std::size_t start = record.localOffset + kLocalHeader + nameLen + extraLen;
  if (start > size || size - start < record.compSize) return false;
  if (!PlainExtraFields(l + kLocalHeader + nameLen, extraLen, false)) return false;
  data = std::string_view(bytes.data() + start, record.compSize);
  return true;
}

}  // namespace ofd::zipdir
