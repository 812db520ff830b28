// Damaged files: truncated, flipped, with broken sector chains and impossible sizes. Each must
// give an error (or, for damage in unused parts, the same content as the intact file), never a
// crash or an out-of-bounds read; run these under AddressSanitizer.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "xls_builder.h"
#include "xls_test_util.h"

using namespace xlstest;

namespace {

// Everything a reader of the workbook could see, as one text; empty when any step fails.
std::string Digest(const Bytes& file, bool* ok = nullptr) {
  // Stays false until the very end, so every early return counts as a failure.
  if (ok) *ok = false;
  xls_error_t e = LIBXLS_OK;
  Book wb = OpenBytes(file, "UTF-8", &e);
  if (!wb) {
    // A failed open must also say why: a null book with LIBXLS_OK fails the calling test.
    EXPECT_NE(e, LIBXLS_OK);
    return {};
  }
  if (xls_parseWorkBook(wb.get()) != LIBXLS_OK) return {};
  std::string out;
  for (DWORD i = 0; i < wb->fonts.count; ++i) out += std::string(wb->fonts.font[i].name) + ";";
  for (DWORD i = 0; i < wb->xfs.count; ++i) out += std::to_string(wb->xfs.xf[i].font) + ",";
  for (DWORD s = 0; s < wb->sheets.count; ++s) {
    out += std::string("|") + wb->sheets.sheet[s].name + "|";
    // Declared after wb, so it is destroyed first, at the end of each round and on early returns.
    Sheet ws(xls_getWorkSheet(wb.get(), static_cast<int>(s)));
    if (!ws) return {};
    if (xls_parseWorkSheet(ws.get()) != LIBXLS_OK) {
      // A sheet that failed to parse must not expose rows that were read before the damage.
      EXPECT_EQ(xls_row(ws.get(), 0), nullptr);
      return {};
    }
    // lastrow is inclusive. The 32-bit counter ends the loop even at row 65535, where a 16-bit one
    // would wrap to 0.
    for (uint32_t r = 0; r <= ws->rows.lastrow; ++r) {
      xlsRow* row = xls_row(ws.get(), static_cast<WORD>(r));
      out += std::to_string(row->height) + ":";
      // Here lcell is one past the last column.
      for (WORD c = 0; c < row->lcell; ++c) {
        const xlsCell* cell = xls_cell(ws.get(), static_cast<WORD>(r), c);
        out += std::to_string(cell->id) + "/" + std::to_string(cell->xf) + "/" + (cell->str ? cell->str : "-") + ",";
      }
    }
    for (DWORD i = 0; i < ws->colinfo.count; ++i) out += std::to_string(ws->colinfo.col[i].width) + ",";
  }
  if (ok) *ok = true;
  return out;
}

// Mixes the record kinds that the damage tests should reach: split shared strings, packed numbers,
// multi-cell records, merged ranges and a chart sheet.
Bytes SampleStream() {
  Biff sst;
  // The first string has 20 characters: ten compressed ones in the SST record, then ten wide ones
  // after the CONTINUE's own option byte. The second string starts exactly at the next boundary,
  // so that part opens with a character count instead.
  std::vector<Bytes> parts = {Cat({{20, 0, 0}, Chars(u"abcdefghij", false)}),
                              Cat({{1}, Chars(u"发票号码校验码开票日", true)}),
                              Cat({{3, 0, 1}, Chars(u"商品名", true)})};
  sst.Sst(2, parts);
  Biff body;
  body.Dimensions(4, 4).ColInfo(0, 3, 2560).Row(0, 400);
  body.LabelSst(0, 0, 15, 0).LabelSst(0, 1, 15, 1).Rk(1, 0, 15, (42u << 2) | 2);
  // These decode to 7 and 12.34: the low bits 3 mean an integer that is divided by 100.
  body.MulRk(1, 1, {{15, (7u << 2) | 2}, {15, (1234u << 2) | 3}});
  body.MulBlank(2, 0, {15, 15, 15}).Number(3, 3, 15, 2.5).Merged({{0, 0, 0, 1}});
  // The 296 labels take 17 bytes each, 5032 in all. That lifts the stream over 4096 bytes, so
  // Compound stores it in regular sectors. With far fewer rows, the FAT chain cases would have no
  // chain to break.
  for (int i = 4; i < 300; ++i)
    body.Label(static_cast<uint16_t>(i), 0, 15, u"行" + std::u16string(1, u'0' + i % 10), true);
  // The chart is listed first and has no records between BOF and EOF, so Digest also covers a
  // sheet without cells, and the worksheet has index 1.
  SheetSpec chart{u"图", XLS_SHEET_CHART, 0, {}, 0x0020};
  SheetSpec sheet{u"表", XLS_SHEET_WORKSHEET, 0, body, 0x0010};
  return Workbook({chart, sheet}, {}, sst);
}

// Comes to 637 bytes, well under 4096, so Compound puts it into ten mini sectors of 64 bytes. The
// mini FAT cases depend on that.
Bytes SmallStream() {
  Biff body;
  body.Label(0, 0, 15, u"小表", true).Number(0, 1, 15, 1);
  SheetSpec sheet{u"S", 0, 0, body, 0x0010};
  return Workbook({sheet}, {}, {});
}

struct Source {
  const char* name;
  Bytes file;
  size_t neededEnd;                                        // every byte before this offset is needed; 0 when not known
  std::vector<std::pair<size_t, size_t>> flipRanges = {};  // where to flip bytes; empty: the first 6000
};

// One file for each storage layout the reader has to follow: regular chains, the mini stream,
// DIFAT sectors, and a real file with its directory at the end.
std::vector<Source> Sources() {
  std::vector<Source> out;
  {
    CfbLayout L;
    Bytes stream = SampleStream();
    Bytes f = Compound(stream, {}, &L);
    // Header, FAT, directory, then the globals and the shared strings.
    out.push_back({"regular", f, L.SectorOffset(L.streamFirst) + stream.size(), {{0, 3200}}});
  }
  {
    CfbLayout L;
    CfbOptions o;
    Bytes stream = SmallStream();
    Bytes f = Compound(stream, o, &L);
    // Rounded up to whole mini sectors: 637 bytes of stream need 640. No flip ranges are given, so
    // the default applies.
    out.push_back({"mini", f, L.SectorOffset(L.miniStreamFirst) + (stream.size() + 63) / 64 * 64});
  }
  {
    CfbLayout L;
    CfbOptions o;
    // Brings the FAT to 303 sectors, past the 109 that fit in the header, so two DIFAT sectors are
    // needed.
    o.extraFatSectors = 300;
    Bytes stream = SampleStream();
    Bytes f = Compound(stream, o, &L);
    // The file is mostly FAT sectors of free entries: flip the header, the first FAT sector,
    // the DIFAT sectors and the directory.
    out.push_back({"difat",
                   f,
                   L.SectorOffset(L.streamFirst) + stream.size(),
                   {{0, L.SectorOffset(1)}, {L.SectorOffset(L.firstDifat), L.SectorOffset(L.dirSector + 1)}}});
  }
  {
    // Calc puts the Workbook stream first and the directory at the end.
    Bytes f = ReadFile(std::string(XLS_TEST_DATA_DIR) + "/calc_template.xls");
    const size_t n = f.size();
    // The 0 switches off the check that early cuts must fail, as this file comes without a layout.
    // The comparison with 1024 keeps the subtraction from wrapping on a short file.
    out.push_back({"calc", f, 0, {{0, 1800}, {n > 1024 ? n - 1024 : 0, n}}});
  }
  return out;
}

}  // namespace

