// Workbooks from two independent writers: Spreadsheet::WriteExcel (written during the test run)
// and LibreOffice Calc (kept under data/).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "xls_test_util.h"

using namespace xlstest;

namespace {

// Shows text as lower-case hex, two digits a byte, so that expectations in either charset can be
// written in ASCII and a mismatch prints legibly: 宋 in UTF-8 gives "e5ae8b". Null gives an empty
// string, the same as empty text.
std::string Hex(const char* s) {
  std::string out;
  char buf[3];
  for (; s && *s; ++s) {
    // Without the cast, a byte such as 0xE5 would be negative where char is signed, and would
    // print as "ffffffe5", cut to "ff" by the three-byte buffer.
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(*s));
    out += buf;
  }
  return out;
}

// Goes from the cell to its XF and from there to the font. The XF's font number must pass through
// xls_font, since it is not a plain position in the font array: numbers above 4 lie one too high.
// Null when the cell has no XF.
const xlsFont* CellFont(xlsWorkBook* wb, xlsWorkSheet* ws, int row, int col) {
  const xlsXF* xf = CellXf(wb, xls_cell(ws, static_cast<WORD>(row), static_cast<WORD>(col)));
  return xf ? xls_font(wb, xf->font) : nullptr;
}

// The low seven bits of groundcolor are the palette index of the fill; the fallback 1 stands for
// white when the index is outside the palette. The value for a missing XF is no 24-bit colour, so
// a comparison with an expected fill fails instead of matching by accident.
DWORD CellFill(xlsWorkBook* wb, xlsWorkSheet* ws, int row, int col) {
  const xlsXF* xf = CellXf(wb, xls_cell(ws, static_cast<WORD>(row), static_cast<WORD>(col)));
  return xf ? xls_getColor(xf->groundcolor & 127, 1) : 0xDEADBEEF;
}

}  // namespace

