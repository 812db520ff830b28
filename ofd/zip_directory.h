// The central directory of a zip package held in memory, read in place.
//
// This reader takes only the plain form that OFD packages have in practice: one end record at
// the very end of the file, no zip64, one disk, a directory that ends where the end record
// starts, every entry stored or deflated without encryption, and extra fields that do not
// change what a record says. For any other package Read answers false, and the package goes
// to libzip, which knows every form and reports faults in its own words. Every package this
// reader takes is one that libzip opens with the same entries in the same order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ofd::zipdir {

struct Record {
  std::string_view name;  // raw bytes of the entry name, inside the package bytes
  std::uint16_t flags = 0;
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint32_t crc = 0;
  std::uint32_t compSize = 0;
  std::uint32_t size = 0;
  std::uint32_t localOffset = 0;
};

// The records of every entry, in directory order; false (and `out` meaningless) when the
// package is not in the plain form or has more than `maxEntries` entries.
bool Read(std::string_view bytes, std::size_t maxEntries, std::vector<Record>& out);

// The compressed bytes of an entry, found through its local header; false when the local
// header is not a well-formed one or the data would run past the end of the package.
bool Data(std::string_view bytes, const Record& record, std::string_view& data);

}  // namespace ofd::zipdir
