// Every bound the OFD engine applies to untrusted input, in one place.
//
// A package is attacker-controlled data: a zip whose declared sizes may lie, XML that may nest
// without end, numbers that may be NaN or 1e308, pages that may hold millions of objects. The
// reader checks each of these against the values below and answers with an error (open) or an
// empty/partial result (page reads) instead of growing without bound.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ofd {

struct Limits {
  // Bytes inflated from one zip entry. Reading stops here whatever the entry declares.
  std::size_t maxEntryBytes = 64u * 1024u * 1024u;
  // Bytes inflated from all entries of one document together (parts, attachments, signed values).
  std::size_t maxDocumentBytes = 256u * 1024u * 1024u;
  // Size of the package file itself (read into memory before libzip sees it).
  std::size_t maxPackageBytes = 512u * 1024u * 1024u;
  // Zip entries in one package.
  std::size_t maxEntries = 100000;
  // Pages and template pages listed by Document.xml.
  std::size_t maxPages = 10000;
  std::size_t maxTemplates = 10000;
  // Text objects taken from one page (its templates included); later ones are ignored.
  std::size_t maxTextObjectsPerPage = 200000;
  // Glyphs built for one page; objects past this bound are ignored.
  std::size_t maxGlyphsPerPage = 2000000;
  // Characters of one TextCode.
  std::size_t maxGlyphsPerRun = 100000;
  // Nesting of PageBlock inside PageBlock, and of template pages using template pages.
  std::size_t maxBlockDepth = 64;
  std::size_t maxTemplateDepth = 4;
  // Coordinates, sizes and CTM entries above this magnitude (page millimetres or object units)
  // are treated as invalid.
  double maxCoordinate = 1.0e6;
  // Entries listed by Attachments.xml, CustomTags.xml, Signatures.xml, CustomDatas.
  std::size_t maxListEntries = 10000;
};

// The limits used when a caller passes none.
inline const Limits& DefaultLimits() {
  static const Limits limits{};
  return limits;
}

}  // namespace ofd
