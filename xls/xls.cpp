/*
 * Reads BIFF8 workbooks from a buffer or a file and presents them as plain structs.
 * xls_open_buffer extracts the workbook stream and ParseGlobals fills the shared tables;
 * xls_getWorkSheet makes an empty handle, and xls_parseWorkSheet runs SheetParser to collect the
 * cells and lay out the grid. The public structs point into containers owned by the priv objects,
 * so those must not change once the pointers are set. A sheet is parsed from its workbook's
 * stream, so the workbook must stay open until then. Errors inside are thrown as Failure, and
 * Guard turns them into codes.
 */
#include "xls.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "cfb.h"
#include "text.h"

using billtally::xls::TextEncoder;

struct xlsWorkBookPrivate {
  explicit xlsWorkBookPrivate(const char* charset) : encoder(charset) {}
  // Kept after opening, because each sheet is parsed from it later.
  std::vector<uint8_t> stream;
  TextEncoder encoder;
  xls_error_t parseResult = LIBXLS_ERROR_PARSE;
  std::deque<std::string> strings;  // storage behind every char* of the workbook
  std::vector<st_sheet_data> sheets;
  std::vector<st_font_data> fonts;
  std::vector<st_xf_data> xfs;
  std::vector<st_format_data> formats;
  std::vector<st_sst_string> sst;
};

struct xlsWorkSheetPrivate {
  std::deque<std::string> strings;
  std::vector<st_row_data> rows;
  std::vector<st_cell_data> cells;
  std::vector<st_colinfo_data> colinfo;
  std::vector<st_merged_data> merged;
};

