// Workbooks built record by record, for the cases where placement matters: RK encodings,
// CONTINUE boundaries inside strings, font numbering, compound document layouts.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "xls_builder.h"
#include "xls_test_util.h"

using namespace xlstest;

namespace {

// Mind the order: the string table comes before the styles here, but after them in Workbook().
// Both are Biff, so the compiler would not notice a swap.
Bytes OneSheet(const Biff& body, const Biff& sst = {}, const Biff& styles = {}, const std::u16string& name = u"S") {
  SheetSpec s;
  s.name = name;
  s.body = body;
  return Workbook({s}, styles, sst);
}

// An RK value keeps a signed 30-bit integer above two flag bits: bit 1 says integer, bit 0 says
// divide by 100. RkInt(1234, true) is 1234 * 4 + 3 = 4939. The cast comes before the shift so that
// negative numbers shift as unsigned; v must fit in 30 bits, as the top two are lost.
uint32_t RkInt(int32_t v, bool div100 = false) { return (static_cast<uint32_t>(v) << 2) | 0x02 | (div100 ? 1 : 0); }
// Keeps only the upper half of the double: 1.5 is 0x3FF8000000000000 and becomes 0x3FF80000. The
// low 34 bits of the double must be zero, because the lower half is dropped and the last two bits
// of the upper half are the flags.
uint32_t RkFloat(double d, bool div100 = false) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return static_cast<uint32_t>(bits >> 32) | (div100 ? 1 : 0);
}

}  // namespace

TEST(XlsRecords, RkEncodingsInRkAndMulRk) {
  struct Case {
    uint32_t rk;
    double value;
    const char* text;
  };
  // Covers the four flag combinations, both ends of the integer range and negative values.
  // 1099511627776 is 2 to the power 40, so its mantissa bits are zero and it survives the
  // shortening; divided by 100 it gives a value far beyond the 30-bit integers.
  const Case cases[] = {
      {RkInt(42), 42, "42"},
      {RkInt(-5), -5, "-5"},
      {RkInt(536870911), 536870911, "536870911"},  // largest 30-bit integer
      {RkInt(-536870912), -536870912, "-536870912"},
      {RkInt(1234, true), 12.34, "12.34"},
      {RkInt(-1, true), -0.01, "-0.01"},
      {RkFloat(1.5), 1.5, "1.5"},
      {RkFloat(-2.75), -2.75, "-2.75"},
      {RkFloat(1.5, true), 0.015, "0.015"},
      {RkFloat(1099511627776.0, true), 10995116277.76, "10995116277.76"},
  };
  Biff body;
  std::vector<std::pair<uint16_t, uint32_t>> mul;
  for (size_t i = 0; i < std::size(cases); ++i) {
    body.Rk(0, static_cast<uint16_t>(i), 15, cases[i].rk);
    // Formats alternate between 14 and 15, because each cell in a MULRK record has its own; taking
    // one format for the whole record would fail below.
    mul.push_back({static_cast<uint16_t>(i % 2 ? 15 : 14), cases[i].rk});
  }
  // Starts at column 2, not 0, so the reader has to add the record's first column; case i is
  // looked up at column i + 2.
  body.MulRk(1, 2, mul);
  Book wb = OpenBytes(Compound(OneSheet(body)));
  ASSERT_TRUE(wb);
  Sheet ws = ParsedSheet(wb.get(), 0);
  ASSERT_TRUE(ws);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    const xlsCell* rk = xls_cell(ws.get(), 0, static_cast<WORD>(i));
    const xlsCell* mulrk = xls_cell(ws.get(), 1, static_cast<WORD>(i + 2));
    ASSERT_TRUE(rk && mulrk);
    EXPECT_EQ(rk->id, XLS_RECORD_RK);
    EXPECT_EQ(mulrk->id, XLS_RECORD_MULRK);
    // Allows a few units in the last place, since a division by 100 takes part; the text next to
    // it is compared exactly.
    EXPECT_DOUBLE_EQ(rk->d, cases[i].value);
    EXPECT_DOUBLE_EQ(mulrk->d, cases[i].value);
    EXPECT_STREQ(rk->str, cases[i].text);
    EXPECT_STREQ(mulrk->str, cases[i].text);
    EXPECT_EQ(mulrk->xf, i % 2 ? 15 : 14);
  }
  EXPECT_EQ(xls_row(ws.get(), 1)->fcell, 2);
  // lcell is one past the last column: ten values from column 2 on end at 12.
  EXPECT_EQ(xls_row(ws.get(), 1)->lcell, 2 + std::size(cases));
}

