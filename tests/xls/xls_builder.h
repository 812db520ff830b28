// Builds small BIFF8 workbooks and compound documents byte by byte, so tests can place every
// record, CONTINUE boundary and sector exactly where a case needs it.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <cstring>
#include <string>
#include <vector>

namespace xlstest {

using Bytes = std::vector<uint8_t>;

// Appends the low 16 bits of v, low byte first. Higher bits are dropped without complaint, so a
// count or size above 65535 wraps: 65537 is written as 1.
inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first, which together with Put16 gives plain little-endian order.
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Copies the bit pattern through memcpy, since reading a double through an integer pointer would
// be undefined behaviour.
inline void PutDouble(Bytes& b, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  Put32(b, static_cast<uint32_t>(bits));
  Put32(b, static_cast<uint32_t>(bits >> 32));
}
// Overwrites in place and never grows the buffer, so the four bytes at `at` must already exist.
inline void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The top byte is widened to unsigned before the shift, because a value of 0x80 or more shifted by
// 24 does not fit in a signed int.
inline uint32_t Get32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Character data of a BIFF8 string: compressed (one byte each) or UTF-16LE.
inline Bytes Chars(const std::u16string& s, bool wide) {
  Bytes b;
  // The compressed form keeps only the low byte of each character, so it suits text up to U+00FF.
  // Beyond that, pass wide.
  for (char16_t c : s) {
    if (wide)
      Put16(b, c);
    else
      b.push_back(static_cast<uint8_t>(c));
  }
  return b;
}
// count (1 or 2 bytes), option byte, characters.
inline Bytes XlString(const std::u16string& s, int lengthBytes, bool wide) {
  // The count is in characters, not bytes, and a one-byte count wraps at 256. For example u"表"
  // with a one-byte count and wide set gives 01 01 68 88.
  Bytes b;
  if (lengthBytes == 1)
    b.push_back(static_cast<uint8_t>(s.size()));
  else
    Put16(b, static_cast<uint32_t>(s.size()));
  b.push_back(wide ? 1 : 0);
  Bytes c = Chars(s, wide);
  b.insert(b.end(), c.begin(), c.end());
  return b;
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// A stream of BIFF records.
class Biff {
 public:
  Bytes data;

  // The size field is taken from the body, so records built here agree with their headers. Tests
  // that need a mismatch edit `data` afterwards. A long body is not split into CONTINUE records;
  // only Sst writes those.
  Biff& Rec(uint16_t type, const Bytes& body) {
    Put16(data, type);
    Put16(data, static_cast<uint32_t>(body.size()));
    data.insert(data.end(), body.begin(), body.end());
    return *this;
  }
  // Always 20 bytes: a 4-byte header and a 16-byte body. The substream code is 5 for the globals,
  // 0x10 for a worksheet and 0x20 for a chart.
  Biff& Bof(uint16_t substream, uint16_t version = 0x0600) {
    Bytes b;
    Put16(b, version);
    Put16(b, substream);
    Put16(b, 0x0DBB);
    Put16(b, 0x07CC);
    Put32(b, 0);
    Put32(b, 0x06);
    return Rec(0x0809, b);
  }
  // Just a 4-byte header with no body, so cutting the last 4 bytes of a workbook removes exactly
  // the last sheet's EOF.
  Biff& Eof() { return Rec(0x000A, {}); }
  // Height is in twentieths of a point, so 200 means 10 points. The fixed part is 14 bytes,
  // followed by the name, which is stored as UTF-16 with a one-byte count.
  Biff& Font(const std::u16string& name, uint16_t height, uint16_t color = 0x7FFF, uint16_t weight = 400,
             uint8_t charset = 0, uint8_t family = 0, uint16_t flags = 0) {
    Bytes b;
    Put16(b, height);
    Put16(b, flags);
    Put16(b, color);
    Put16(b, weight);
    Put16(b, 0);
    b.push_back(0);
    b.push_back(family);
    b.push_back(charset);
    b.push_back(0);
    Bytes n = XlString(name, 1, true);
    b.insert(b.end(), n.begin(), n.end());
    return Rec(0x0031, b);
  }
  // fill: the 16-bit word with the pattern colour in bits 0-6 and background in 7-13.
  Biff& Xf(uint16_t font, uint16_t fill = 0x20C0 | 64, uint8_t pattern = 0) {
    Bytes b;
    Put16(b, font);
    Put16(b, 0);
    Put16(b, 0x0001);
    b.push_back(0x20);
    b.push_back(0);
    b.push_back(0);
    b.push_back(0);
    Put32(b, 0);
    Put32(b, static_cast<uint32_t>(pattern) << 26);
    Put16(b, fill);
    return Rec(0x00E0, b);
  }
  // Returns the offset of the record's position field, to patch with the sheet's BOF offset.
  size_t BoundSheet(const std::u16string& name, uint8_t type, uint8_t hidden = 0) {
    Bytes b;
    Put32(b, 0);
    b.push_back(hidden);
    b.push_back(type);
    Bytes n = XlString(name, 1, true);
    b.insert(b.end(), n.begin(), n.end());
    // Must be taken before Rec grows the data. The 4 skips the record header, so the offset lands
    // on the zero placeholder at the start of the body.
    const size_t at = data.size() + 4;
    Rec(0x0085, b);
    return at;
  }
  // An SST whose body (after the two counts) is cut into records at the given sizes; the
  // first part's size counts the 8 count bytes. Pieces after the first become CONTINUEs.
  Biff& Sst(uint32_t unique, const std::vector<Bytes>& parts) {
    for (size_t i = 0; i < parts.size(); ++i) {
      Bytes b;
      if (i == 0) {
        Put32(b, unique);
        Put32(b, unique);
      }
      b.insert(b.end(), parts[i].begin(), parts[i].end());
      Rec(i == 0 ? 0x00FC : 0x003C, b);
    }
    return *this;
  }
  // Writes the six bytes shared by the single-cell records, row, column and XF index, and then
  // whatever the record type adds.
  Biff& Cell(uint16_t type, uint16_t row, uint16_t col, uint16_t xf, const Bytes& rest) {
    Bytes b;
    Put16(b, row);
    Put16(b, col);
    Put16(b, xf);
    b.insert(b.end(), rest.begin(), rest.end());
    return Rec(type, b);
  }
  // The index is zero-based and is not checked against any table, so a test can point it past the
  // end.
  Biff& LabelSst(uint16_t row, uint16_t col, uint16_t xf, uint32_t index) {
    Bytes r;
    Put32(r, index);
    return Cell(0x00FD, row, col, xf, r);
  }
  Biff& Label(uint16_t row, uint16_t col, uint16_t xf, const std::u16string& s, bool wide) {
    return Cell(0x0204, row, col, xf, XlString(s, 2, wide));
  }
  Biff& Number(uint16_t row, uint16_t col, uint16_t xf, double d) {
    Bytes r;
    PutDouble(r, d);
    return Cell(0x0203, row, col, xf, r);
  }
  // Takes the value already encoded. Bit 1 marks an integer in the upper 30 bits and bit 0 a
  // division by 100, so 42 is (42 << 2) | 2.
  Biff& Rk(uint16_t row, uint16_t col, uint16_t xf, uint32_t rk) {
    Bytes r;
    Put32(r, rk);
    return Cell(0x027E, row, col, xf, r);
  }
  Biff& Blank(uint16_t row, uint16_t col, uint16_t xf) { return Cell(0x0201, row, col, xf, {}); }
  Biff& MulRk(uint16_t row, uint16_t first, const std::vector<std::pair<uint16_t, uint32_t>>& xfRk) {
    Bytes b;
    Put16(b, row);
    Put16(b, first);
    for (auto [xf, rk] : xfRk) {
      Put16(b, xf);
      Put32(b, rk);
    }
    // The last column is derived from the list: first 1 with two pairs gives 2. The list must not
    // be empty, or last would come before first.
    Put16(b, static_cast<uint32_t>(first + xfRk.size() - 1));
    return Rec(0x00BD, b);
  }
  Biff& MulBlank(uint16_t row, uint16_t first, const std::vector<uint16_t>& xfs) {
    Bytes b;
    Put16(b, row);
    Put16(b, first);
    for (uint16_t xf : xfs) Put16(b, xf);
    // Same rule as in MulRk, with only a 2-byte XF index for each cell.
    Put16(b, static_cast<uint32_t>(first + xfs.size() - 1));
    return Rec(0x00BE, b);
  }
  // A FORMULA whose cached result is text (given by a following STRING record).
  Biff& FormulaText(uint16_t row, uint16_t col, uint16_t xf) {
    // 0xFFFF in the last two bytes of the 8-byte result field says that it holds no number, and
    // the leading 0 says the result is a string. The caller has to add the STRING record itself.
    Bytes r = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    Put16(r, 0);
    Put32(r, 0);
    Put16(r, 0);  // empty formula expression
    return Cell(0x0006, row, col, xf, r);
  }
  Biff& FormulaNumber(uint16_t row, uint16_t col, uint16_t xf, double d) {
    Bytes r;
    PutDouble(r, d);
    // Option flags, a reserved field and an empty expression follow the result, as in FormulaText;
    // both give a 22-byte body.
    Put16(r, 0);
    Put32(r, 0);
    Put16(r, 0);
    return Cell(0x0006, row, col, xf, r);
  }
  // Height is in twentieths of a point. Both column bounds are written as 0, so the record itself
  // claims no cells.
  Biff& Row(uint16_t row, uint16_t height, uint16_t flags = 0x0140, uint16_t xf = 0) {
    Bytes b;
    Put16(b, row);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, height);
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, flags);
    Put16(b, xf);
    return Rec(0x0208, b);
  }
  // Both column numbers are inclusive. Width is in 1/256 of a character, so 2560 is ten
  // characters.
  Biff& ColInfo(uint16_t first, uint16_t last, uint16_t width, uint16_t xf = 15) {
    Bytes b;
    Put16(b, first);
    Put16(b, last);
    Put16(b, width);
    Put16(b, xf);
    Put16(b, 0);
    Put16(b, 0);
    return Rec(0x007D, b);
  }
  // Each range is first row, last row, first column, last column, all inclusive. The body takes 2
  // + 8n bytes, so 1000 ranges need 8002 and still fit the 8224 bytes a BIFF8 record may hold.
  Biff& Merged(const std::vector<std::array<uint16_t, 4>>& ranges) {
    Bytes b;
    Put16(b, static_cast<uint32_t>(ranges.size()));
    for (const auto& r : ranges)
      for (uint16_t v : r) Put16(b, v);
    return Rec(0x00E5, b);
  }
  // The ends are one past the last row and column, and the starts are fixed at 0. The row end has
  // 32 bits because 65536 must fit.
  Biff& Dimensions(uint32_t rowEnd, uint16_t colEnd) {
    Bytes b;
    Put32(b, 0);
    Put32(b, rowEnd);
    Put16(b, 0);
    Put16(b, colEnd);
    Put16(b, 0);
    return Rec(0x0200, b);
  }
  // Copies raw bytes, so positions that BoundSheet returned for `other` are no longer valid in
  // this stream.
  Biff& Append(const Biff& other) {
    data.insert(data.end(), other.data.begin(), other.data.end());
    return *this;
  }
};