namespace {

struct Failure {
  xls_error_t code;
};

[[noreturn]] void Fail(xls_error_t code = LIBXLS_ERROR_PARSE) { throw Failure{code}; }

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
double LeDouble(const uint8_t* p) {
  const uint64_t bits = Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

constexpr size_t kMaxColumns = 256;
constexpr size_t kMaxRows = 65536;
// A sheet's grid is built dense: every row has a place for each column up to its last cell
// record. A template is a header of a few rows and a few dozen columns (the shipped ones hold
// under 200 places); a file of a few kilobytes that names far-apart places would otherwise cost
// up to 65,536 x 256 places (about 650 MiB). 1,048,576 places (about 40 MiB) is far above any
// template and keeps the work linear in what the reader is willing to build.
constexpr size_t kMaxSheetPlaces = size_t{1} << 20;
// Merged areas mark the places they cover; areas of a sound sheet do not overlap, so together
// they visit each row of each column span at most once: at most every place of the largest
// grid. Overlapping areas (damaged files) are marked as long as the visits stay within that.
constexpr size_t kMaxMergedVisits = kMaxRows * kMaxColumns;
constexpr WORD kDefaultRowHeight = 255;  // twips: 12.75 points
constexpr WORD kRecordShrfmla = 0x04BC, kRecordArray = 0x0221, kRecordTable = 0x0236;
constexpr WORD kRecordDatemode = 0x0022, kRecordWindow1 = 0x003D;

struct Segment {
  const uint8_t* data;
  size_t size;
};

// One BIFF record with the CONTINUE records that follow it.
struct Record {
  WORD type = 0;
  std::vector<Segment> parts;
  // data() and size() cover the first part only. Fields that may run on into a CONTINUE record
  // have to be read through Cursor.
  const uint8_t* data() const { return parts[0].data; }
  size_t size() const { return parts[0].size; }
};

class RecordReader {
 public:
  RecordReader(const std::vector<uint8_t>& stream, size_t pos) : s_(stream), pos_(pos) {}

  // False at the end of the stream; a record that runs past the end is an error.
  bool Next(Record& r) {
    if (pos_ >= s_.size()) return false;
    r.parts.clear();
    r.type = Header(r);
    while (pos_ + 4 <= s_.size() && Le16(s_.data() + pos_) == XLS_RECORD_CONTINUE) Header(r);
    return true;
  }

 private:
  // Reads one four-byte head, adds the body to r and moves past both: a size of 10 moves pos_ by
  // 14. Comparing with the bytes left, instead of adding to pos_, cannot overflow.
  WORD Header(Record& r) {
    if (s_.size() - pos_ < 4) Fail(LIBXLS_ERROR_READ);
    const WORD type = Le16(s_.data() + pos_);
    const size_t size = Le16(s_.data() + pos_ + 2);
    if (s_.size() - pos_ - 4 < size) Fail(LIBXLS_ERROR_READ);
    r.parts.push_back({s_.data() + pos_ + 4, size});
    pos_ += 4 + size;
    return type;
  }

  const std::vector<uint8_t>& s_;
  size_t pos_;
};

// Reads across a record and its CONTINUE parts. Plain bytes flow from one part into the next;
// string characters that do so start the next part with a byte giving their width again.
class Cursor {
 public:
  // Refers to the record's parts without copying them, so the record must not be refilled by Next
  // while the cursor is in use.
  explicit Cursor(const Record& r, size_t offset = 0) : parts_(r.parts) {
    if (offset > parts_[0].size) Fail();
    pos_ = offset;
  }

  // A null out only skips. Running out of parts is an error, so the caller does not go on with
  // half a value.
  void Bytes(uint8_t* out, size_t n) {
    while (n > 0) {
      if (part_ >= parts_.size()) Fail();
      const size_t avail = parts_[part_].size - pos_;
      if (avail == 0) {
        ++part_;
        pos_ = 0;
        continue;
      }
      const size_t take = std::min(avail, n);
      if (out) {
        std::memcpy(out, parts_[part_].data + pos_, take);
        out += take;
      }
      pos_ += take;
      n -= take;
    }
  }
  void Skip(size_t n) { Bytes(nullptr, n); }
  uint8_t U8() {
    uint8_t b;
    Bytes(&b, 1);
    return b;
  }
  uint16_t U16() {
    uint8_t b[2];
    Bytes(b, 2);
    return Le16(b);
  }
  uint32_t U32() {
    uint8_t b[4];
    Bytes(b, 4);
    return Le32(b);
  }

  void Chars(size_t count, bool wide, std::u16string& out) {
    out.reserve(out.size() + std::min<size_t>(count, 65536));
    while (count > 0) {
      if (part_ >= parts_.size()) Fail();
      const size_t avail = parts_[part_].size - pos_;
      // A part that is used up, or a lone byte where two are needed, ends here and the next part's
      // first byte sets the width again. Ten wide characters with 6 bytes left give 3, and if that
      // byte is 0 the other 7 follow as single bytes.
      if (avail == 0 || (wide && avail < 2)) {
        ++part_;
        pos_ = 0;
        if (part_ >= parts_.size() || parts_[part_].size == 0) Fail();
        wide = (parts_[part_].data[0] & 1) != 0;
        pos_ = 1;
        continue;
      }
      const uint8_t* p = parts_[part_].data + pos_;
      const size_t take = std::min(wide ? avail / 2 : avail, count);
      for (size_t i = 0; i < take; ++i)
        out.push_back(wide ? static_cast<char16_t>(Le16(p + 2 * i)) : static_cast<char16_t>(p[i]));
      pos_ += wide ? 2 * take : take;
      count -= take;
    }
  }

  // A BIFF8 string: count (lengthBytes wide), option byte, [runs count], [phonetic size],
  // characters, [runs], [phonetic block]. Runs and phonetic data only when `extended`.
  std::u16string String(int lengthBytes, bool extended) {
    const size_t count = lengthBytes == 1 ? U8() : U16();
    const uint8_t options = U8();
    // Both counts stand before the characters, but their data comes after. It must be skipped, or
    // the next string of the SST would be read from the middle of this one.
    size_t runs = 0, phonetic = 0;
    if (extended && (options & 0x08)) runs = U16();
    if (extended && (options & 0x04)) phonetic = U32();
    std::u16string text;
    Chars(count, (options & 0x01) != 0, text);
    if (runs) Skip(4 * runs);
    if (phonetic) Skip(phonetic);
    return text;
  }

  // Looks at the later parts too: pos_ may stand at the end of one part while the next still has
  // bytes.
  bool AtEnd() const {
    for (size_t i = part_; i < parts_.size(); ++i)
      if ((i == part_ ? parts_[i].size - pos_ : parts_[i].size) > 0) return false;
    return true;
  }

 private:
  const std::vector<Segment>& parts_;
  size_t part_ = 0;
  size_t pos_ = 0;
};

void Need(const Record& r, size_t n) {
  if (r.size() < n) Fail();
}

// A deque does not move its elements when it grows at the end, so pointers given out earlier stay
// valid. In a vector, growth would move short strings together with their text.
char* Keep(std::deque<std::string>& store, std::string text) {
  store.push_back(std::move(text));
  return store.back().data();
}

std::string NumberText(double d) {
  char buffer[40];
  // Fifteen digits hide binary rounding: 0.1 + 0.2 gives "0.3". Values from 1e15 on come out with
  // an exponent.
  std::snprintf(buffer, sizeof buffer, "%.15g", d);
  return buffer;
}

double RkValue(uint32_t rk) {
  double v;
  // Bit 1 marks a signed 30-bit integer, bit 0 a division by 100: 49383 is 12345 * 4 + 3 and gives
  // 123.45. Without bit 1 the upper 30 bits are the top of a double whose other bits are zero, so
  // 0x3FF00000 gives 1.0.
  if (rk & 0x02) {
    v = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  return (rk & 0x01) ? v / 100.0 : v;
}

const char* ErrorText(uint8_t code) {
  switch (code) {
    case 0x00:
      return "#NULL!";
    case 0x07:
      return "#DIV/0!";
    case 0x0F:
      return "#VALUE!";
    case 0x17:
      return "#REF!";
    case 0x1D:
      return "#NAME?";
    case 0x24:
      return "#NUM!";
    case 0x2A:
      return "#N/A";
    case 0x2B:
      return "#GETTING_DATA";
    default:
      return "#ERROR!";
  }
}

void CheckBof(const Record& r, WORD expectedType) {
  if (r.type != XLS_RECORD_BOF) Fail();
  Need(r, 4);
  if (Le16(r.data()) != 0x0600) Fail();  // only BIFF8
  if (expectedType != 0 && Le16(r.data() + 2) != expectedType) Fail();
}

void ParseGlobals(xlsWorkBook* wb) {
  xlsWorkBookPrivate& p = *wb->priv;
  TextEncoder& enc = p.encoder;
  RecordReader reader(p.stream, 0);
  Record r;
  if (!reader.Next(r)) Fail();
  CheckBof(r, 0x0005);
  wb->type = Le16(r.data() + 2);

  bool ended = false;
  while (!ended && reader.Next(r)) {
    switch (r.type) {
      case XLS_RECORD_EOF:
        ended = true;
        break;
      case XLS_RECORD_CODEPAGE:
        Need(r, 2);
        wb->codepage = Le16(r.data());
        break;
      case kRecordDatemode:
        Need(r, 2);
        wb->is1904 = Le16(r.data()) & 1;
        break;
      case kRecordWindow1:
        if (r.size() >= 12) wb->activeSheetIdx = Le16(r.data() + 10);
        break;
      case XLS_RECORD_BOUNDSHEET: {
        Need(r, 8);
        st_sheet_data s{};
        s.filepos = Le32(r.data());
        s.visibility = r.data()[4] & 0x03;
        s.type = r.data()[5];
        Cursor c(r, 6);
        s.name = Keep(p.strings, enc.Encode(c.String(1, false)));
        p.sheets.push_back(s);
        break;
      }
      case XLS_RECORD_FONT: {
        Need(r, 16);
        const uint8_t* d = r.data();
        st_font_data f{};
        f.height = Le16(d);
        f.flag = Le16(d + 2);
        f.italic = (f.flag & 0x02) ? 1 : 0;
        f.color = Le16(d + 4);
        f.bold = Le16(d + 6);
        f.escapement = Le16(d + 8);
        f.underline = d[10];
        f.family = d[11];
        f.charset = d[12];
        Cursor c(r, 14);
        f.name = Keep(p.strings, enc.Encode(c.String(1, false)));
        p.fonts.push_back(f);
        break;
      }
      case XLS_RECORD_XF: {
        Need(r, 20);
        const uint8_t* d = r.data();
        st_xf_data x{};
        x.font = Le16(d);
        x.format = Le16(d + 2);
        x.type = Le16(d + 4);
        x.align = d[6];
        x.rotation = d[7];
        x.ident = d[8];
        x.usedattr = d[9];
        x.linestyle = Le32(d + 10);
        x.linecolor = Le32(d + 14);
        // Two palette indexes of 7 bits share this word: 0x20C0 holds 64 and 65. The fill pattern
        // is in the top six bits of linecolor.
        const WORD fill = Le16(d + 18);
        x.groundcolor = fill & 0x7F;
        x.backcolor = (fill >> 7) & 0x7F;
        x.fillpattern = static_cast<BYTE>(x.linecolor >> 26);
        p.xfs.push_back(x);
        break;
      }
      case XLS_RECORD_FORMAT: {
        Need(r, 5);
        st_format_data f{};
        // XF records name a format by this number, not by its place in the vector.
        f.index = Le16(r.data());
        Cursor c(r, 2);
        f.value = Keep(p.strings, enc.Encode(c.String(2, false)));
        p.formats.push_back(f);
        break;
      }
      case XLS_RECORD_SST: {
        Need(r, 8);
        // LABELSST cells refer to these strings by position, so the order must be kept and none
        // may be left out.
        const uint32_t unique = Le32(r.data() + 4);
        Cursor c(r, 8);
        // Some writers overstate the count: read what is there.
        for (uint32_t i = 0; i < unique && !c.AtEnd(); ++i)
          p.sst.push_back({Keep(p.strings, enc.Encode(c.String(2, true)))});
        break;
      }
      default:
        break;
    }
  }
  if (!ended) Fail(LIBXLS_ERROR_READ);

  wb->charset = Keep(p.strings, enc.Name());
  // Taken only now, since each push_back above could move a vector's elements. Adding to these
  // vectors later would leave the public pointers dangling.
  wb->sheets = {static_cast<DWORD>(p.sheets.size()), p.sheets.data()};
  wb->fonts = {static_cast<DWORD>(p.fonts.size()), p.fonts.data()};
  wb->xfs = {static_cast<DWORD>(p.xfs.size()), p.xfs.data()};
  wb->formats = {static_cast<DWORD>(p.formats.size()), p.formats.data()};
  wb->sst = {static_cast<DWORD>(p.sst.size()), p.sst.data()};
}

struct RowRecord {
  WORD row, height, flags, xf;
};

// What the sheet declares about itself. Build treats it as a minimum and widens it to fit the
// records.
struct Dimensions {
  uint32_t rowEnd = 0;  // one past the last row
  uint32_t colEnd = 0;  // one past the last column
};

// Works in two phases. Run sends the sheet's records to Handle, which gathers them in cells_,
// rowRecords_ and p_; then Build turns them into the grid and sets the public pointers. One object
// parses one sheet once.
class SheetParser {
 public:
  SheetParser(xlsWorkSheet* ws) : ws_(ws), wb_(*ws->workbook->priv), p_(*ws->priv) {}

  void Run() {
    if (ws_->filepos >= wb_.stream.size()) Fail(LIBXLS_ERROR_SEEK);
    RecordReader reader(wb_.stream, ws_->filepos);
    Record r;
    if (!reader.Next(r)) Fail();
    CheckBof(r, 0);
    int depth = 1;
    // Embedded substreams, such as charts, open with their own BOF inside the sheet. depth counts
    // them so that their records are skipped and only the sheet's own EOF ends the loop.
    while (depth > 0) {
      if (!reader.Next(r)) Fail(LIBXLS_ERROR_READ);
      if (r.type == XLS_RECORD_BOF) {
        ++depth;
        pendingFormula_ = SIZE_MAX;
        continue;
      }
      if (r.type == XLS_RECORD_EOF) {
        --depth;
        continue;
      }
      if (depth == 1) Handle(r);
    }
    Build();
  }

 private:
  // The reference holds only until the next AddCell, which may move cells_. The row needs no test,
  // as 16 bits cannot exceed kMaxRows - 1.
  st_cell_data& AddCell(WORD id, WORD row, WORD col, WORD xf) {
    if (col >= kMaxColumns) Fail();
    st_cell_data c{};
    c.id = id;
    c.row = row;
    c.col = col;
    c.xf = xf;
    cells_.push_back(c);
    return cells_.back();
  }

  void Number(st_cell_data& c, double d) {
    c.d = d;
    c.str = Keep(p_.strings, NumberText(d));
  }

  void Handle(const Record& r) {
    const uint8_t* d = r.data();
    const WORD type = r.type;
    // A formula's text comes in a STRING record after it, and these three types may stand between.
    // Anything else means that no text is coming.
    if (type != XLS_RECORD_STRING && type != kRecordShrfmla && type != kRecordArray && type != kRecordTable)
      pendingFormula_ = SIZE_MAX;
    switch (type) {
      case XLS_RECORD_DIMENSION:
        Need(r, 14);
        dims_.rowEnd = std::min<uint32_t>(Le32(d + 4), kMaxRows);
        dims_.colEnd = std::min<uint32_t>(Le16(d + 10), kMaxColumns);
        break;
      case XLS_RECORD_DEFCOLWIDTH:
        Need(r, 2);
        ws_->defcolwidth = Le16(d);
        break;
      case XLS_RECORD_DEFAULTROWHEIGHT:
        Need(r, 4);
        if (Le16(d + 2) != 0) ws_->defrowheight = Le16(d + 2) & 0x7FFF;
        break;
      case XLS_RECORD_ROW: {
        Need(r, 16);
        const WORD flags = Le16(d + 12);
        rowRecords_.push_back(
            {Le16(d), static_cast<WORD>(Le16(d + 6) & 0x7FFF), flags, static_cast<WORD>(Le16(d + 14) & 0x0FFF)});
        break;
      }
      case XLS_RECORD_COLINFO: {
        Need(r, 10);
        p_.colinfo.push_back({Le16(d), Le16(d + 2), Le16(d + 4), Le16(d + 6), Le16(d + 8)});
        break;
      }
      case XLS_RECORD_MERGEDCELLS: {
        Need(r, 2);
        const size_t n = Le16(d);
        Need(r, 2 + 8 * n);
        for (size_t i = 0; i < n; ++i) {
          const uint8_t* m = d + 2 + 8 * i;
          st_merged_data range{Le16(m), Le16(m + 2), Le16(m + 4), Le16(m + 6)};
          // Build subtracts these bounds to get the spans, so an inverted range must not get
          // through.
          if (range.rowl < range.rowf || range.coll < range.colf) Fail();
          p_.merged.push_back(range);
        }
        break;
      }
      case XLS_RECORD_BLANK:
        Need(r, 6);
        AddCell(type, Le16(d), Le16(d + 2), Le16(d + 4));
        break;
      case XLS_RECORD_MULBLANK: {
        Need(r, 6);
        const WORD row = Le16(d), first = Le16(d + 2);
        const WORD last = Le16(d + r.size() - 2);
        // The size must match the columns exactly: 2 to 4 take 6 + 2 * 3 = 12 bytes. The loop's
        // WORD counter cannot wrap round, as AddCell fails at column 256.
        if (last < first || r.size() != 6 + 2 * (size_t{last} - first + 1u)) Fail();
        for (WORD col = first; col <= last; ++col) AddCell(type, row, col, Le16(d + 4 + 2 * (col - first)));
        break;
      }
      case XLS_RECORD_NUMBER: {
        Need(r, 14);
        Number(AddCell(type, Le16(d), Le16(d + 2), Le16(d + 4)), LeDouble(d + 6));
        break;
      }
      case XLS_RECORD_RK: {
        Need(r, 10);
        Number(AddCell(type, Le16(d), Le16(d + 2), Le16(d + 4)), RkValue(Le32(d + 6)));
        break;
      }
      case XLS_RECORD_MULRK: {
        Need(r, 6);
        const WORD row = Le16(d), first = Le16(d + 2);
        const WORD last = Le16(d + r.size() - 2);
        // Six bytes a column here, the XF index and then the RK value: columns 2 to 4 make 24
        // bytes.
        if (last < first || r.size() != 6 + 6 * (size_t{last} - first + 1u)) Fail();
        for (WORD col = first; col <= last; ++col) {
          const uint8_t* e = d + 4 + 6 * (col - first);
          Number(AddCell(type, row, col, Le16(e)), RkValue(Le32(e + 2)));
        }
        break;
      }
      case XLS_RECORD_LABELSST: {
        Need(r, 10);
        const uint32_t index = Le32(d + 6);
        if (index >= wb_.sst.size()) Fail();
        AddCell(type, Le16(d), Le16(d + 2), Le16(d + 4)).str = Keep(p_.strings, wb_.sst[index].str);
        break;
      }
      case XLS_RECORD_LABEL:
      case XLS_RECORD_RSTRING: {
        Need(r, 9);
        Cursor c(r, 6);
        std::string text = wb_.encoder.Encode(c.String(2, false));
        AddCell(type, Le16(d), Le16(d + 2), Le16(d + 4)).str = Keep(p_.strings, std::move(text));
        break;
      }
      case XLS_RECORD_BOOLERR: {
        Need(r, 8);
        st_cell_data& c = AddCell(type, Le16(d), Le16(d + 2), Le16(d + 4));
        const uint8_t value = d[6];
        c.l = value;
        c.d = value;
        // d[7] tells an error from a truth value: a 7 gives "#DIV/0!" with it set and "TRUE"
        // without.
        c.str = Keep(p_.strings, d[7] ? ErrorText(value) : (value ? "TRUE" : "FALSE"));
        break;
      }
      case XLS_RECORD_FORMULA: {
        Need(r, 20);
        st_cell_data& c = AddCell(type, Le16(d), Le16(d + 2), Le16(d + 4));
        // The result takes bytes 6 to 13. 0xFFFF in the last two means it is not a number; then
        // d[6] gives the kind and d[8] the value.
        if (Le16(d + 12) != 0xFFFF) {
          Number(c, LeDouble(d + 6));
          break;
        }
        c.l = 0xFFFF;
        switch (d[6]) {
          case 0:  // text, in the STRING record that follows
            c.str = Keep(p_.strings, "");
            pendingFormula_ = cells_.size() - 1;
            break;
          case 1:
            c.d = d[8];
            c.str = Keep(p_.strings, d[8] ? "TRUE" : "FALSE");
            break;
          case 2:
            c.d = d[8];
            c.str = Keep(p_.strings, ErrorText(d[8]));
            break;
          default:
            c.str = Keep(p_.strings, "");
            break;
        }
        break;
      }
      case XLS_RECORD_STRING: {
        if (pendingFormula_ == SIZE_MAX) break;
        Cursor c(r);
        cells_[pendingFormula_].str = Keep(p_.strings, wb_.encoder.Encode(c.String(2, false)));
        pendingFormula_ = SIZE_MAX;
        break;
      }
      default:
        break;
    }
  }

  // The XF a place without a record shows with: the row's format, else the column's, else
  // the default cell XF 15.
  void ColumnXfs() {
    // XF 15 exists only if there are at least 16 records; otherwise XF 0 is used.
    colXf_.assign(kMaxColumns, ws_->workbook->xfs.count > 15 ? 15 : 0);
    for (const auto& ci : p_.colinfo)
      for (size_t col = ci.first; col <= ci.last && col < kMaxColumns; ++col) colXf_[col] = ci.xf;
  }
  WORD DefaultXf(const st_row_data& row, WORD col) const { return (row.flags & 0x80) ? row.xf : colXf_[col]; }

  // Works in a fixed order: find the extent, make the rows, measure each row, lay out the blank
  // places, put the records over them, then mark merged areas. Marking must come last, since
  // copying a record replaces the whole cell with its span and hidden fields.
  void Build() {
    ColumnXfs();
    size_t lastRow = dims_.rowEnd ? dims_.rowEnd - 1 : 0;
    size_t lastCol = dims_.colEnd ? dims_.colEnd - 1 : 0;
    for (const auto& rr : rowRecords_) lastRow = std::max<size_t>(lastRow, rr.row);
    for (const auto& c : cells_) {
      lastRow = std::max<size_t>(lastRow, c.row);
      lastCol = std::max<size_t>(lastCol, c.col);
    }

    p_.rows.assign(lastRow + 1, st_row_data{});
    for (size_t i = 0; i <= lastRow; ++i) {
      p_.rows[i].index = static_cast<WORD>(i);
      p_.rows[i].height = ws_->defrowheight;
      // Starts at the largest value so that std::min below finds the first cell; rows left without
      // cells go back to 0.
      p_.rows[i].fcell = 0xFFFF;
    }
    for (const auto& rr : rowRecords_) {
      st_row_data& row = p_.rows[rr.row];
      row.height = rr.height;
      row.flags = rr.flags;
      row.xf = (rr.flags & 0x80) ? rr.xf : 0;
      row.xfflags = (rr.flags & 0x80) ? 1 : 0;
    }
    for (const auto& c : cells_) {
      st_row_data& row = p_.rows[c.row];
      row.fcell = std::min<WORD>(row.fcell, c.col);
      // lcell is one past the last cell: cells in columns 2 and 5 give fcell 2 and lcell 6, and so
      // six places from column 0.
      row.lcell = std::max<WORD>(row.lcell, static_cast<WORD>(c.col + 1));
    }
    size_t total = 0;
    for (auto& row : p_.rows) {
      if (row.lcell == 0) row.fcell = 0;
      total += row.lcell;
    }
    if (total > kMaxSheetPlaces) Fail(LIBXLS_ERROR_LIMIT);

    // Sized once for the whole sheet. Rows point to their slices of this vector, so it must not be
    // resized later.
    p_.cells.assign(total, st_cell_data{});
    size_t offset = 0;
    for (auto& row : p_.rows) {
      row.cells.count = row.lcell;
      row.cells.cell = row.lcell ? p_.cells.data() + offset : nullptr;
      for (WORD col = 0; col < row.lcell; ++col) {
        st_cell_data& c = row.cells.cell[col];
        c.id = XLS_RECORD_BLANK;
        c.row = row.index;
        c.col = col;
        c.xf = DefaultXf(row, col);
      }
      offset += row.lcell;
    }
    for (const auto& c : cells_) p_.rows[c.row].cells.cell[c.col] = c;  // a later record wins

    size_t visits = 0;
    for (const auto& m : p_.merged) {
      for (size_t r = m.rowf; r <= m.rowl && r <= lastRow; ++r) {
        st_row_data& row = p_.rows[r];
        const size_t end = std::min<size_t>(size_t{m.coll} + 1, row.lcell);
        // The 1 charges for the row itself, so areas that cover no places use up the allowance
        // too. Rows 0 to 1 by columns 0 to 2, in rows at least three places long, cost 2 * (1 + 3)
        // = 8.
        visits += 1 + (end > m.colf ? end - m.colf : 0);
        if (visits > kMaxMergedVisits) Fail(LIBXLS_ERROR_LIMIT);
        for (size_t col = m.colf; col <= m.coll && col < row.lcell; ++col) {
          st_cell_data& c = row.cells.cell[col];
          // The first place gets the full span, even if part of the area lies outside the grid.
          // Rows 3 to 4 by columns 1 to 3 give rowspan 2 and colspan 3, and the other five places
          // are hidden.
          if (r == m.rowf && col == m.colf) {
            c.colspan = static_cast<WORD>(m.coll - m.colf + 1);
            c.rowspan = static_cast<WORD>(m.rowl - m.rowf + 1);
          } else {
            c.isHidden = 1;
          }
        }
      }
    }

    ws_->rows.lastrow = static_cast<WORD>(lastRow);
    ws_->rows.lastcol = static_cast<WORD>(lastCol);
    ws_->maxcol = static_cast<WORD>(lastCol);
    ws_->rows.row = p_.rows.data();
    ws_->colinfo = {static_cast<DWORD>(p_.colinfo.size()), p_.colinfo.data()};
    ws_->merged = {static_cast<DWORD>(p_.merged.size()), p_.merged.data()};
  }

  xlsWorkSheet* ws_;
  xlsWorkBookPrivate& wb_;
  xlsWorkSheetPrivate& p_;
  std::vector<st_cell_data> cells_;
  std::vector<RowRecord> rowRecords_;
  Dimensions dims_;
  std::vector<WORD> colXf_;
  size_t pendingFormula_ = SIZE_MAX;
};

// Maps a Failure to its code and a failed or impossible allocation to LIBXLS_ERROR_MALLOC. Other
// exceptions pass through.
template <typename F>
xls_error_t Guard(F&& f) {
  try {
    f();
    return LIBXLS_OK;
  } catch (const Failure& e) {
    return e.code;
  } catch (const std::bad_alloc&) {
    return LIBXLS_ERROR_MALLOC;
  } catch (const std::length_error&) {
    return LIBXLS_ERROR_MALLOC;
  }
}

// Puts the handle in its unparsed state. With rows.row null, xls_row and xls_cell return null. A
// width of 8 and the default height stay unless the sheet has records for them.
void ResetSheet(xlsWorkSheet* ws) {
  ws->rows = {0, 0, nullptr};
  ws->colinfo = {0, nullptr};
  ws->merged = {0, nullptr};
  ws->maxcol = 0;
  ws->defcolwidth = 8;
  ws->defrowheight = kDefaultRowHeight;
}

}  // namespace

// On failure returns null and frees what was built; outError may be null. The stream is copied out
// of data, so the buffer may be released once this returns.
xlsWorkBook* xls_open_buffer(const unsigned char* data, size_t size, const char* charset, xls_error_t* outError) {
  xls_error_t dummy;
  xls_error_t& error = outError ? *outError : dummy;
  if (data == nullptr) {
    error = LIBXLS_ERROR_NULL_ARGUMENT;
    return nullptr;
  }
  xlsWorkBook* wb = nullptr;
  error = Guard([&] {
    wb = new xlsWorkBook{};
    wb->priv = new xlsWorkBookPrivate(charset);
    const xls_error_t e = billtally::xls::ReadCompoundStream(data, size, {u"Workbook", u"Book"}, wb->priv->stream);
    if (e != LIBXLS_OK) Fail(e);
    ParseGlobals(wb);
    wb->priv->parseResult = LIBXLS_OK;
  });
  if (error != LIBXLS_OK) {
    xls_close_WB(wb);
    return nullptr;
  }
  return wb;
}

xlsWorkBook* xls_open_file(const char* path, const char* charset, xls_error_t* outError) {
  xls_error_t dummy;
  xls_error_t& error = outError ? *outError : dummy;
  if (path == nullptr) {
    error = LIBXLS_ERROR_NULL_ARGUMENT;
    return nullptr;
  }
  std::vector<unsigned char> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "File \"%s\" not found\n", path);
      error = LIBXLS_ERROR_OPEN;
      return nullptr;
    }
    try {
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::bad_alloc&) {
      error = LIBXLS_ERROR_MALLOC;
      return nullptr;
    }
    if (in.bad()) {
      error = LIBXLS_ERROR_READ;
      return nullptr;
    }
  }
  // An empty vector may give a null data(), which would be reported as a null argument. A real
  // address with size 0 gives a parse error for an empty file.
  static const unsigned char kEmpty = 0;
  return xls_open_buffer(bytes.empty() ? &kEmpty : bytes.data(), bytes.size(), charset, outError);
}