// Each prefix must either fail or read exactly like the whole file. Where the layout is known, any
// cut before neededEnd has to fail.
TEST(XlsDamage, TruncationGivesAnErrorOrTheSameContent) {
  for (const Source& src : Sources()) {
    SCOPED_TRACE(src.name);
    ASSERT_GT(src.file.size(), 1024u);
    bool ok = false;
    const std::string whole = Digest(src.file, &ok);
    // Without an intact baseline that reads, the comparisons below would prove nothing.
    ASSERT_TRUE(ok);
    // Large files get a coarser step to limit the number of full reads. Both steps are odd, so
    // cuts fall at changing positions within fields and sectors.
    const size_t step = src.file.size() > 20000 ? 61 : 7;
    // The first 600 bytes are cut one by one, which covers the 512-byte header and the start of
    // the first sector.
    for (size_t cut = 0; cut < src.file.size(); cut += (cut < 600 ? 1 : step)) {
      Bytes part(src.file.begin(), src.file.begin() + cut);
      bool partOk = false;
      const std::string d = Digest(part, &partOk);
      if (partOk) {
        EXPECT_EQ(d, whole) << "cut at " << cut;
      }
      if (cut < src.neededEnd) {
        EXPECT_FALSE(partOk) << "cut at " << cut;
      }
    }
  }
}