// A workbook: globals (BOF, CODEPAGE, fonts, XFs, sheet list, SST, EOF) and one substream per
// sheet. `fonts` and `xfs` default to a minimal set of 5 fonts and 16 XFs when left empty.
struct SheetSpec {
  std::u16string name;
  uint8_t type = 0;
  uint8_t hidden = 0;
  Biff body;  // records between the sheet's BOF and EOF
  // Goes into the sheet's own BOF, while `type` goes into the sheet list. Nothing ties the two
  // together, so a chart sheet has to set both.
  uint16_t bofType = 0x0010;
};

// Sheet positions are unknown while the globals are being written, so the sheet list gets zero
// placeholders that are patched as each substream is added.
inline Bytes Workbook(const std::vector<SheetSpec>& sheets, const Biff& fontsAndXfs, const Biff& sst) {
  Biff g;
  g.Bof(0x0005);
  Bytes cp;
  Put16(cp, 1200);
  g.Rec(0x0042, cp);
  // All or nothing: a caller that supplies any bytes gets no default fonts or XFs. Cells using XF
  // 15 rely on the 16 defaults.
  if (fontsAndXfs.data.empty()) {
    Biff d;
    for (int i = 0; i < 5; ++i) d.Font(u"Arial", 200);
    for (int i = 0; i < 16; ++i) d.Xf(0);
    g.Append(d);
  } else {
    g.Append(fontsAndXfs);
  }
  std::vector<size_t> patch;
  for (const auto& s : sheets) patch.push_back(g.BoundSheet(s.name, s.type, s.hidden));
  g.Append(sst);
  g.Eof();
  for (size_t i = 0; i < sheets.size(); ++i) {
    // Has to run before Bof, while the stream's size is still the offset of this sheet's BOF.
    Set32(g.data, patch[i], static_cast<uint32_t>(g.data.size()));
    g.Bof(sheets[i].bofType);
    g.Append(sheets[i].body);
    g.Eof();
  }
  return g.data;
}