xls_error_t xls_parseWorkBook(xlsWorkBook* pWB) {
  if (pWB == nullptr || pWB->priv == nullptr) return LIBXLS_ERROR_NULL_ARGUMENT;
  return pWB->priv->parseResult;
}

// Only makes a handle; the cells come with xls_parseWorkSheet. Each call gives a new one, which
// the caller frees with xls_close_WS. Null means a bad argument or no memory.
xlsWorkSheet* xls_getWorkSheet(xlsWorkBook* pWB, int num) {
  if (pWB == nullptr || pWB->priv == nullptr || num < 0 || static_cast<DWORD>(num) >= pWB->sheets.count) return nullptr;
  xlsWorkSheet* ws = new (std::nothrow) xlsWorkSheet{};
  if (ws == nullptr) return nullptr;
  ws->priv = new (std::nothrow) xlsWorkSheetPrivate;
  if (ws->priv == nullptr) {
    delete ws;
    return nullptr;
  }
  ws->workbook = pWB;
  ws->filepos = pWB->sheets.sheet[num].filepos;
  ResetSheet(ws);
  return ws;
}

// May be called again on the same handle, but row and cell pointers from before are then invalid.
// After a failure the handle is back in its unparsed state, not half filled.
xls_error_t xls_parseWorkSheet(xlsWorkSheet* pWS) {
  if (pWS == nullptr || pWS->priv == nullptr || pWS->workbook == nullptr || pWS->workbook->priv == nullptr)
    return LIBXLS_ERROR_NULL_ARGUMENT;
  ResetSheet(pWS);
  *pWS->priv = xlsWorkSheetPrivate{};
  const xls_error_t e = Guard([&] { SheetParser(pWS).Run(); });
  if (e != LIBXLS_OK) {
    ResetSheet(pWS);
    *pWS->priv = xlsWorkSheetPrivate{};
  }
  return e;
}