// Each case is an SST body cut into records; the strings it must give.
struct SstCase {
  const char* name;
  std::vector<Bytes> parts;
  std::vector<std::u16string> strings;
};

// A string starts with a two-byte character count, low byte first, and an option byte: 1 for
// UTF-16, 4 for a phonetic block, 8 for rich text runs. When a record ends among the characters,
// the next one opens with a new option byte that may change the width. When it ends elsewhere, the
// data just carries on. The cases below cut at each kind of place.
std::vector<SstCase> SstCases() {
  const std::u16string abc = u"abcdefghij";
  const std::u16string han = u"发票号码校验";
  std::vector<SstCase> cases;
  // count 10, compressed; cut after 4 characters, the rest compressed again.
  cases.push_back({"compressed halves",
                   {Cat({{10, 0, 0}, Chars(abc.substr(0, 4), false)}), Cat({{0}, Chars(abc.substr(4), false)})},
                   {abc}});
  // compressed start, UTF-16 continuation.
  cases.push_back({"compressed then UTF-16",
                   {Cat({{8, 0, 0}, Chars(u"abcd", false)}), Cat({{1}, Chars(u"发票号码", true)})},
                   {u"abcd发票号码"}});
  // UTF-16 start, compressed continuation.
  cases.push_back({"UTF-16 then compressed",
                   {Cat({{8, 0, 1}, Chars(u"发票", true)}), Cat({{0}, Chars(u"abcdef", false)})},
                   {u"发票abcdef"}});
  // cut right after the option byte: the next record opens with the characters' own option byte.
  cases.push_back({"cut after the header", {Bytes{6, 0, 1}, Cat({{1}, Chars(han, true)})}, {han}});
  // cut inside the header itself: header bytes carry on with no option byte.
  cases.push_back({"cut inside the header", {Bytes{6}, Cat({{0, 1}, Chars(han, true)})}, {han}});
  // rich runs and a phonetic block run over the boundary with no option byte.
  {
    // 0x0C announces both extras: 2 runs of 4 bytes and 6 phonetic bytes, stored after the
    // characters. The cut falls between the two runs, so the second record opens with run {3, 0,
    // 5, 0}, then the phonetic bytes, then the header of "ok". A reader that took an option byte
    // here would be one byte off, and "ok" would show it.
    Bytes first = Cat({{3, 0, 0x0C}, {2, 0}, {6, 0, 0, 0}, Chars(u"abc", false), {0, 0, 1, 0}});
    Bytes second = Cat({{3, 0, 5, 0}, {1, 2, 3, 4, 5, 6}, {2, 0, 0}, Chars(u"ok", false)});
    cases.push_back({"runs and phonetic block over the boundary", {first, second}, {u"abc", u"ok"}});
  }
  // the next string starts exactly at a record boundary: it has no option byte in front.
  cases.push_back({"string starts a record",
                   {Cat({{3, 0, 0}, Chars(u"one", false)}), Cat({{2, 0, 1}, Chars(u"二三", true)})},
                   {u"one", u"二三"}});
  // a long string over three records, switching width at each boundary.
  {
    // 5000 + 4000 + 3000 = 12000 characters, 0x2EE0, written as E0 2E. The count covers the whole
    // string in characters, not bytes, whatever the width of each part. The parts take 5003, 8001
    // and 3001 bytes, each below the 8224 a record may hold.
    const std::u16string a = std::u16string(5000, u'a'), b = Repeat(u"汉", 4000), c = std::u16string(3000, u'c');
    const uint16_t n = static_cast<uint16_t>(a.size() + b.size() + c.size());
    cases.push_back({"three records",
                     {Cat({{static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0}, Chars(a, false)}),
                      Cat({{1}, Chars(b, true)}), Cat({{0}, Chars(c, false)})},
                     {a + b + c}});
  }
  return cases;
}

