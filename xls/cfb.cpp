/*
 * Pulls one named stream out of an OLE2 compound file held in memory. Open checks the header,
 * gathers the FAT and decodes the directory; Find then looks through the root's children and
 * passes the match to ReadStream, which follows the FAT, or the mini FAT for a short stream. Open
 * must succeed before Find, because Find reads dir_[0] without looking whether it exists. The
 * image is borrowed and must outlive the Compound object. Format errors come back as codes, while
 * a failed allocation throws.
 */
#include "cfb.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace billtally::xls {
namespace {

constexpr uint32_t kFreeSect = 0xFFFFFFFFu;
constexpr uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr uint32_t kNoStream = 0xFFFFFFFFu;
// A stream of 4095 bytes is stored in 64-byte mini sectors, one of 4096 bytes in ordinary sectors
// of the FAT.
constexpr uint32_t kMiniStreamCutoff = 4096;
constexpr size_t kHeaderDifatEntries = 109;
constexpr size_t kDirEntrySize = 128;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }

char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool SameName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// left, right and child are indexes into the directory, with kNoStream for none. start counts in
// sectors or in mini sectors, depending on size.
struct DirEntry {
  std::u16string name;
  uint8_t type = 0;
  uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
  uint32_t start = kEndOfChain;
  uint64_t size = 0;
};

class Compound {
 public:
  Compound(const uint8_t* image, size_t size) : image_(image), size_(size) {}

  xls_error_t Open() {
    // The header fields read below end at 0x4C + 4 * 109 = 512, so this one test covers them.
    if (size_ < 512) return LIBXLS_ERROR_PARSE;
    static const uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    if (std::memcmp(image_, kSignature, 8) != 0) return LIBXLS_ERROR_PARSE;
    const uint16_t major = Le16(image_ + 0x1A);
    const uint16_t byteOrder = Le16(image_ + 0x1C);
    const uint16_t sectorShift = Le16(image_ + 0x1E);
    const uint16_t miniShift = Le16(image_ + 0x20);
    if ((major != 3 && major != 4) || byteOrder != 0xFFFE) return LIBXLS_ERROR_PARSE;
    if ((sectorShift != 9 && sectorShift != 12) || miniShift != 6) return LIBXLS_ERROR_PARSE;
    major_ = major;
    // A shift of 9 gives 512 bytes. An image of 1500 bytes then counts 2 sectors, the second with
    // only 476 bytes; ReadChain can use such a short tail, Sector refuses it.
    sectorSize_ = size_t{1} << sectorShift;
    // Sector n starts at (n + 1) * sectorSize; count the sectors that start inside the image.
    sectorCount_ = size_ > sectorSize_ ? (size_ - sectorSize_ + sectorSize_ - 1) / sectorSize_ : 0;

    const uint32_t fatSectors = Le32(image_ + 0x2C);
    firstDir_ = Le32(image_ + 0x30);
    firstMiniFat_ = Le32(image_ + 0x3C);
    miniFatSectors_ = Le32(image_ + 0x40);
    const uint32_t firstDifat = Le32(image_ + 0x44);
    const uint32_t difatSectors = Le32(image_ + 0x48);
    if (fatSectors > sectorCount_ || difatSectors > sectorCount_) return LIBXLS_ERROR_PARSE;

    // FAT sector numbers: 109 in the header, the rest in the DIFAT chain.
    std::vector<uint32_t> fatList;
    fatList.reserve(fatSectors);
    for (size_t i = 0; i < kHeaderDifatEntries && fatList.size() < fatSectors; ++i)
      fatList.push_back(Le32(image_ + 0x4C + 4 * i));
    uint32_t difat = firstDifat;
    std::vector<bool> seenDifat(sectorCount_, false);
    // The last slot of a DIFAT sector links to the next one: 512 bytes hold 127 FAT sector numbers
    // and the link.
    const size_t perDifat = sectorSize_ / 4 - 1;
    // Skipped when the header already named enough sectors, so firstDifat may then hold anything.
    // A repeated sector means the chain loops.
    for (uint32_t n = 0; fatList.size() < fatSectors; ++n) {
      if (n >= difatSectors || difat >= sectorCount_ || seenDifat[difat]) return LIBXLS_ERROR_PARSE;
      seenDifat[difat] = true;
      const uint8_t* sector = nullptr;
      if (auto e = Sector(difat, sector); e != LIBXLS_OK) return e;
      for (size_t i = 0; i < perDifat && fatList.size() < fatSectors; ++i) fatList.push_back(Le32(sector + 4 * i));
      difat = Le32(sector + 4 * perDifat);
    }

    // Joins the FAT sectors in list order, so that fat_[n] is the sector that follows sector n.
    fat_.reserve(fatList.size() * (sectorSize_ / 4));
    for (uint32_t s : fatList) {
      const uint8_t* sector = nullptr;
      if (auto e = Sector(s, sector); e != LIBXLS_OK) return e;
      for (size_t i = 0; i < sectorSize_ / 4; ++i) fat_.push_back(Le32(sector + 4 * i));
    }

    std::vector<uint8_t> dir;
    if (auto e = ReadChain(fat_, firstDir_, SIZE_MAX, dir); e != LIBXLS_OK) return e;
    const size_t entries = dir.size() / kDirEntrySize;
    if (entries == 0) return LIBXLS_ERROR_PARSE;
    dir_.resize(entries);
    for (size_t i = 0; i < entries; ++i) {
      const uint8_t* p = dir.data() + i * kDirEntrySize;
      DirEntry& d = dir_[i];
      const uint16_t nameBytes = Le16(p + 64);
      // The length is in bytes and counts the closing zero: 18 for "Workbook" keeps 8 characters.
      // A bad length leaves the name empty and the entry in place, since the others refer to it by
      // index.
      if (nameBytes >= 2 && nameBytes <= 64 && nameBytes % 2 == 0) {
        for (size_t k = 0; k + 1 < nameBytes / 2u; ++k) d.name.push_back(static_cast<char16_t>(Le16(p + 2 * k)));
      }
      d.type = p[66];
      d.left = Le32(p + 68);
      d.right = Le32(p + 72);
      d.child = Le32(p + 76);
      d.start = Le32(p + 116);
      // Version 3 files may leave garbage in the high half of the size.
      d.size = major_ == 3 ? Le32(p + 120) : Le64(p + 120);
    }
    // Entry 0 must be the root storage: Find starts from its child, and LoadMini takes the mini
    // stream from its start and size.
    if (dir_[0].type != 5) return LIBXLS_ERROR_PARSE;
    return LIBXLS_OK;
  }