// Most results are dropped on purpose, since a flip may leave the file readable. A failure shows
// as a crash, a sanitizer report or one of the checks inside Digest.
TEST(XlsDamage, FlippedBytesNeverCrash) {
  for (const Source& src : Sources()) {
    SCOPED_TRACE(src.name);
    auto ranges = src.flipRanges;
    // Only the mini source leaves its ranges empty. Its file is six sectors, 3072 bytes, so the
    // default covers it completely.
    if (ranges.empty()) ranges.push_back({0, std::min<size_t>(src.file.size(), 6000)});
    for (auto [from, to] : ranges) {
      for (size_t i = from; i < to && i < src.file.size(); ++i) {
        // A fresh copy each time, so exactly one byte differs from the intact file.
        Bytes f = src.file;
        // Inverts all eight bits, so the byte is certain to change.
        f[i] ^= 0xFF;
        Digest(f);
      }
    }
    // The fixed seed makes each run repeat the same damage. Using rng() directly also keeps the
    // sequence the same across standard libraries, which distributions do not promise.
    std::mt19937 rng(12345);
    // Files over 100000 bytes, such as the DIFAT one, get a tenth of the rounds.
    for (int round = 0; round < (src.file.size() > 100000 ? 30 : 300); ++round) {
      Bytes f = src.file;
      for (int k = 0; k < 8; ++k) f[rng() % f.size()] = static_cast<uint8_t>(rng());
      Digest(f);
    }
  }
}

namespace {

struct Corruption {
  const char* name;
  // Chooses SmallStream over SampleStream, which decides whether there is a mini FAT to damage.
  bool mini;
  uint32_t extraFat;
  // Edits the finished file in place. It gets the layout because sector numbers depend on the
  // stream and on extraFat.
  std::function<void(Bytes&, const CfbLayout&)> apply;
  xls_error_t expected;  // LIBXLS_OK here: any error will do
};

// FAT sectors are consecutive, so entries can be addressed as one flat table across sector
// borders. With 512-byte sectors, the entry for sector 2 is at 512 + 8 = 520.
uint32_t FatEntryOffset(const CfbLayout& L, uint32_t sector) {
  return static_cast<uint32_t>(L.SectorOffset(L.firstFat) + 4 * sector);
}

}  // namespace