TEST(XlsRecords, SharedStringsSplitByContinue) {
  for (const SstCase& c : SstCases()) {
    SCOPED_TRACE(c.name);
    Biff sst;
    // The declared number of strings must match the case, as the reader's count is checked against
    // it below.
    sst.Sst(static_cast<uint32_t>(c.strings.size()), c.parts);
    Biff body;
    // String i goes to row i, column 0, so a wrong table entry shows up in a known cell.
    for (size_t i = 0; i < c.strings.size(); ++i)
      body.LabelSst(static_cast<uint16_t>(i), 0, 15, static_cast<uint32_t>(i));
    Book wb = OpenBytes(Compound(OneSheet(body, sst)));
    ASSERT_TRUE(wb);
    ASSERT_EQ(wb->sst.count, c.strings.size());
    Sheet ws = ParsedSheet(wb.get(), 0);
    ASSERT_TRUE(ws);
    for (size_t i = 0; i < c.strings.size(); ++i) {
      const xlsCell* cell = xls_cell(ws.get(), static_cast<WORD>(i), 0);
      ASSERT_NE(cell, nullptr);
      EXPECT_EQ(cell->id, XLS_RECORD_LABELSST);
      EXPECT_EQ(Text(ws.get(), static_cast<int>(i), 0), Utf8(c.strings[i]));
    }
  }
}

