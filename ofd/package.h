// The zip package under a document: entry lookup, bounded inflation and the cache of parsed
// XML parts.
//
// Every entry name is resolved once, to one canonical name (path.h); a package in which two
// entries resolve to the same name, or a name climbs out of the root, is refused as ambiguous
// at open, so every reader of it (text, seals, signature verification) sees the same parts.
// Entries are looked up by normalised name, exactly first and then ignoring ASCII case. A
// package in the plain form of real files has its directory read in place (zip_directory.h);
// any other goes through libzip, which is also opened, on first need, for an entry that the
// in-place read does not take. Every entry is inflated at most once, stopping at
// Limits::maxEntryBytes whatever the zip declares; the sum over the document is bounded by
// Limits::maxDocumentBytes. XML parts are parsed on first use and kept for the life of the
// package, so each part is parsed at most once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "ofd/error.h"
#include "ofd/limits.h"
#include "ofd/zip_directory.h"

struct zip;
struct zip_stat;

namespace ofd {

class Package {
 public:
  ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  // Opens a package file (read whole into memory, bounded by maxPackageBytes).
  static std::unique_ptr<Package> OpenFile(const std::string& path, const Limits& limits, Error& error);
  // Opens a package held in memory; the bytes are copied.
  static std::unique_ptr<Package> OpenMemory(std::string bytes, const Limits& limits, Error& error);

  // Actual zip entry name for a normalised path (exact match, then case-insensitive).
  std::optional<std::string> Find(std::string_view normalisedPath) const;
  bool Exists(std::string_view normalisedPath) const { return Find(normalisedPath).has_value(); }
  // Normalised names of all entries (folders excluded), in zip order; each name once.
  std::vector<std::string> EntryNames() const;
  // The bounds the package was opened with.
  const Limits& limits() const { return limits_; }

  // Inflated bytes of an entry. Not cached: callers that keep the bytes hold them.
  std::optional<std::string> Read(std::string_view normalisedPath, Error& error);

  // Parsed XML of a part, or nullptr when it is missing, too large or not well-formed (the
  // reason is kept in PartError). The document lives as long as the package.
  const pugi::xml_document* Xml(std::string_view normalisedPath);
  const Error* PartError(std::string_view normalisedPath) const;
  // The bytes of an XML part as the parser reads them (after charset conversion), kept with
  // the part: false when the part is missing or too large (the reason is kept in PartError,
  // and Xml answers nullptr for it). The bytes stay valid as long as the package; a later
  // Xml of the part parses a copy of them.
  bool XmlBytes(std::string_view normalisedPath, std::string_view& bytes);
  // Number of XML parts read so far, by the parser or as bytes for the content scanner, each
  // counted once (lets callers check that reads stay lazy).
  std::size_t ParsedPartCount() const { return parsedCount_; }

  // Bytes inflated so far over the whole document.
  std::size_t InflatedBytes() const { return inflated_; }
  // The size an entry's bytes cannot exceed: its declared size where the package's own
  // directory reader serves it (which inflates exactly that many bytes or fails), else nullopt.
  std::optional<std::size_t> SizeBound(std::string_view normalisedPath) const;
  // Size of the package file itself.
  std::size_t PackageBytes() const { return bytes_.size(); }

 private:
  Package(std::string bytes, const Limits& limits);
  bool Init(Error& error);
  // Opens libzip over the bytes (at Init for a package the in-place reader does not take,
  // else on the first entry it leaves to libzip).
  bool OpenZip(Error& error);
  struct Entry {
    std::string name;  // normalised
    std::int64_t index = 0;
  };
  // The entry served for a normalised path: exact match, then ASCII case ignored.
  const Entry* EntryOf(std::string_view normalisedPath) const;
  std::optional<std::int64_t> IndexOf(std::string_view normalisedPath) const;

  // Inflated bytes of an entry, in storage that is not zero-filled before inflating into it.
  struct Buffer {
    std::unique_ptr<char[]> data;
    std::size_t size = 0, capacity = 0;
    void Grow(std::size_t atLeast);
  };
  // Read into a buffer; false with `error` set when the entry cannot be read whole.
  bool ReadInto(std::string_view normalisedPath, Error& error, Buffer& out);
  // The one-call read of an entry whose directory record can be trusted (see package.cpp);
  // false when the entry is left to the streaming read.
  bool ReadWhole(std::int64_t index, const struct zip_stat& st, std::size_t budget, Buffer& out);
  // Inflates (or copies) `compSize` bytes into exactly `size` bytes and checks their CRC.
  static bool Inflate(const char* comp, std::size_t compSize, bool stored, std::size_t size, std::uint32_t crc,
                      Buffer& out);
  // The same read from the package bytes, for an entry of the in-place directory.
  bool ReadDirect(const zipdir::Record& record, std::size_t budget, Buffer& out);

  struct Part {
    Buffer bytes;  // pugixml parses in place unless the bytes were handed out by XmlBytes
    pugi::xml_document doc;
    bool read = false;    // bytes read (and converted) without error
    bool parsed = false;  // Xml was asked for this part
    bool handedOut = false;
    bool ok = false;
    Error error;
  };
  // The part of `key`, its bytes read on first use.
  Part& ReadPart(const std::string& key);
  const pugi::xml_document* Parse(const std::string& key, Part& part);

  std::string bytes_;
  Limits limits_;
  struct zip* zip_ = nullptr;
  std::vector<zipdir::Record> records_;  // the in-place directory, by entry index; else empty
  std::vector<Entry> order_;             // every file entry, in zip order
  std::vector<std::uint32_t> byName_;    // order_ positions sorted by name
  mutable std::vector<std::pair<std::string, std::uint32_t>> folded_;  // by folded name
  mutable bool foldedMade_ = false;
  std::unordered_map<std::string, std::unique_ptr<Part>> parts_;
  std::size_t inflated_ = 0;
  std::size_t parsedCount_ = 0;
  Buffer raw_;  // compressed bytes of the entry being read
};

// Local name of an element or attribute ("ofd:Page" -> "Page").
inline const char* LocalName(const char* qualified) {
  const char* colon = nullptr;
  for (const char* p = qualified; *p; ++p)
    if (*p == ':') colon = p;
  return colon ? colon + 1 : qualified;
}

// First child element whose local name is `name`, whatever its prefix.
pugi::xml_node ChildByLocalName(pugi::xml_node parent, const char* name);
// Text of that child ("" when absent).
const char* ChildText(pugi::xml_node parent, const char* name);
// Attribute by local name.
pugi::xml_attribute AttrByLocalName(pugi::xml_node node, const char* name);

}  // namespace ofd