xlsRow* xls_row(xlsWorkSheet* pWS, WORD row) {
  if (pWS == nullptr || pWS->rows.row == nullptr || row > pWS->rows.lastrow) return nullptr;
  return &pWS->rows.row[row];
}

// Gaps before a row's last cell give blank cells; columns past it give null.
xlsCell* xls_cell(xlsWorkSheet* pWS, WORD row, WORD col) {
  xlsRow* r = xls_row(pWS, row);
  if (r == nullptr || col >= r->cells.count) return nullptr;
  return &r->cells.cell[col];
}

xlsFont* xls_font(xlsWorkBook* pWB, WORD fontIndex) {
  if (pWB == nullptr || fontIndex == 4) return nullptr;
  // Index 4 is not used in BIFF, so later indexes are one ahead of the records: font 6 is record
  // 5.
  const DWORD record = fontIndex > 4 ? fontIndex - 1u : fontIndex;
  if (record >= pWB->fonts.count) return nullptr;
  return &pWB->fonts.font[record];
}

// Colours 8 to 63 are the 56 entries and 0 to 7 repeat the first eight: index 10 gives entry 2,
// 0xFF0000. Index 64 becomes 56, past the table, and so gives the fallback, which is a direct
// entry number without the shift by 8.
DWORD xls_getColor(WORD index, WORD fallback) {
  static const DWORD kPalette[56] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
                                     0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
                                     0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
                                     0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
                                     0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
                                     0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
                                     0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333};
  const WORD entry = index >= 8 ? static_cast<WORD>(index - 8) : index;
  if (entry < 56) return kPalette[entry];
  return fallback < 56 ? kPalette[fallback] : 0x000000;
}