// The last argument of Label chooses two-byte characters. Only "plain" can be stored in one byte
// each; the others need UTF-16, including a pair that must be joined into one character.
TEST(XlsRecords, LabelTextsInBothWidthsAndCharsets) {
  Biff body;
  body.Label(0, 0, 15, u"plain", false).Label(0, 1, 15, u"发票代码", true).Label(0, 2, 15, u"€😀", true);
  // U+1F600 as a surrogate pair, and a lone high surrogate.
  body.Label(0, 3, 15, std::u16string(u"a") + char16_t(0xD83D), true);
  struct Case {
    const char* charset;
    const char* texts[4];
  };
  // A lone surrogate is no character, so it turns into U+FFFD: EF BF BD in UTF-8, 84 31 A4 37 in
  // GB18030. The pair becomes the single four-byte code 94 39 FC 36, not two replacements.
  const Case cases[] = {
      {"UTF-8", {"plain", "发票代码", "€😀", "a\xEF\xBF\xBD"}},
      {"gb2312", {"plain", "\xB7\xA2\xC6\xB1\xB4\xFA\xC2\xEB", "\xA2\xE3\x94\x39\xFC\x36", "a\x84\x31\xA4\x37"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    Book wb = OpenBytes(Compound(OneSheet(body)), c.charset);
    ASSERT_TRUE(wb);
    Sheet ws = ParsedSheet(wb.get(), 0);
    ASSERT_TRUE(ws);
    for (int col = 0; col < 4; ++col) {
      EXPECT_EQ(xls_cell(ws.get(), 0, static_cast<WORD>(col))->id, XLS_RECORD_LABEL);
      EXPECT_EQ(Text(ws.get(), 0, col), c.texts[col]) << col;
    }
  }
}

TEST(XlsRecords, FontIndexFourDoesNotExist) {
  Biff styles;
  // Fonts F0 to F5 have heights 200, 220 and so on up to 300, so both name and height tell which
  // record was found.
  for (int i = 0; i < 6; ++i)
    styles.Font(u"F" + std::u16string(1, static_cast<char16_t>(u'0' + i)), static_cast<uint16_t>(200 + 20 * i));
  // Cells use format 15, so sixteen formats are needed for it to exist.
  for (int i = 0; i < 16; ++i) styles.Xf(0);
  Book wb = OpenBytes(Compound(OneSheet({}, {}, styles)));
  ASSERT_TRUE(wb);
  ASSERT_EQ(wb->fonts.count, 6u);
  struct Case {
    WORD index;
    const char* name;
  };
  // Indexes 0 to 3 are positions, 4 is nothing, and from 5 on the position is the index minus one.
  // With six records the highest valid index is therefore 6, equal to the count, and 7 is the
  // first one past the end.
  for (const Case& c : {Case{0, "F0"}, Case{3, "F3"}, Case{4, nullptr}, Case{5, "F4"}, Case{6, "F5"}, Case{7, nullptr},
                        Case{0xFFFF, nullptr}}) {
    SCOPED_TRACE(c.index);
    const xlsFont* f = xls_font(wb.get(), c.index);
    if (c.name == nullptr) {
      EXPECT_EQ(f, nullptr);
    } else {
      ASSERT_NE(f, nullptr);
      EXPECT_STREQ(f->name, c.name);
    }
  }
  EXPECT_EQ(xls_font(wb.get(), 5)->height, 280);
}

TEST(XlsRecords, FontAndXfFields) {
  Biff styles;
  // Four plain fonts fill positions 0 to 3, so 黑体 lands at position 4 and is named by index 5 in
  // the format below.
  for (int i = 0; i < 4; ++i) styles.Font(u"Arial", 200);
  styles.Font(u"黑体", 360, 0x0A, 700, 134, 2, 0x0002);
  for (int i = 0; i < 15; ++i) styles.Xf(0);
  // Two colours share one word, seven bits each: the low bits give groundcolor, 0x0D, and the next
  // ones backcolor, 9. This is the sixteenth format, hence index 15.
  styles.Xf(5, static_cast<uint16_t>((9 << 7) | 0x0D), 1);
  Book wb = OpenBytes(Compound(OneSheet({}, {}, styles)));
  ASSERT_TRUE(wb);
  const xlsFont* f = xls_font(wb.get(), wb->xfs.xf[15].font);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name, "黑体");
  EXPECT_EQ(f->height, 360);
  EXPECT_EQ(f->color, 0x0A);
  EXPECT_EQ(f->bold, 700);
  EXPECT_EQ(f->charset, 134);
  EXPECT_EQ(f->family, 2);
  // Italic is bit 0x0002 of the font's option word and comes out as a plain 1.
  EXPECT_EQ(f->italic, 1);
  EXPECT_EQ(wb->xfs.xf[15].groundcolor, 0x0D);
  EXPECT_EQ(wb->xfs.xf[15].backcolor, 9);
  EXPECT_EQ(wb->xfs.xf[15].fillpattern, 1);
}

TEST(XlsRecords, DefaultPalette) {
  struct Case {
    WORD index, fallback;
    DWORD rgb;
  };
  // Indexes 0 to 7 repeat the first eight palette colours, so 2 is red like 10. Outside the
  // palette the fallback decides, and it counts from zero: 2 is the colour of index 10, and 55
  // that of index 63. A fallback of 56 or more is itself out of range and gives black.
  const Case cases[] = {
      {8, 0, 0x000000},    {9, 0, 0xFFFFFF},        {10, 0, 0xFF0000},     {12, 0, 0x0000FF},     {13, 0, 0xFFFF00},
      {22, 0, 0xC0C0C0},   {63, 0, 0x333333},       {0, 1, 0x000000},      {2, 1, 0xFF0000},      {7, 0, 0x00FFFF},
      {64, 0, 0x000000},   {64, 1, 0xFFFFFF},       {0x7FFF, 0, 0x000000}, {0x7FFF, 2, 0xFF0000}, {200, 55, 0x333333},
      {200, 56, 0x000000}, {200, 0xFFFF, 0x000000},
  };
  for (const Case& c : cases) EXPECT_EQ(xls_getColor(c.index, c.fallback), c.rgb) << c.index << "/" << c.fallback;
}

TEST(XlsRecords, CompoundDocumentLayouts) {
  Biff small;
  small.Label(0, 0, 15, u"小", true);
  // A stream below 4096 bytes is kept in the mini stream with its small sectors, a longer one in
  // regular sectors. The two bodies lie on either side of that limit: 599 NUMBER records of 18
  // bytes already make 10782.
  Biff big = small;
  for (int i = 1; i < 600; ++i) big.Number(static_cast<uint16_t>(i), 0, 15, i);  // > 4096 bytes
  struct Case {
    const char* name;
    const Biff* body;
    CfbOptions options;
  };
  CfbOptions mini;
  CfbOptions v4;
  // The shift is a power of two: 2 to the power 12 gives sectors of 4096 bytes.
  v4.sectorShift = 12;
  CfbOptions v4mini = v4;
  CfbOptions difat;
  // A 512-byte DIFAT sector lists 127 FAT sectors and ends with a link to the next one. The 191 or
  // more left after the header's 109 therefore need two, which makes the reader follow that link.
  difat.extraFatSectors = 300;  // 300+ FAT sectors: 109 in the header, the rest in 2 DIFAT sectors
  CfbOptions book;
  book.streamName = u"Book";
  CfbOptions upper;
  // Names in a compound document are compared without regard to case.
  upper.streamName = u"WORKBOOK";
  const Case cases[] = {
      {"regular sectors", &big, {}},      {"mini stream", &small, mini},  {"4096-byte sectors", &big, v4},
      {"4096-byte mini", &small, v4mini}, {"DIFAT sectors", &big, difat}, {"Book stream", &small, book},
      {"name case", &small, upper},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CfbLayout layout;
    Bytes file = Compound(OneSheet(*c.body), c.options, &layout);
    // Checks the file itself: if it had fewer DIFAT sectors, the case would pass without having
    // followed the chain.
    if (c.options.extraFatSectors) ASSERT_GE(layout.difatCount, 2u);
    Book wb = OpenBytes(file);
    ASSERT_TRUE(wb);
    Sheet ws = ParsedSheet(wb.get(), 0);
    ASSERT_TRUE(ws);
    EXPECT_EQ(Text(ws.get(), 0, 0), "小");
    // The last row lies near the end of the stream, so it is right only if the whole sector chain
    // was followed in order.
    if (c.body == &big) EXPECT_EQ(Text(ws.get(), 599, 0), "599");
  }
}

// The name must match as a whole; beginning with "Workbook" is not enough. The container is sound,
// so the error is PARSE and not OPEN.
TEST(XlsRecords, OtherStreamNamesAreNotTheWorkbook) {
  CfbOptions other;
  other.streamName = u"Workbook2";
  xls_error_t e = LIBXLS_OK;
  EXPECT_FALSE(OpenBytes(Compound(OneSheet({}), other), "UTF-8", &e));
  EXPECT_EQ(e, LIBXLS_ERROR_PARSE);
}

TEST(XlsRecords, OnlyBiff8IsRead) {
  Biff g;
  // 0x0500 is the version number of BIFF5; BIFF8 has 0x0600. The reader must refuse it at this
  // first record.
  g.Bof(0x0005, 0x0500).Eof();
  xls_error_t e = LIBXLS_OK;
  EXPECT_FALSE(OpenBytes(Compound(g.data), "UTF-8", &e));
  EXPECT_EQ(e, LIBXLS_ERROR_PARSE);
}

// The reader does not calculate: it takes the result stored with each formula. A text result does
// not fit there and follows in a STRING record, 0x0207, so the reader has to remember which cell
// is waiting for it.
TEST(XlsRecords, FormulaResults) {
  Biff body;
  body.FormulaText(0, 0, 15);
  // A record of this kind must not end the wait, or the text that follows would be lost.
  body.Rec(0x04BC, Bytes(10, 0));  // SHRFMLA between the formula and its STRING
  body.Rec(0x0207, XlString(u"合计", 2, true));
  body.FormulaNumber(0, 1, 15, 2.5);
  body.FormulaText(0, 2, 15);  // no STRING follows: an empty text
  body.Number(0, 3, 15, 7);
  // The NUMBER in between ended the wait of column 2, so that cell must stay empty, and column 3
  // must still read 7.
  body.Rec(0x0207, XlString(u"stray", 2, false));  // a STRING not after a formula changes nothing
  // The eight result bytes: type 1 for a boolean, the value in the third byte, and FF FF at the
  // end to say that this is no number. The three fields added after them, options, calculation
  // chain and formula length, are zero.
  Bytes boolResult = {1, 0, 1, 0, 0, 0, 0xFF, 0xFF};
  Put16(boolResult, 0);
  Put32(boolResult, 0);
  Put16(boolResult, 0);
  body.Cell(0x0006, 0, 4, 15, boolResult);
  // The same layout with type 2, an error; its code 0x2A is #N/A.
  Bytes errorResult = {2, 0, 0x2A, 0, 0, 0, 0xFF, 0xFF};
  Put16(errorResult, 0);
  Put32(errorResult, 0);
  Put16(errorResult, 0);
  body.Cell(0x0006, 0, 5, 15, errorResult);
  Book wb = OpenBytes(Compound(OneSheet(body)));
  ASSERT_TRUE(wb);
  Sheet ws = ParsedSheet(wb.get(), 0);
  ASSERT_TRUE(ws);
  struct Case {
    int col;
    const char* text;
    int32_t l;
    double d;
  };
  // Texts, booleans and errors all have l 0xFFFF; d then holds 1 for TRUE or the error code, 0x2A.
  // Only numbers have l 0, which is also what the plain NUMBER cell in column 3 has.
  for (const Case& c : {Case{0, "合计", 0xFFFF, 0}, Case{1, "2.5", 0, 2.5}, Case{2, "", 0xFFFF, 0}, Case{3, "7", 0, 7},
                        Case{4, "TRUE", 0xFFFF, 1}, Case{5, "#N/A", 0xFFFF, 0x2A}}) {
    SCOPED_TRACE(c.col);
    const xlsCell* cell = xls_cell(ws.get(), 0, static_cast<WORD>(c.col));
    ASSERT_NE(cell, nullptr);
    EXPECT_STREQ(cell->str, c.text);
    EXPECT_EQ(cell->l, c.l);
    EXPECT_EQ(cell->d, c.d);
  }
}

TEST(XlsRecords, BoolErrCells) {
  Biff body;
  // The first byte is the value, the second says how to read it: 0 for a boolean, 1 for an error
  // code. So {0x07, 1} is #DIV/0!. Unlike a boolean formula, a TRUE cell has l 1.
  body.Cell(0x0205, 0, 0, 15, {1, 0}).Cell(0x0205, 0, 1, 15, {0, 0}).Cell(0x0205, 0, 2, 15, {0x07, 1});
  Book wb = OpenBytes(Compound(OneSheet(body)));
  ASSERT_TRUE(wb);
  Sheet ws = ParsedSheet(wb.get(), 0);
  ASSERT_TRUE(ws);
  EXPECT_EQ(Text(ws.get(), 0, 0), "TRUE");
  EXPECT_EQ(xls_cell(ws.get(), 0, 0)->l, 1);
  EXPECT_EQ(Text(ws.get(), 0, 1), "FALSE");
  EXPECT_EQ(Text(ws.get(), 0, 2), "#DIV/0!");
  EXPECT_EQ(xls_cell(ws.get(), 0, 2)->id, XLS_RECORD_BOOLERR);
}

TEST(XlsRecords, RowsColumnsAndPlacesWithoutRecords) {
  Biff body;
  body.Rec(0x0225, {0, 0, 0x2C, 0x01});  // default row height 300 twips
  // DIMENSIONS gives one past the last row and column, so 8 and 5 become lastrow 7 and lastcol 4,
  // although no record reaches row 7.
  body.Dimensions(8, 5);
  // The last number is the format of the columns, used for places that have neither a record nor a
  // row format.
  body.ColInfo(0, 1, 2560, 20).ColInfo(2, 2, 100, 21);
  // Bit 0x80 within 0x01C0 says that the row's format is valid; row 1 leaves it out, so its empty
  // places go by their columns.
  body.Row(1, 400).Row(2, 500, 0x01C0, 22);  // row 2 carries format 22
  body.Number(1, 3, 15, 1).Number(2, 3, 15, 2).Number(4, 2, 15, 3);
  body.Number(4, 2, 16, 4);  // a second record for the same cell: the later one counts
  body.MulBlank(5, 0, {17, 18});
  // Each number group is first row, last row, first column, last column. The spans below come from
  // the first range, 2 by 2 from row 5 on, even though the second covers the same cells. The
  // stored range keeps its 200; it is not cut to the sheet.
  body.Merged({{5, 6, 0, 1}, {0, 20, 0, 200}});  // the second reaches past every row and column
  Book wb = OpenBytes(Compound(OneSheet(body)));
  ASSERT_TRUE(wb);
  Sheet ws = ParsedSheet(wb.get(), 0);
  ASSERT_TRUE(ws);
  xlsWorkSheet* s = ws.get();
  EXPECT_EQ(s->rows.lastrow, 7);  // from DIMENSIONS
  EXPECT_EQ(s->rows.lastcol, 4);
  EXPECT_EQ(s->defrowheight, 300);
  EXPECT_EQ(xls_row(s, 0)->height, 300);
  EXPECT_EQ(xls_row(s, 1)->height, 400);
  EXPECT_EQ(xls_row(s, 2)->height, 500);
  EXPECT_EQ(xls_row(s, 7)->height, 300);
  EXPECT_EQ(xls_row(s, 8), nullptr);
  EXPECT_EQ(xls_row(s, 0)->lcell, 0);
  EXPECT_EQ(xls_cell(s, 0, 0), nullptr);  // a row without cells
  // Places before a row's first record take the row's format, else the column's.
  EXPECT_EQ(xls_cell(s, 1, 0)->xf, 20);
  EXPECT_EQ(xls_cell(s, 1, 2)->xf, 21);
  EXPECT_EQ(xls_cell(s, 2, 0)->xf, 22);
  // Places are filled in only before a row's records, not after them: row 4 ends at column 2.
  EXPECT_EQ(xls_cell(s, 4, 3), nullptr);
  EXPECT_EQ(xls_cell(s, 4, 2)->d, 4);
  EXPECT_EQ(xls_cell(s, 4, 2)->xf, 16);
  EXPECT_EQ(xls_cell(s, 5, 1)->xf, 18);
  EXPECT_EQ(xls_cell(s, 5, 0)->colspan, 2);
  EXPECT_EQ(xls_cell(s, 5, 0)->rowspan, 2);
  EXPECT_EQ(xls_cell(s, 5, 1)->isHidden, 1);
  ASSERT_EQ(s->colinfo.count, 2u);
  EXPECT_EQ(s->colinfo.col[0].width, 2560);
  ASSERT_EQ(s->merged.count, 2u);
  EXPECT_EQ(s->merged.range[1].coll, 200);
}

TEST(XlsRecords, EmbeddedSubstreamsInASheetAreSkipped) {
  // A chart inside a sheet has its own BOF and EOF. If its records were read as cells, 99 would
  // replace the 1 in the first cell and the label would push lastrow to 3. If its EOF were taken
  // for the sheet's, the 2 behind it would be missing.
  Biff chart;
  chart.Bof(0x0020).Number(0, 0, 15, 99).Label(3, 3, 15, u"inside", false).Eof();
  Biff body;
  body.Number(0, 0, 15, 1).Append(chart).Number(0, 1, 15, 2);
  Book wb = OpenBytes(Compound(OneSheet(body)));
  ASSERT_TRUE(wb);
  Sheet ws = ParsedSheet(wb.get(), 0);
  ASSERT_TRUE(ws);
  EXPECT_EQ(xls_cell(ws.get(), 0, 0)->d, 1);
  EXPECT_EQ(xls_cell(ws.get(), 0, 1)->d, 2);
  EXPECT_EQ(ws->rows.lastrow, 0);
}

TEST(XlsRecords, SheetTypesAndVisibility) {
  std::vector<SheetSpec> sheets(4);
  // Each entry gives name, type, visibility, body and the type in the sheet's own BOF, which has
  // to agree with the sheet type: 0x0020 chart, 0x0040 macro sheet, 0x0010 worksheet.
  sheets[0] = {u"Chart", XLS_SHEET_CHART, 0, {}, 0x0020};
  sheets[1] = {u"Macro", XLS_SHEET_MACRO, 0, {}, 0x0040};
  sheets[2] = {u"隐藏", XLS_SHEET_WORKSHEET, 1, {}, 0x0010};
  sheets[3] = {u"Very", XLS_SHEET_WORKSHEET, 2, {}, 0x0010};
  Book wb = OpenBytes(Compound(Workbook(sheets, {}, {})));
  ASSERT_TRUE(wb);
  ASSERT_EQ(wb->sheets.count, 4u);
  EXPECT_EQ(wb->sheets.sheet[0].type, XLS_SHEET_CHART);
  EXPECT_EQ(wb->sheets.sheet[1].type, XLS_SHEET_MACRO);
  EXPECT_EQ(wb->sheets.sheet[2].type, XLS_SHEET_WORKSHEET);
  EXPECT_EQ(wb->sheets.sheet[2].visibility, XLS_SHEET_HIDDEN);
  EXPECT_STREQ(wb->sheets.sheet[2].name, "隐藏");
  EXPECT_EQ(wb->sheets.sheet[3].visibility, XLS_SHEET_VERY_HIDDEN);
  // Indexes run from 0 to count - 1; one past the end and negative ones give null.
  EXPECT_EQ(xls_getWorkSheet(wb.get(), 4), nullptr);
  EXPECT_EQ(xls_getWorkSheet(wb.get(), -1), nullptr);
}

TEST(XlsRecords, SheetOutlivesItsWorkbook) {
  Biff body;
  body.Label(0, 0, 15, u"保留", true);
  Book wb = OpenBytes(Compound(OneSheet(body)));
  ASSERT_TRUE(wb);
  Sheet ws = ParsedSheet(wb.get(), 0);
  ASSERT_TRUE(ws);
  // Closes the workbook first, against the usual order. The sheet's texts must not depend on
  // memory that goes with it.
  wb.reset();
  EXPECT_EQ(Text(ws.get(), 0, 0), "保留");
}

TEST(XlsRecords, ParsingASheetTwiceGivesTheSameCells) {
  Biff body;
  body.Label(0, 0, 15, u"again", false).Number(1, 1, 15, 3);
  Book wb = OpenBytes(Compound(OneSheet(body)));
  ASSERT_TRUE(wb);
  Sheet ws = ParsedSheet(wb.get(), 0);
  ASSERT_TRUE(ws);
  // A second pass must leave the cells as they were, neither doubled nor emptied; parsing the
  // workbook again after its sheets is allowed too.
  ASSERT_EQ(xls_parseWorkSheet(ws.get()), LIBXLS_OK);
  EXPECT_EQ(Text(ws.get(), 0, 0), "again");
  EXPECT_EQ(xls_cell(ws.get(), 1, 1)->d, 3);
  EXPECT_EQ(xls_parseWorkBook(wb.get()), LIBXLS_OK);
}

TEST(XlsRecords, MissingFileAndNullArguments) {
  xls_error_t e = LIBXLS_OK;
  // Capturing has to begin before the call. The message on stderr is part of what callers can rely
  // on and is compared to the letter, newline included.
  testing::internal::CaptureStderr();
  EXPECT_EQ(xls_open_file("/nonexistent/template.xls", "gb2312", &e), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "File \"/nonexistent/template.xls\" not found\n");
  EXPECT_EQ(e, LIBXLS_ERROR_OPEN);
  EXPECT_EQ(xls_open_file(nullptr, "UTF-8", &e), nullptr);
  // The error pointer may be null as well; the failure then shows only in the result.
  EXPECT_EQ(xls_open_buffer(nullptr, 10, "UTF-8", nullptr), nullptr);
  EXPECT_EQ(xls_parseWorkBook(nullptr), LIBXLS_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(xls_parseWorkSheet(nullptr), LIBXLS_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(xls_getWorkSheet(nullptr, 0), nullptr);
  EXPECT_EQ(xls_row(nullptr, 0), nullptr);
  EXPECT_EQ(xls_cell(nullptr, 0, 0), nullptr);
  EXPECT_EQ(xls_font(nullptr, 0), nullptr);
  // Closing null must do nothing, so cleanup code needs no check of its own; here it is enough
  // that the test goes on.
  xls_close_WS(nullptr);
  xls_close_WB(nullptr);
  EXPECT_STRNE(xls_getError(LIBXLS_ERROR_PARSE), xls_getError(LIBXLS_ERROR_READ));
}