  // Gathers the children before comparing names, so the tree need not be sorted properly. The
  // outer loop runs over names, so an earlier name wins wherever its entry stands.
  xls_error_t Find(const std::vector<std::u16string>& names, std::vector<uint8_t>& out) {
    // The root's direct children form a binary tree through left/right; walk it iteratively.
    std::vector<uint32_t> children;
    std::vector<bool> seen(dir_.size(), false);
    std::vector<uint32_t> stack{dir_[0].child};
    while (!stack.empty()) {
      const uint32_t id = stack.back();
      stack.pop_back();
      if (id == kNoStream) continue;
      if (id >= dir_.size() || seen[id]) return LIBXLS_ERROR_PARSE;
      seen[id] = true;
      children.push_back(id);
      stack.push_back(dir_[id].left);
      stack.push_back(dir_[id].right);
    }
    for (const auto& wanted : names) {
      for (uint32_t id : children) {
        const DirEntry& d = dir_[id];
        if (d.type == 2 && SameName(d.name, wanted)) return ReadStream(d, out);
      }
    }
    return LIBXLS_ERROR_PARSE;
  }

 private:
  // Gives a pointer to a full sector. The + 1 steps over the header, which takes up the first
  // sector's room.
  xls_error_t Sector(uint32_t n, const uint8_t*& p) const {
    if (n >= sectorCount_) return LIBXLS_ERROR_SEEK;
    const size_t off = (static_cast<size_t>(n) + 1) * sectorSize_;
    if (off > size_ || size_ - off < sectorSize_) return LIBXLS_ERROR_READ;
    p = image_ + off;
    return LIBXLS_OK;
  }