// Each case breaks one header, FAT, DIFAT or directory field, and the open call itself has to
// refuse the file with the listed code.
TEST(XlsDamage, CompoundDocumentCorruptions) {
  const uint32_t kEnd = 0xFFFFFFFEu, kFree = 0xFFFFFFFFu;
  // Fixed offsets such as 0x2C, 0x4C or entry + 116 must match where Compound writes those fields.
  // The case with mini sector 100 expects a different code from its neighbours: 100 is within the
  // 128 entries of the mini FAT, but past the ten mini sectors that exist.
  const std::vector<Corruption> cases = {
      {"signature", false, 0, [](Bytes& f, const CfbLayout&) { f[3] = 0; }, LIBXLS_ERROR_PARSE},
      {"sector shift", false, 0, [](Bytes& f, const CfbLayout&) { f[0x1E] = 7; }, LIBXLS_ERROR_PARSE},
      {"mini sector shift", false, 0, [](Bytes& f, const CfbLayout&) { f[0x20] = 7; }, LIBXLS_ERROR_PARSE},
      {"huge FAT count", false, 0, [](Bytes& f, const CfbLayout&) { Set32(f, 0x2C, 0x7FFFFFFF); }, LIBXLS_ERROR_PARSE},
      {"FAT sector beyond the file", false, 0, [](Bytes& f, const CfbLayout&) { Set32(f, 0x4C, 0x00FFFFFF); },
       LIBXLS_ERROR_SEEK},
      {"stream chain loops", false, 0,
       [](Bytes& f, const CfbLayout& L) { Set32(f, FatEntryOffset(L, L.streamFirst + 1), L.streamFirst); },
       LIBXLS_ERROR_PARSE},
      {"stream chain hits a free sector", false, 0,
       [=](Bytes& f, const CfbLayout& L) { Set32(f, FatEntryOffset(L, L.streamFirst), kFree); }, LIBXLS_ERROR_PARSE},
      {"stream chain ends early", false, 0,
       [=](Bytes& f, const CfbLayout& L) { Set32(f, FatEntryOffset(L, L.streamFirst), kEnd); }, LIBXLS_ERROR_PARSE},
      {"stream chain points past the FAT", false, 0,
       [](Bytes& f, const CfbLayout& L) { Set32(f, FatEntryOffset(L, L.streamFirst), 0x00FFFFFF); },
       LIBXLS_ERROR_PARSE},
      {"stream starts past the file", false, 0,
       [](Bytes& f, const CfbLayout& L) { Set32(f, L.DirEntryOffset(1) + 116, 100000); }, LIBXLS_ERROR_PARSE},
      {"stream larger than the file", false, 0,
       [](Bytes& f, const CfbLayout& L) { Set32(f, L.DirEntryOffset(1) + 120, 0xFFFFFFF0u); }, LIBXLS_ERROR_PARSE},
      {"directory beyond the file", false, 0, [](Bytes& f, const CfbLayout&) { Set32(f, 0x30, 5000000); },
       LIBXLS_ERROR_PARSE},
      {"directory chain loops", false, 0,
       [](Bytes& f, const CfbLayout& L) { Set32(f, FatEntryOffset(L, L.dirSector), L.dirSector); }, LIBXLS_ERROR_PARSE},
      {"sibling loop", false, 0, [](Bytes& f, const CfbLayout& L) { Set32(f, L.DirEntryOffset(1) + 68, 1); },
       LIBXLS_ERROR_PARSE},
      {"child out of range", false, 0, [](Bytes& f, const CfbLayout& L) { Set32(f, L.DirEntryOffset(0) + 76, 999); },
       LIBXLS_ERROR_PARSE},
      {"root is not a root", false, 0, [](Bytes& f, const CfbLayout& L) { f[L.DirEntryOffset(0) + 66] = 1; },
       LIBXLS_ERROR_PARSE},
      {"stream entry is a storage", false, 0, [](Bytes& f, const CfbLayout& L) { f[L.DirEntryOffset(1) + 66] = 1; },
       LIBXLS_ERROR_PARSE},
      {"DIFAT sector loops", false, 300,
       [](Bytes& f, const CfbLayout& L) { Set32(f, L.SectorOffset(L.firstDifat) + L.sectorSize - 4, L.firstDifat); },
       LIBXLS_ERROR_PARSE},
      {"DIFAT count too small", false, 300, [](Bytes& f, const CfbLayout&) { Set32(f, 0x48, 1); }, LIBXLS_ERROR_PARSE},
      {"DIFAT chain beyond the file", false, 300,
       [](Bytes& f, const CfbLayout& L) { Set32(f, L.SectorOffset(L.firstDifat) + L.sectorSize - 4, 0x0FFFFFFF); },
       LIBXLS_ERROR_PARSE},
      {"mini chain loops", true, 0,
       [](Bytes& f, const CfbLayout& L) { Set32(f, L.SectorOffset(L.miniFatSector) + 4, 0); }, LIBXLS_ERROR_PARSE},
      {"mini chain past the mini FAT", true, 0,
       [](Bytes& f, const CfbLayout& L) { Set32(f, L.SectorOffset(L.miniFatSector), 100000); }, LIBXLS_ERROR_PARSE},
      {"mini sector past the mini stream", true, 0,
       [](Bytes& f, const CfbLayout& L) { Set32(f, L.DirEntryOffset(1) + 116, 100); }, LIBXLS_ERROR_READ},
      {"mini FAT count huge", true, 0, [](Bytes& f, const CfbLayout&) { Set32(f, 0x40, 0x10000000); },
       LIBXLS_ERROR_PARSE},
      {"mini stream larger than the file", true, 0,
       [](Bytes& f, const CfbLayout& L) { Set32(f, L.DirEntryOffset(0) + 120, 0x7FFFFFFF); }, LIBXLS_ERROR_PARSE},
  };
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.name);
    CfbOptions o;
    o.extraFatSectors = c.extraFat;
    CfbLayout L;
    Bytes f = Compound(c.mini ? SmallStream() : SampleStream(), o, &L);
    // Shows that the file reads before the damage, so a refusal afterwards comes from the one
    // change made by apply.
    ASSERT_FALSE(Digest(f).empty());
    c.apply(f, L);
    xls_error_t e = LIBXLS_OK;
    // No parse call follows: damage to the container must already be found while opening.
    EXPECT_FALSE(OpenBytes(f, "UTF-8", &e));
    EXPECT_EQ(e, c.expected) << xls_getError(e);
  }
}