// The workbooks are written once for the suite, and each test then opens the one it needs by
// Path().
class PerlWorkbooks : public ::testing::Test {
 protected:
  // ctest runs each test in its own process, possibly at the same time: each process writes
  // its own copy of the workbooks.
  static void SetUpTestSuite() {
    dir_ = std::string(XLS_TEST_OUTPUT_DIR) + "/" + std::to_string(::getpid());
    std::filesystem::create_directories(dir_);
    const std::string command = std::string("perl '") + XLS_TEST_PERL_SCRIPT + "' '" + dir_ + "'";
    // Only stored here. SetUp checks it before each test, so a failed script is reported as such
    // and not as a workbook that cannot be opened.
    status_ = std::system(command.c_str());
  }
  static void TearDownTestSuite() {
    // With an error_code, remove_all reports a failed cleanup there instead of throwing out of the
    // teardown.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  void SetUp() override { ASSERT_EQ(status_, 0) << "the Perl script failed"; }
  static std::string Path(const char* name) { return dir_ + "/" + name; }
  // Stays -1 until the script has run, so SetUp passes only after a real exit status of 0.
  static inline int status_ = -1;
  static inline std::string dir_;
};

TEST_F(PerlWorkbooks, SheetListHasChartFirstThenWorksheets) {
  Book wb = OpenPath(Path("perl_layout.xls"));
  ASSERT_TRUE(wb);
  // Sheet names are there before this call: ChineseTextsInBothCharsets reads them right after
  // opening. Here the call only has to succeed.
  ASSERT_EQ(xls_parseWorkBook(wb.get()), LIBXLS_OK);
  // ASSERT, not EXPECT: the lines below index the array up to 3.
  ASSERT_EQ(wb->sheets.count, 4u);
  EXPECT_STREQ(wb->sheets.sheet[0].name, "图表");
  EXPECT_EQ(wb->sheets.sheet[0].type, XLS_SHEET_CHART);
  EXPECT_STREQ(wb->sheets.sheet[1].name, "发票清单");
  EXPECT_EQ(wb->sheets.sheet[1].type, XLS_SHEET_WORKSHEET);
  EXPECT_EQ(wb->sheets.sheet[1].visibility, XLS_SHEET_VISIBLE);
  EXPECT_STREQ(wb->sheets.sheet[3].name, "Hidden");
  EXPECT_EQ(wb->sheets.sheet[3].type, XLS_SHEET_WORKSHEET);
  EXPECT_EQ(wb->sheets.sheet[3].visibility, XLS_SHEET_HIDDEN);
  // The chart sheet parses too; it has no cells.
  Sheet chart = ParsedSheet(wb.get(), 0);
  ASSERT_TRUE(chart);
  EXPECT_EQ(xls_cell(chart.get(), 0, 0), nullptr);
}

// Opens one file with five charset arguments and compares raw bytes. The charset is matched
// without regard to case, "gb2312" is widened to GB18030, and an unknown name or null falls back
// to UTF-8. Sheet names, cell texts and font names must all follow the same choice.
TEST_F(PerlWorkbooks, ChineseTextsInBothCharsets) {
  struct Case {
    const char* charset;
    const char* sheetName;  // hex bytes
    const char* header;
    const char* fontName;
    const char* effective;
  };
  // The sheet name 发票清单 shows the difference: four characters of three bytes each in UTF-8 (e58f91
  // is 发), of two bytes each in GB18030 (b7a2 is 发).
  const Case cases[] = {
      {"UTF-8", "e58f91e7a5a8e6b885e58d95", "e5bc80e7a5a8e697a5e69c9f", "e5ae8be4bd93", "UTF-8"},
      {"gb2312", "b7a2c6b1c7e5b5a5", "bfaac6b1c8d5c6da", "cbcecce5", "GB18030"},
      {"GB2312", "b7a2c6b1c7e5b5a5", "bfaac6b1c8d5c6da", "cbcecce5", "GB18030"},
      {"no-such-charset", "e58f91e7a5a8e6b885e58d95", "e5bc80e7a5a8e697a5e69c9f", "e5ae8be4bd93", "UTF-8"},
      {nullptr, "e58f91e7a5a8e6b885e58d95", "e5bc80e7a5a8e697a5e69c9f", "e5ae8be4bd93", "UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset ? c.charset : "(null)");
    Book wb = OpenPath(Path("perl_layout.xls"), c.charset);
    ASSERT_TRUE(wb);
    EXPECT_STREQ(wb->charset, c.effective);
    EXPECT_EQ(Hex(wb->sheets.sheet[1].name), c.sheetName);
    Sheet ws = ParsedSheet(wb.get(), 1);
    ASSERT_TRUE(ws);
    EXPECT_EQ(Hex(xls_cell(ws.get(), 1, 0)->str), c.header);
    const xlsFont* font = CellFont(wb.get(), ws.get(), 0, 0);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(Hex(font->name), c.fontName);
  }
}

// In the expected bytes ü and é are the two-byte codes a8b9 and a8a6, while ï and ö need the
// four-byte codes 81308a37 and 81308b32. A converter limited to two-byte codes would lose those
// two letters.
TEST_F(PerlWorkbooks, NonGbCharactersSurviveTheGbCharset) {
  Book wb = OpenPath(Path("perl_layout.xls"), "gb2312");
  ASSERT_TRUE(wb);
  Sheet ws = ParsedSheet(wb.get(), 1);
  ASSERT_TRUE(ws);
  // "混合 mixed ünïcödé": the accented letters are not in GB2312 but are in GB18030.
  EXPECT_EQ(Hex(xls_cell(ws.get(), 5, 1)->str), "bbecbacf206d6978656420a8b96e81308a376381308b3264a8a6");
}

TEST_F(PerlWorkbooks, HeaderRowsCarryTextsMergesFontsFillsAndSizes) {
  Book wb = OpenPath(Path("perl_layout.xls"));
  ASSERT_TRUE(wb);
  Sheet ws = ParsedSheet(wb.get(), 1);
  ASSERT_TRUE(ws);
  xlsWorkSheet* s = ws.get();

  EXPECT_EQ(Text(s, 0, 0), "发票基本信息");
  EXPECT_EQ(Text(s, 0, 4), "商品信息");
  const char* fields[] = {"开票日期", "发票代码", "发票号码", "校验码", "单价"};
  for (int col = 0; col < 5; ++col) EXPECT_EQ(Text(s, 1, col), fields[col]);
  // Columns 1 to 3 lie under the merged heading: they still exist as cells, but are empty and
  // marked hidden. Only the top left cell carries the text and the span.
  for (int col = 1; col < 4; ++col) {
    EXPECT_EQ(Text(s, 0, col), "");
    EXPECT_EQ(xls_cell(s, 0, static_cast<WORD>(col))->isHidden, 1);
  }
  ASSERT_EQ(s->merged.count, 1u);
  // Both ends of a range are inclusive, so columns 0 to 3 give a colspan of 3 - 0 + 1 = 4. A cell
  // outside every range has colspan 0, not 1, as column 4 shows below.
  EXPECT_EQ(s->merged.range[0].rowf, 0);
  EXPECT_EQ(s->merged.range[0].rowl, 0);
  EXPECT_EQ(s->merged.range[0].colf, 0);
  EXPECT_EQ(s->merged.range[0].coll, 3);
  EXPECT_EQ(xls_cell(s, 0, 0)->colspan, 4);
  EXPECT_EQ(xls_cell(s, 0, 0)->rowspan, 1);
  EXPECT_EQ(xls_cell(s, 0, 4)->colspan, 0);

  // Writer's font records: 0-3 default, 4-9 chart fonts, 10 宋体, 11 Arial 9pt. The XFs name
  // them as 11 and 12 because font index 4 does not exist.
  const xlsFont* group = CellFont(wb.get(), s, 0, 0);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(CellXf(wb.get(), xls_cell(s, 0, 0))->font, 11);
  // Compares addresses, not contents: index 11 must lead to the very record at position 10,
  // because the numbering skips 4.
  EXPECT_EQ(group, &wb->fonts.font[10]);
  EXPECT_STREQ(group->name, "宋体");
  // Font heights are in twentieths of a point: 280 is 14 pt, and 180 further down is 9 pt.
  EXPECT_EQ(group->height, 280);
  EXPECT_EQ(group->bold, 700);
  EXPECT_EQ(xls_getColor(group->color, 0), 0xFF0000u);
  const xlsFont* field = CellFont(wb.get(), s, 1, 0);
  ASSERT_NE(field, nullptr);
  EXPECT_STREQ(field->name, "Arial");
  EXPECT_EQ(field->height, 180);
  EXPECT_EQ(field->bold, 400);
  EXPECT_EQ(field->italic, 1);
  EXPECT_EQ(xls_getColor(field->color, 0), 0x0000FFu);

  EXPECT_EQ(CellFill(wb.get(), s, 0, 0), 0xFFFF00u);
  EXPECT_EQ(CellFill(wb.get(), s, 3, 1), 0xC0C0C0u);

  // set_column(0, 0, 20) and (1, 3, 10): the writer stores 5302 and 2742.
  ASSERT_EQ(s->colinfo.count, 2u);
  EXPECT_EQ(s->colinfo.col[0].first, 0);
  EXPECT_EQ(s->colinfo.col[0].last, 0);
  EXPECT_EQ(s->colinfo.col[0].width, 5302);
  EXPECT_EQ(s->colinfo.col[1].first, 1);
  EXPECT_EQ(s->colinfo.col[1].last, 3);
  EXPECT_EQ(s->colinfo.col[1].width, 2742);
  EXPECT_EQ(xls_row(s, 0)->height, 600);
  EXPECT_EQ(xls_row(s, 1)->height, 315);
  EXPECT_EQ(xls_row(s, 2)->height, 255);  // no ROW record: the default height
}

TEST_F(PerlWorkbooks, NumbersBlanksAndFormulas) {
  Book wb = OpenPath(Path("perl_layout.xls"));
  ASSERT_TRUE(wb);
  Sheet ws = ParsedSheet(wb.get(), 1);
  ASSERT_TRUE(ws);
  xlsWorkSheet* s = ws.get();

  struct Num {
    int col;
    double d;
    const char* text;
  };
  for (const Num& n : {Num{0, 42, "42"}, Num{1, -1.5, "-1.5"}, Num{2, 1e300, "1e+300"}, Num{3, 0.1, "0.1"}}) {
    const xlsCell* c = xls_cell(s, 2, static_cast<WORD>(n.col));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->id, XLS_RECORD_NUMBER);
    // Exact comparison holds even for 0.1, since a NUMBER record stores the full 8-byte double.
    EXPECT_EQ(c->d, n.d);
    EXPECT_STREQ(c->str, n.text);
  }
  // A blank cell has a null str. That differs from a formula whose result is an empty text, which
  // has "" (see StyledBlanksAndFormulaResults).
  const xlsCell* blank = xls_cell(s, 3, 1);
  EXPECT_EQ(blank->id, XLS_RECORD_BLANK);
  EXPECT_EQ(blank->str, nullptr);
  // No record exists for this place; the reader supplies a blank cell with format 15, the default
  // cell format.
  const xlsCell* none = xls_cell(s, 3, 0);  // before the row's first record
  EXPECT_EQ(none->id, XLS_RECORD_BLANK);
  EXPECT_EQ(none->xf, 15);
  // fcell is the first column with a record and lcell is one past the last, so 1 and 3 mean
  // columns 1 and 2. From lcell on, xls_cell gives null.
  EXPECT_EQ(xls_row(s, 3)->fcell, 1);
  EXPECT_EQ(xls_row(s, 3)->lcell, 3);
  EXPECT_EQ(xls_cell(s, 3, 3), nullptr);

  // For formulas, l tells the kind of result: 0xFFFF for a text in str, 0 for a number in d. A
  // caller must look at l first, as str is filled in both cases.
  const xlsCell* text = xls_cell(s, 4, 0);
  EXPECT_EQ(text->id, XLS_RECORD_FORMULA);
  EXPECT_STREQ(text->str, "total");
  EXPECT_EQ(text->l, 0xFFFF);
  const xlsCell* num = xls_cell(s, 4, 1);
  EXPECT_EQ(num->id, XLS_RECORD_FORMULA);
  EXPECT_EQ(num->d, 2);
  EXPECT_STREQ(num->str, "2");
  EXPECT_EQ(num->l, 0);

  EXPECT_EQ(Text(s, 5, 1), "混合 mixed ünïcödé");
  // lastrow is the index of the last row, not a count: row 5 exists and row 6 is null.
  EXPECT_EQ(s->rows.lastrow, 5);
  EXPECT_EQ(xls_row(s, 6), nullptr);
}

TEST_F(PerlWorkbooks, SharedStringsAcrossContinueRecords) {
  for (const char* charset : {"UTF-8", "gb2312"}) {
    SCOPED_TRACE(charset);
    Book wb = OpenPath(Path("perl_strings.xls"), charset);
    ASSERT_TRUE(wb);
    // The checks below account for the total: 1000 ASCII strings, 1000 Chinese ones and two long
    // ones.
    EXPECT_EQ(wb->sst.count, 2002u);
    Sheet ws = ParsedSheet(wb.get(), 0);
    ASSERT_TRUE(ws);
    xlsWorkSheet* s = ws.get();
    const bool gb = std::string(charset) != "UTF-8";
    // Mismatches are counted, so a shift in the table gives one failure instead of up to a
    // thousand.
    int wrong = 0;
    for (int i = 0; i < 1000; ++i) {
      // An ASCII digit d is the byte 0x3d, so each digit is printed after a literal 3: for i = 207
      // the hex ends in 30323037.
      char ascii[32], hex[64];
      std::snprintf(ascii, sizeof ascii, "string number %04d", i);
      // 字符串 in UTF-8 or GB18030, then the digits.
      std::snprintf(hex, sizeof hex, "%s3%c3%c3%c3%c", gb ? "d7d6b7fbb4ae" : "e5ad97e7aca6e4b8b2", '0' + i / 1000,
                    '0' + i / 100 % 10, '0' + i / 10 % 10, '0' + i % 10);
      if (Text(s, i, 0) != ascii || Hex(xls_cell(s, static_cast<WORD>(i), 1)->str) != hex) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    if (!gb) {
      std::string ascii, cjk;
      // A BIFF8 record holds at most 8224 bytes, so 10000 one-byte characters, or 5000 two-byte
      // ones, cannot fit in one. The repeating patterns make a lost or doubled character at a
      // record boundary shift all that follows.
      for (int i = 0; i < 10000; ++i) ascii += static_cast<char>('a' + i % 26);
      std::u16string cjk16;
      for (int i = 0; i < 5000; ++i) cjk16 += static_cast<char16_t>(0x4E00 + i % 500);
      EXPECT_EQ(Text(s, 0, 2), ascii);
      EXPECT_EQ(Text(s, 1, 2), Utf8(cjk16));
    }
  }
}

// SetUp runs before each test, so each one gets a freshly opened workbook with its first sheet
// already parsed. Tests that need another sheet or charset open their own.
class CalcWorkbook : public ::testing::Test {
 protected:
  void SetUp() override {
    wb_ = OpenPath(std::string(XLS_TEST_DATA_DIR) + "/calc_template.xls");
    ASSERT_TRUE(wb_);
    ws_ = ParsedSheet(wb_.get(), 0);
    ASSERT_TRUE(ws_);
  }
  Book wb_;
  Sheet ws_;
};

TEST_F(CalcWorkbook, SheetsAndNames) {
  ASSERT_EQ(wb_->sheets.count, 3u);
  EXPECT_STREQ(wb_->sheets.sheet[0].name, "发票模板");
  EXPECT_STREQ(wb_->sheets.sheet[1].name, "Second");
  EXPECT_STREQ(wb_->sheets.sheet[2].name, "Long");
  // 1200 is the code page number of UTF-16, in which BIFF8 keeps its texts.
  EXPECT_EQ(wb_->codepage, 1200);
  // The charset is chosen on opening, so the GB18030 names need a second handle beside wb_.
  Book gb = OpenPath(std::string(XLS_TEST_DATA_DIR) + "/calc_template.xls", "gb2312");
  ASSERT_TRUE(gb);
  EXPECT_EQ(Hex(gb->sheets.sheet[0].name), "b7a2c6b1c4a3b0e5");
  Sheet second = ParsedSheet(gb.get(), 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(Hex(xls_cell(second.get(), 0, 0)->str), "b5dab6feb8f6b9a4d7f7b1ed");
}

TEST_F(CalcWorkbook, NumbersInEveryRecordForm) {
  struct Num {
    int row, col;
    WORD id;
    double d;
    const char* text;
  };
  // The record form depends on the value. RK holds a 30-bit integer or a shortened double, either
  // one optionally divided by 100: 1.25 fits as 125 / 100. Pi and 1234567890123 need more bits
  // than that and so come as NUMBER. Neighbouring RK values share one MULRK.
  const Num cases[] = {
      {2, 0, XLS_RECORD_MULRK, 1, "1"},
      {2, 1, XLS_RECORD_MULRK, 2, "2"},
      {2, 2, XLS_RECORD_MULRK, -7, "-7"},
      {2, 3, XLS_RECORD_MULRK, 1.25, "1.25"},
      {2, 4, XLS_RECORD_MULRK, 0.5, "0.5"},
      {2, 5, XLS_RECORD_NUMBER, 3.14159265358979, "3.14159265358979"},
      {2, 6, XLS_RECORD_NUMBER, 1234567890123.0, "1234567890123"},
      {3, 4, XLS_RECORD_RK, -0.01, "-0.01"},
  };
  for (const Num& n : cases) {
    SCOPED_TRACE(n.text);
    const xlsCell* c = xls_cell(ws_.get(), static_cast<WORD>(n.row), static_cast<WORD>(n.col));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->id, n.id);
    EXPECT_EQ(c->d, n.d);
    EXPECT_STREQ(c->str, n.text);
  }
}

TEST_F(CalcWorkbook, StyledBlanksAndFormulaResults) {
  xlsWorkSheet* s = ws_.get();
  // One MULBLANK record stands for all three cells, yet each must come out as a cell of its own
  // with its fill.
  for (int col = 1; col <= 3; ++col) {
    const xlsCell* c = xls_cell(s, 3, static_cast<WORD>(col));
    EXPECT_EQ(c->id, XLS_RECORD_MULBLANK);
    EXPECT_EQ(c->str, nullptr);
    EXPECT_EQ(CellFill(wb_.get(), s, 3, col), 0x00FF00u);
  }
  struct F {
    int col;
    const char* text;
    int32_t l;
  };
  // Errors count as texts here: "#DIV/0!" comes with l 0xFFFF, just like a string result. Column 4
  // is the empty text, which must be "" and not null.
  for (const F& f : {F{0, "总计", 0xFFFF}, F{1, "2", 0}, F{2, "1", 0}, F{3, "#DIV/0!", 0xFFFF}, F{4, "", 0xFFFF},
                     F{5, "发票基本信息-开票日期", 0xFFFF}, F{6, "ab", 0xFFFF}}) {
    SCOPED_TRACE(f.col);
    const xlsCell* c = xls_cell(s, 4, static_cast<WORD>(f.col));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->id, XLS_RECORD_FORMULA);
    ASSERT_NE(c->str, nullptr);
    EXPECT_STREQ(c->str, f.text);
    EXPECT_EQ(c->l, f.l);
  }
}

TEST_F(CalcWorkbook, HeaderLayout) {
  xlsWorkSheet* s = ws_.get();
  EXPECT_EQ(Text(s, 0, 0), "发票基本信息");
  EXPECT_EQ(Text(s, 1, 3), "校验码");
  EXPECT_EQ(xls_cell(s, 0, 0)->colspan, 4);
  ASSERT_EQ(s->merged.count, 1u);
  EXPECT_EQ(s->merged.range[0].coll, 3);

  // Calc's FONT records: 0-3, then 宋体 as record 4, named by font index 5.
  const xlsXF* groupXf = CellXf(wb_.get(), xls_cell(s, 0, 0));
  ASSERT_NE(groupXf, nullptr);
  EXPECT_EQ(groupXf->font, 5);
  const xlsFont* group = xls_font(wb_.get(), groupXf->font);
  // The first record behind the gap in the numbering: index 5 is position 4.
  ASSERT_EQ(group, &wb_->fonts.font[4]);
  EXPECT_STREQ(group->name, "宋体");
  EXPECT_EQ(group->height, 280);
  // Any weight above the normal 400 will do, so the test does not depend on the exact number for
  // bold.
  EXPECT_GT(group->bold, 400);
  EXPECT_EQ(xls_getColor(group->color, 0), 0xFF0000u);
  const xlsFont* field = CellFont(wb_.get(), s, 1, 0);
  ASSERT_NE(field, nullptr);
  EXPECT_STREQ(field->name, "Courier New");
  EXPECT_EQ(field->height, 180);
  EXPECT_EQ(field->italic, 1);
  EXPECT_EQ(xls_getColor(field->color, 0), 0x0000FFu);
  EXPECT_EQ(CellFill(wb_.get(), s, 0, 0), 0xFFFF00u);
  EXPECT_EQ(CellFill(wb_.get(), s, 1, 0), 0xC0C0C0u);

  // 5 cm and 2.5 cm columns; 1 cm and 0.75 cm rows (567 and 425 twips).
  ASSERT_GE(s->colinfo.count, 2u);
  EXPECT_EQ(s->colinfo.col[0].first, 0);
  EXPECT_EQ(s->colinfo.col[0].last, 0);
  EXPECT_EQ(s->colinfo.col[0].width, 6539);
  EXPECT_EQ(s->colinfo.col[1].first, 1);
  EXPECT_EQ(s->colinfo.col[1].last, 7);
  EXPECT_EQ(s->colinfo.col[1].width, 3269);
  // A centimetre is 1440 / 2.54 = 566.9 twips, stored as 567; three quarters of it are 425.2,
  // stored as 425.
  EXPECT_EQ(xls_row(s, 0)->height, 567);
  EXPECT_EQ(xls_row(s, 1)->height, 425);
}

TEST_F(CalcWorkbook, LongTextsOverContinueRecords) {
  Sheet ws = ParsedSheet(wb_.get(), 2);
  ASSERT_TRUE(ws);
  std::string ascii;
  for (int i = 0; i < 9000; ++i) ascii += static_cast<char>('a' + i % 26);
  std::u16string cjk;
  for (int i = 0; i < 9000; ++i) cjk += static_cast<char16_t>(0x4E00 + i % 500);
  // The first two-byte characters come after 8200 one-byte ones, close to the 8224-byte limit of a
  // record, so the change of width and the record boundary fall near each other.
  const std::u16string mixed = std::u16string(8200, u'x') + Repeat(u"混合", 50);
  EXPECT_EQ(Text(ws.get(), 0, 0), ascii);
  EXPECT_EQ(Text(ws.get(), 1, 0), Utf8(cjk));
  EXPECT_EQ(Text(ws.get(), 2, 0), Utf8(mixed));
}