// Frees the rows, cells and texts along with the handle, so pointers from xls_row and xls_cell end
// here. The workbook is left open.
void xls_close_WS(xlsWorkSheet* pWS) {
  if (pWS == nullptr) return;
  delete pWS->priv;
  delete pWS;
}

// Does not free the workbook's sheets, which are closed one by one. No sheet may be parsed after
// this.
void xls_close_WB(xlsWorkBook* pWB) {
  if (pWB == nullptr) return;
  delete pWB->priv;
  delete pWB;
}

const char* xls_getError(xls_error_t code) {
  switch (code) {
    case LIBXLS_OK:
      return "No error";
    case LIBXLS_ERROR_OPEN:
      return "Unable to open file";
    case LIBXLS_ERROR_SEEK:
      return "Unable to seek within file";
    case LIBXLS_ERROR_READ:
      return "Unable to read from file";
    case LIBXLS_ERROR_PARSE:
      return "Unable to parse file";
    case LIBXLS_ERROR_MALLOC:
      return "Unable to allocate memory";
    case LIBXLS_ERROR_NULL_ARGUMENT:
      return "Null argument";
    case LIBXLS_ERROR_LIMIT:
      return "The sheet is larger than a template can be (over 1048576 cells, or merged areas that overlap "
             "across the whole sheet)";
  }
  return "Unknown error";
}