// Compound document options. A stream under 4096 bytes goes into the mini stream.
struct CfbOptions {
  int sectorShift = 9;           // 9 (version 3) or 12 (version 4)
  uint32_t extraFatSectors = 0;  // more FAT sectors than needed, to push FAT into DIFAT sectors
  std::u16string streamName = u"Workbook";
};

// Where the builder put things, so corruption cases can aim at them.
struct CfbLayout {
  size_t sectorSize = 512;
  // Sector numbers and counts, not byte offsets. Check a count before using its first number: a
  // part without sectors still has one, and it equals the start of the next part.
  uint32_t firstFat = 0, fatCount = 0, firstDifat = 0, difatCount = 0;
  uint32_t dirSector = 0, miniFatSector = 0, miniStreamFirst = 0, streamFirst = 0, streamSectors = 0;
  // The header takes up the first sector-sized slot, so sector 0 begins one sector into the file.
  size_t SectorOffset(uint32_t s) const { return (s + 1) * sectorSize; }
  // The builder writes a single directory sector, so i must stay below 4 with 512-byte sectors and
  // below 32 with 4096-byte ones.
  size_t DirEntryOffset(int i) const { return SectorOffset(dirSector) + 128 * i; }
};

// Sectors are laid out in a fixed order: FAT, DIFAT, directory, mini FAT, mini stream, regular
// stream. Sizes are settled first, because every sector number depends on them.
inline Bytes Compound(const Bytes& stream, const CfbOptions& opt = {}, CfbLayout* layoutOut = nullptr) {
  CfbLayout L;
  L.sectorSize = size_t{1} << opt.sectorShift;
  const size_t ss = L.sectorSize;
  const size_t perSector = ss / 4;
  const bool mini = stream.size() < 4096;  // small streams live in the mini stream
  auto sectorsFor = [&](size_t bytes) { return static_cast<uint32_t>((bytes + ss - 1) / ss); };

  uint32_t miniFatSectors = 0, miniStreamSectors = 0, dataSectors = 0;
  size_t miniStreamSize = 0;
  if (mini) {
    const size_t miniSectors = (stream.size() + 63) / 64;
    miniStreamSize = miniSectors * 64;
    miniFatSectors = sectorsFor(miniSectors * 4);
    miniStreamSectors = sectorsFor(miniStreamSize);
  } else {
    dataSectors = sectorsFor(stream.size());
  }
  const uint32_t other = 1 + miniFatSectors + miniStreamSectors + dataSectors;
  // The FAT must also describe its own sectors and the DIFAT's, so the counts are repeated until
  // they stop changing. With 128 entries per sector and 128 other sectors, the first pass sees 129
  // and asks for 2; the second sees 130 and still needs 2.
  uint32_t fat = 1, difat = 0;
  for (;;) {
    const uint32_t total = other + fat + difat;
    const uint32_t needFat = static_cast<uint32_t>((total + perSector - 1) / perSector) + opt.extraFatSectors;
    // The header holds the first 109 FAT sector numbers. Each DIFAT sector holds one less than
    // perSector, as its last slot is the link: 303 FAT sectors leave 194 over, which takes two
    // DIFAT sectors of 127.
    const uint32_t needDifat =
        needFat > 109 ? static_cast<uint32_t>((needFat - 109 + perSector - 2) / (perSector - 1)) : 0;
    if (needFat == fat && needDifat == difat) break;
    fat = needFat;
    difat = needDifat;
  }
  L.firstFat = 0;
  L.fatCount = fat;
  L.firstDifat = fat;
  L.difatCount = difat;
  L.dirSector = fat + difat;
  L.miniFatSector = L.dirSector + 1;
  L.miniStreamFirst = L.miniFatSector + miniFatSectors;
  L.streamFirst = L.miniStreamFirst + miniStreamSectors;
  L.streamSectors = dataSectors;
  const uint32_t totalSectors = L.streamFirst + dataSectors;

  // Entries start as free, and those beyond the last sector stay so. FAT and DIFAT sectors then
  // get their own reserved markers, as they belong to no chain.
  std::vector<uint32_t> fatTable(fat * perSector, 0xFFFFFFFFu);
  for (uint32_t i = 0; i < fat; ++i) fatTable[i] = 0xFFFFFFFDu;
  for (uint32_t i = 0; i < difat; ++i) fatTable[fat + i] = 0xFFFFFFFCu;
  // Links consecutive sectors: chain(5, 3) sets 5 to 6, 6 to 7 and 7 to the end marker. A count of
  // 0 writes nothing, so absent parts need no special case.
  auto chain = [&](uint32_t first, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) fatTable[first + i] = i + 1 < count ? first + i + 1 : 0xFFFFFFFEu;
  };
  chain(L.dirSector, 1);
  chain(L.miniFatSector, miniFatSectors);
  chain(L.miniStreamFirst, miniStreamSectors);
  chain(L.streamFirst, dataSectors);

  Bytes out(ss * (1 + totalSectors), 0);
  static const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(out.data(), sig, 8);
  auto put16 = [&](size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(0x18, 0x3E);
  put16(0x1A, opt.sectorShift == 12 ? 4 : 3);
  put16(0x1C, 0xFFFE);
  put16(0x1E, static_cast<uint16_t>(opt.sectorShift));
  put16(0x20, 6);
  Set32(out, 0x28, opt.sectorShift == 12 ? 1 : 0);
  Set32(out, 0x2C, fat);
  Set32(out, 0x30, L.dirSector);
  // The cutoff has to match the 4096 that decides `mini` above, or a reader would look for the
  // stream in the wrong place.
  Set32(out, 0x38, 4096);
  Set32(out, 0x3C, mini ? L.miniFatSector : 0xFFFFFFFEu);
  Set32(out, 0x40, miniFatSectors);
  Set32(out, 0x44, difat ? L.firstDifat : 0xFFFFFFFEu);
  Set32(out, 0x48, difat);
  for (uint32_t i = 0; i < 109; ++i) Set32(out, 0x4C + 4 * i, i < fat ? i : 0xFFFFFFFFu);
  // DIFAT sectors: FAT sector numbers from 109 on, then the next DIFAT sector.
  for (uint32_t d = 0; d < difat; ++d) {
    const size_t base = L.SectorOffset(L.firstDifat + d);
    for (size_t k = 0; k < perSector - 1; ++k) {
      // The first DIFAT sector carries on from the header at index 109. With 512-byte sectors the
      // second begins at 109 + 127 = 236.
      const size_t idx = 109 + d * (perSector - 1) + k;
      Set32(out, base + 4 * k, idx < fat ? static_cast<uint32_t>(idx) : 0xFFFFFFFFu);
    }
    Set32(out, base + 4 * (perSector - 1), d + 1 < difat ? L.firstDifat + d + 1 : 0xFFFFFFFEu);
  }
  // FAT sectors start at sector 0, so i serves both as sector number and as index into the table.
  for (uint32_t i = 0; i < fat; ++i)
    for (size_t k = 0; k < perSector; ++k) Set32(out, L.SectorOffset(i) + 4 * k, fatTable[i * perSector + k]);

  // The name length is in bytes and includes the terminator, so "Workbook" gives 18. The field is
  // 64 bytes, which limits names to 31 characters. The high half of the size, at 124, stays zero.
  auto dirEntry = [&](int index, const std::u16string& name, uint8_t type, uint32_t child, uint32_t start,
                      uint32_t size) {
    const size_t at = L.DirEntryOffset(index);
    for (size_t k = 0; k < name.size(); ++k) put16(at + 2 * k, name[k]);
    put16(at + 64, static_cast<uint16_t>(2 * (name.size() + 1)));
    out[at + 66] = type;
    out[at + 67] = 1;
    Set32(out, at + 68, 0xFFFFFFFFu);
    Set32(out, at + 72, 0xFFFFFFFFu);
    Set32(out, at + 76, child);
    Set32(out, at + 116, start);
    Set32(out, at + 120, size);
  };
  // Unused entries also need the "none" marker in their links, as 0 would point to the root. This
  // runs before dirEntry, since it would otherwise erase the root's child.
  for (int i = 0; i < static_cast<int>(ss / 128); ++i) {
    Set32(out, L.DirEntryOffset(i) + 68, 0xFFFFFFFFu);
    Set32(out, L.DirEntryOffset(i) + 72, 0xFFFFFFFFu);
    Set32(out, L.DirEntryOffset(i) + 76, 0xFFFFFFFFu);
  }
  // The root's start and size describe the mini stream. In that case the stream's own start is a
  // mini sector number, hence 0 in the next entry.
  dirEntry(0, u"Root Entry", 5, 1, mini ? L.miniStreamFirst : 0xFFFFFFFEu, static_cast<uint32_t>(miniStreamSize));
  dirEntry(1, opt.streamName, 2, 0xFFFFFFFFu, mini ? 0 : L.streamFirst, static_cast<uint32_t>(stream.size()));

  if (mini) {
    const uint32_t miniSectors = static_cast<uint32_t>(miniStreamSize / 64);
    for (uint32_t i = 0; i < miniFatSectors * perSector; ++i) {
      // Mini sectors are chained in order from 0: three of them give 1, 2, end, and the rest of
      // the mini FAT is free.
      const uint32_t v = i < miniSectors ? (i + 1 < miniSectors ? i + 1 : 0xFFFFFFFEu) : 0xFFFFFFFFu;
      Set32(out, L.SectorOffset(L.miniFatSector) + 4 * i, v);
    }
    // An empty vector may return a null data pointer, which memcpy does not allow even for zero
    // bytes.
    if (!stream.empty()) std::memcpy(out.data() + L.SectorOffset(L.miniStreamFirst), stream.data(), stream.size());
  } else {
    std::memcpy(out.data() + L.SectorOffset(L.streamFirst), stream.data(), stream.size());
  }
  if (layoutOut) *layoutOut = L;
  return out;
}

}  // namespace xlstest