TEST(XlsDamage, GarbageInTheHighHalfOfAVersion3SizeIsIgnored) {
  CfbLayout L;
  Bytes f = Compound(SampleStream(), {}, &L);
  const std::string whole = Digest(f);
  // The size at 120 stays correct. Version 3 sizes have 32 bits, and a reader that took 64 would
  // see an enormous stream and refuse it.
  Set32(f, L.DirEntryOffset(1) + 124, 0xDEADBEEF);
  EXPECT_EQ(Digest(f), whole);
}

namespace {

struct BiffCorruption {
  const char* name;
  // A function, so each stream is built only when its case runs.
  std::function<Bytes()> stream;
  bool opens;  // the damage is in a sheet: the workbook opens, the sheet does not parse
  // Returned by the open call when `opens` is false, and by xls_parseWorkSheet otherwise.
  xls_error_t expected;
};

// One worksheet with the default fonts and XFs, so XF 15, the last default, is valid in every body
// and does not cause the error itself.
Bytes WithBody(const Biff& body, const Biff& sst = {}) {
  SheetSpec s{u"S", 0, 0, body, 0x0010};
  return Workbook({s}, {}, sst);
}

}  // namespace

TEST(XlsDamage, RecordCorruptions) {
  const std::vector<BiffCorruption> cases = {
      {"no BOF first",
       [] {
         Biff b;
         // A complete and well-formed record, so only its type is wrong.
         b.Eof();
         return b.data;
       },
       false, LIBXLS_ERROR_PARSE},
      {"empty stream", [] { return Bytes{}; }, false, LIBXLS_ERROR_PARSE},
      {"globals without EOF",
       [] {
         Biff b;
         b.Bof(5);
         return b.data;
       },
       false, LIBXLS_ERROR_READ},
      {"record runs past the end",
       [] {
         Bytes s = WithBody({});
         // The last record is the sheet's EOF, a bare 4-byte header. This leaves its type but not
         // its size.
         s.resize(s.size() - 2);
         return s;
       },
       true, LIBXLS_ERROR_READ},
      {"header cut in two",
       [] {
         Biff b;
         b.Bof(5);
         // One byte of a record type, with the rest of the header absent.
         b.data.push_back(0x0A);
         return b.data;
       },
       false, LIBXLS_ERROR_READ},
      {"sheet offset past the stream",
       [] {
         Bytes s = WithBody({});
         // Walks from the start to the first 0x85 0x00 pair, which is the type of the BOUNDSHEET
         // record. The sheet position is 4 bytes further on, just past the record header.
         for (size_t i = 0; i + 4 < s.size(); ++i)
           if (s[i] == 0x85 && s[i + 1] == 0) {
             Set32(s, i + 4, 0x7FFFFFFF);
             break;
           }
         return s;
       },
       true, LIBXLS_ERROR_SEEK},
      {"sheet offset not at a BOF",
       [] {
         Bytes s = WithBody({});
         for (size_t i = 0; i + 4 < s.size(); ++i)
           if (s[i] == 0x85 && s[i + 1] == 0) {
             // Read from there, the version bytes 00 06 look like a record of type 0x0600.
             Set32(s, i + 4, 4);  // inside the globals' BOF
             break;
           }
         return s;
       },
       true, LIBXLS_ERROR_PARSE},
      {"sheet without EOF",
       [] {
         Bytes s = WithBody(Biff().Number(0, 0, 15, 1));
         // Removes only the trailing EOF; the NUMBER record before it stays whole.
         s.resize(s.size() - 4);
         return s;
       },
       true, LIBXLS_ERROR_READ},
      {"shared string index out of range", [] { return WithBody(Biff().LabelSst(0, 0, 15, 0)); }, true,
       LIBXLS_ERROR_PARSE},
      {"MULRK size does not match its columns",
       [] {
         Biff b;
         b.MulRk(0, 0, {{15, 2}, {15, 6}});
         // Byte 2 is the low byte of the record size. The body grows from 18 to 20 bytes, which
         // leaves 14 for the cells, and that is no multiple of the 6 bytes each takes.
         b.data[2] += 2;  // two more bytes declared...
         b.data.push_back(0);
         b.data.push_back(0);  // ...and present
         return WithBody(b);
       },
       true, LIBXLS_ERROR_PARSE},
      {"MULBLANK last before first",
       [] {
         // Row 0, first column 5, one XF index, last column 1. A single cell should end at column
         // 5.
         Bytes body = {0, 0, 5, 0, 15, 0, 1, 0};
         return WithBody(Biff().Rec(0x00BE, body));
       },
       true, LIBXLS_ERROR_PARSE},
      {"column past 255", [] { return WithBody(Biff().Number(0, 256, 15, 1)); }, true, LIBXLS_ERROR_PARSE},
      {"MULBLANK past column 255", [] { return WithBody(Biff().MulBlank(0, 250, std::vector<uint16_t>(10, 15))); },
       true, LIBXLS_ERROR_PARSE},
      {"short NUMBER", [] { return WithBody(Biff().Rec(0x0203, Bytes(8, 0))); }, true, LIBXLS_ERROR_PARSE},
      {"merged count past the record",
       [] {
         // Five ranges would need 40 bytes, and only 8 follow the count.
         return WithBody(Biff().Rec(0x00E5, {5, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
       },
       true, LIBXLS_ERROR_PARSE},
      {"LABEL longer than its record",
       [] {
         // Claims 50 compressed characters but carries two.
         return WithBody(Biff().Cell(0x0204, 0, 0, 15, {50, 0, 0, 'a', 'b'}));
       },
       true, LIBXLS_ERROR_PARSE},
      {"shared string longer than the table",
       [] {
         Biff sst;
         // Claims 100 characters, has five, and no CONTINUE follows to supply more.
         sst.Sst(1, {Cat({{100, 0, 0}, Chars(u"short", false)})});
         return WithBody({}, sst);
       },
       false, LIBXLS_ERROR_PARSE},
      {"continuation without its option byte",
       [] {
         Biff sst;
         // Five of ten characters are in the first record, and the CONTINUE meant to hold the
         // others has an empty body.
         sst.Sst(1, {Cat({{10, 0, 0}, Chars(u"abcde", false)}), Bytes{}});
         return WithBody({}, sst);
       },
       false, LIBXLS_ERROR_PARSE},
      {"short FONT",
       [] {
         Biff styles;
         // Font writes 14 bytes before the name, and this body has 10. As the styles are not
         // empty, Workbook adds no default fonts that could stand in.
         styles.Rec(0x0031, Bytes(10, 0));
         SheetSpec s{u"S", 0, 0, {}, 0x0010};
         return Workbook({s}, styles, {});
       },
       false, LIBXLS_ERROR_PARSE},
      {"phonetic block size past the table",
       [] {
         Biff sst;
         // Option bit 0x04 announces a phonetic block, whose 4-byte size comes before the
         // characters. Here that size is 0x7FFFFFFF, the largest positive 32-bit value, which also
         // exposes signed overflow when it is added to a position.
         sst.Sst(1, {Cat({{2, 0, 0x04}, {0xFF, 0xFF, 0xFF, 0x7F}, Chars(u"ab", false)})});
         return WithBody({}, sst);
       },
       false, LIBXLS_ERROR_PARSE},
  };
  for (const BiffCorruption& c : cases) {
    SCOPED_TRACE(c.name);
    xls_error_t e = LIBXLS_OK;
    Book wb = OpenBytes(Compound(c.stream()), "UTF-8", &e);
    if (!c.opens) {
      EXPECT_FALSE(wb);
      EXPECT_EQ(e, c.expected) << xls_getError(e);
      // Without a workbook there is no sheet to check.
      continue;
    }
    ASSERT_TRUE(wb) << xls_getError(e);
    ASSERT_GE(wb->sheets.count, 1u);
    // Getting the sheet must still work; the damage may only show when it is parsed.
    Sheet ws(xls_getWorkSheet(wb.get(), 0));
    ASSERT_TRUE(ws);
    EXPECT_EQ(xls_parseWorkSheet(ws.get()), c.expected);
    // After the failure both accessors must return null, even where some cells were read before
    // the bad record.
    EXPECT_EQ(xls_row(ws.get(), 0), nullptr);
    EXPECT_EQ(xls_cell(ws.get(), 0, 0), nullptr);
  }
}

// Files of a few kilobytes that describe a huge grid: every row with a cell in the last column,
// and many merged areas over the whole sheet. The reader refuses them with its size error
// instead of building the grid; a sheet just inside the bound is read.
TEST(XlsDamage, HugeGridsAreRefusedWithTheSizeError) {
  struct Case {
    const char* name;
    std::function<Biff()> body;
    xls_error_t expected;
  };
  const std::vector<Case> cases = {
      {"every row reaches the last column",
       [] {
         Biff b;
         // The counter is 32 bits wide because a 16-bit one would never reach 65536. Each row
         // costs a 10-byte record but asks for 256 places, 16,777,216 in total.
         for (uint32_t r = 0; r < 65536; ++r) b.Blank(static_cast<uint16_t>(r), 255, 15);
         return b;
       },
       LIBXLS_ERROR_LIMIT},
      {"4,096 rows of 256 places: just inside",
       [] {
         Biff b;
         // 4096 × 256 is 1,048,576 places, exactly the bound, so this case fails if the reader's
         // comparison is off by one.
         for (uint32_t r = 0; r < 4096; ++r) b.Blank(static_cast<uint16_t>(r), 255, 15);
         return b;
       },
       LIBXLS_OK},
      {"2,000 merged areas over every row",
       [] {
         Biff b;
         b.Dimensions(65536, 256).Blank(0, 0, 15);
         // Each area spans the whole sheet. A thousand of them fit in one record, so Merged is
         // called twice to reach 2000. With only one cell present, the work lies in the merging.
         std::vector<std::array<uint16_t, 4>> areas(1000, std::array<uint16_t, 4>{0, 65535, 0, 255});
         return b.Merged(areas).Merged(areas);
       },
       LIBXLS_ERROR_LIMIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book wb = OpenBytes(Compound(WithBody(c.body())));
    ASSERT_TRUE(wb);
    Sheet ws(xls_getWorkSheet(wb.get(), 0));
    ASSERT_TRUE(ws);
    EXPECT_EQ(xls_parseWorkSheet(ws.get()), c.expected) << xls_getError(c.expected);
    if (c.expected == LIBXLS_OK) {
      // Rows count from 0, so the last of 4096 is 4095. The cell check next to it shows that the
      // far corner was really built.
      EXPECT_EQ(ws->rows.lastrow, 4095);
      EXPECT_EQ(xls_cell(ws.get(), 4095, 255)->id, XLS_RECORD_BLANK);
    } else {
      EXPECT_EQ(xls_row(ws.get(), 0), nullptr);
    }
  }
  // The message has to name the limit in plain digits, the same 1,048,576 that the middle case
  // reaches.
  EXPECT_NE(std::string(xls_getError(LIBXLS_ERROR_LIMIT)).find("1048576"), std::string::npos);
}
