// Writes small seed workbooks for the xls fuzzer: make_seeds OUTPUT_DIR
#include "xls_builder.h"
#include <cstdio>
#include <string>
using namespace xlstest;
// Directory that Save puts in front of each name; main sets it before the first Save, and it has
// to exist already.
static std::string g_dir;
static void Save(const char* name, const Bytes& b) {
  FILE* f = fopen((g_dir + "/" + name).c_str(), "wb");
  // A file that can't be opened is skipped, and main goes on to the next seed.
  if (!f) return;
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
}
int main(int argc, char** argv) {
  g_dir = argc > 1 ? argv[1] : ".";
  Biff sst;
  // The first string announces 20 characters: ten 8-bit ones end this piece, and the next piece
  // opens with its own width byte (1) for the ten 16-bit ones.
  sst.Sst(3, {Cat({{20, 0, 0}, Chars(u"abcdefghij", false)}), Cat({{1}, Chars(u"发票号码校验码开票日", true)}),
              Cat({{3, 0, 0x0C},
                   {1, 0},
                   {4, 0, 0, 0},
                   Chars(u"商品名", false),
                   {0, 0, 1, 0, 1, 2, 3, 4},
                   {2, 0, 1},
                   Chars(u"二三", true)})});
  Biff body;
  body.Dimensions(6, 6).ColInfo(0, 3, 2560).Row(0, 400).Row(2, 500, 0x1C0, 15).Rec(0x0225, {0, 0, 0x2C, 1});
  body.LabelSst(0, 0, 15, 0).LabelSst(0, 1, 15, 1).LabelSst(0, 2, 15, 2).Rk(1, 0, 15, (42u << 2) | 2);
  // An RK value with bit 1 set is an integer, and bit 0 divides it by 100: these are 7 and 12.34.
  // With both clear it is the top of a double, here 1.5.
  body.MulRk(1, 1, {{15, (7u << 2) | 2}, {15, (1234u << 2) | 3}, {15, 0x3FF80000}});
  body.MulBlank(2, 0, {15, 15, 15}).Number(3, 3, 15, 2.5).Merged({{0, 0, 0, 1}, {2, 3, 0, 2}});
  body.FormulaText(4, 0, 15)
      .Rec(0x0207, XlString(u"合计", 2, true))
      .FormulaNumber(4, 1, 15, 3)
      .Cell(0x0205, 4, 2, 15, {1, 0})
      .Label(5, 0, 15, u"lbl", false);
  Biff chart;
  // A nested substream: a reader that doesn't pair Bof with Eof would take this Eof for the end of
  // the sheet.
  chart.Bof(0x20).Number(0, 0, 15, 1).Eof();
  body.Append(chart);
  Biff styles;
  for (int i = 0; i < 6; ++i) styles.Font(u"F", 200 + 20 * i, 10, 700);
  // Seventeen formats, 0 to 16, so that number 15 in the cells above exists.
  for (int i = 0; i < 17; ++i) styles.Xf(i % 7, (9 << 7) | 13, 1);
  styles.Rec(0x041E, Cat({{164, 0}, XlString(u"0.00", 2, false)}));
  SheetSpec c{u"图", 2, 0, {}, 0x20};
  SheetSpec s{u"表", 0, 0, body, 0x10};
  SheetSpec h{u"H", 0, 1, {}, 0x10};
  Bytes wbs = Workbook({c, s, h}, styles, sst);
  Save("seed_mini.xls", Compound(wbs));
  CfbOptions v4;
  // The same workbook bytes in sectors of 1 << 12 = 4096 bytes.
  v4.sectorShift = 12;
  Save("seed_v4.xls", Compound(wbs, v4));
  Biff big = body;
  // Starts after the rows of body. 294 Number records of 18 bytes make 5292 bytes, beyond the 4096
  // below which a compound file uses its mini stream.
  for (int i = 6; i < 300; ++i) big.Number(i, 0, 15, i);
  SheetSpec s2{u"表", 0, 0, big, 0x10};
  Save("seed_regular.xls", Compound(Workbook({c, s2}, styles, sst)));
}