  // Appends the sectors of the chain at `start` to out: `want` bytes, or the whole chain up to
  // its end mark when want is SIZE_MAX. Only the bytes wanted of the last sector must exist.
  xls_error_t ReadChain(const std::vector<uint32_t>& table, uint32_t start, size_t want,
                        std::vector<uint8_t>& out) const {
    std::vector<bool> seen(table.size(), false);
    uint32_t s = start;
    size_t got = 0;
    // With a known size the end mark is not looked for: 1000 bytes in 512-byte sectors take 512,
    // then 488. A chain that ends early fails on the next turn, as the end mark is no table index.
    while (want == SIZE_MAX ? s != kEndOfChain : got < want) {
      if (s >= table.size() || s >= sectorCount_ || seen[s]) return LIBXLS_ERROR_PARSE;
      seen[s] = true;
      const size_t take = want == SIZE_MAX ? sectorSize_ : std::min(sectorSize_, want - got);
      const size_t off = (static_cast<size_t>(s) + 1) * sectorSize_;
      if (off > size_ || size_ - off < take) return LIBXLS_ERROR_READ;
      out.insert(out.end(), image_ + off, image_ + off + take);
      got += take;
      s = table[s];
    }
    return LIBXLS_OK;
  }

  xls_error_t ReadStream(const DirEntry& d, std::vector<uint8_t>& out) {
    if (d.size > size_) return LIBXLS_ERROR_PARSE;  // a stream cannot be larger than the file
    const size_t want = static_cast<size_t>(d.size);
    out.clear();
    out.reserve(want);
    if (want >= kMiniStreamCutoff) return ReadChain(fat_, d.start, want, out);
    if (want == 0) return LIBXLS_OK;

    if (auto e = LoadMini(); e != LIBXLS_OK) return e;
    std::vector<bool> seen(miniFat_.size(), false);
    uint32_t s = d.start;
    size_t got = 0;
    // Mini sectors are counted from the start of miniStream_, with no header to step over: number
    // 3 starts at byte 192.
    while (got < want) {
      if (s >= miniFat_.size() || seen[s]) return LIBXLS_ERROR_PARSE;
      seen[s] = true;
      const size_t take = std::min<size_t>(64, want - got);
      const size_t off = static_cast<size_t>(s) * 64;
      if (off > miniStream_.size() || miniStream_.size() - off < take) return LIBXLS_ERROR_READ;
      out.insert(out.end(), miniStream_.begin() + off, miniStream_.begin() + off + take);
      got += take;
      s = miniFat_[s];
    }
    return LIBXLS_OK;
  }

  // Fills the mini FAT and the mini stream on first need. The mini stream is itself an ordinary
  // FAT chain, described by the root entry, so it must be in memory before a mini sector can be
  // looked up.
  xls_error_t LoadMini() {
    if (miniLoaded_) return LIBXLS_OK;
    const DirEntry& root = dir_[0];
    if (root.size > size_) return LIBXLS_ERROR_PARSE;
    if (miniFatSectors_ > sectorCount_) return LIBXLS_ERROR_PARSE;
    std::vector<uint8_t> bytes;
    if (auto e = ReadChain(fat_, firstMiniFat_, static_cast<size_t>(miniFatSectors_) * sectorSize_, bytes);
        e != LIBXLS_OK)
      return e;
    miniFat_.resize(bytes.size() / 4);
    for (size_t i = 0; i < miniFat_.size(); ++i) miniFat_[i] = Le32(bytes.data() + 4 * i);
    if (auto e = ReadChain(fat_, root.start, static_cast<size_t>(root.size), miniStream_); e != LIBXLS_OK) return e;
    miniLoaded_ = true;
    return LIBXLS_OK;
  }

  const uint8_t* image_;
  size_t size_;
  uint16_t major_ = 3;
  size_t sectorSize_ = 512;
  size_t sectorCount_ = 0;
  uint32_t firstDir_ = kEndOfChain, firstMiniFat_ = kEndOfChain, miniFatSectors_ = 0;
  std::vector<uint32_t> fat_;
  std::vector<DirEntry> dir_;
  bool miniLoaded_ = false;
  std::vector<uint32_t> miniFat_;
  std::vector<uint8_t> miniStream_;
};

}  // namespace

// On an error out may be unchanged or hold part of the stream, so use it only after LIBXLS_OK.
xls_error_t ReadCompoundStream(const uint8_t* image, size_t size, const std::vector<std::u16string>& names,
                               std::vector<uint8_t>& out) {
  if (image == nullptr) return LIBXLS_ERROR_NULL_ARGUMENT;
  Compound doc(image, size);
  if (auto e = doc.Open(); e != LIBXLS_OK) return e;
  return doc.Find(names, out);
}

}  // namespace billtally::xls
