// The goods table: column layout from the searched headers, rows on the amount column's
// grid, totals, toll columns, goods-list pages and cancellation.
#include "invoice/page_options.h"
#include "tests/textpage/textpage_fixture.h"

namespace textpage_test {
namespace {

// Reads goods tables from fake pages and checks both the column rectangles and the goods lines
// that come out. GetExtraInvoiceData lays out eight columns from the headers that the search
// finds, or from fixed edges where it finds none, and then fills the record. GoodsRowsTest skips
// the header step and hands its own columns to GetGoodsInfosFromColumns, so row rules are tested
// apart from geometry. The amount column drives the rows: the last amount closes the table and the
// ones before it each give a line. The page type decides the rest: types 1 and 3 store totals,
// while 2 and 4 are goods lists and leave them at zero.
class GoodsTableTest : public TextPageTest {
 protected:
  void SetUp() override {
    TextPageTest::SetUp();
    // The search is tied to doc while doc has no pages yet; the cases add theirs afterwards. A
    // case that uses another document has to create a search for that one.
    search.reset(doc.CreateSearch(billtally::SearchOption(), billtally::MergeTextOptions()));
  }
  // Runs the whole path on one page of doc. After search.reset() the context carries a null
  // search, which selects the fixed edges. A null progress leaves the context's own setting in
  // place.
  void Extract(int index, int pageType, G_InvoiceInfoData& record, TextItemList& columns,
               ITQApiProgress* progress = nullptr) {
    InvoicePageContext c = ContextFor(index, pageType, search.get());
    if (progress) c.progress = progress;
    invoice.GetExtraInvoiceData(c, columns, &record);
  }
  std::unique_ptr<IG_Search> search;
};

// Edges are compared as floats with a small tolerance because they are computed in single
// precision. The size must be exactly 0, as a column is a named rectangle and not printed text.
void ExpectColumn(const TextRectItem& column, const char* name, float left, float top, float right, float bottom) {
  EXPECT_EQ(Str(column.text), name);
  EXPECT_FLOAT_EQ(column.rect.left, left) << name;
  EXPECT_FLOAT_EQ(column.rect.top, top) << name;
  EXPECT_FLOAT_EQ(column.rect.right, right) << name;
  EXPECT_FLOAT_EQ(column.rect.bottom, bottom) << name;
  EXPECT_EQ(column.size, 0.0f);
}

TEST_F(GoodsTableTest, StandardPageColumnsFromTheHeaders) {
  AddStandardPage(doc);
  G_InvoiceInfoData r;
  TextItemList columns;
  Extract(0, 1, r, columns);
  ASSERT_EQ(columns.size(), 8u);
  // The top is 1 mm above the header's bottom edge, as in the toll page below, where headers end
  // at 56 and columns start at 55. Neighbouring columns may overlap: this one ends at 56.5 and the
  // next starts at 52.5.
  ExpectColumn(columns[0], "项目名称", 4.5f, 55, 56.5f, 92);
  ExpectColumn(columns[1], "规格型号", 52.5f, 55, 81, 92);
  ExpectColumn(columns[2], "单位", 76, 55, 96, 92);
  ExpectColumn(columns[3], "数量", 96, 55, 116, 92);
  // Price and amount meet halfway between the price header's right edge, 128, and the amount
  // header's left edge, 145: 145 - 17 * 0.5 = 136.5.
  ExpectColumn(columns[4], "单价", 116, 55, 136.5f, 92);
  ExpectColumn(columns[5], "金额", 136.5f, 55, 168, 92);
  ExpectColumn(columns[6], "税率", 166, 55, 182, 92);
  ExpectColumn(columns[7], "税额", 178.5f, 55, 220.5f, 92);

  ASSERT_EQ(r.GoodsInfos.GetSize(), 1);
  const G_GoodsInfosData& line = r.GoodsInfos[0];
  EXPECT_EQ(Str(line.Item), "*信息技术服务*软件开发");
  EXPECT_EQ(Str(line.Specification), "V1");
  EXPECT_EQ(Str(line.MeasurementDimension), "套");
  EXPECT_EQ(Str(line.Quantity), "1");
  EXPECT_EQ(Str(line.Price), "100");
  EXPECT_DOUBLE_EQ(line.Amount, 100.0);
  EXPECT_EQ(Str(line.TaxScheme), "13%");
  EXPECT_DOUBLE_EQ(line.TaxAmount, 13.0);
  EXPECT_EQ(Str(line.ExtraJson), "{\"Type\":1}");
  EXPECT_EQ(Str(line.ExtraJsonType), "string");
  EXPECT_DOUBLE_EQ(r.TaxExclusiveTotalAmount, 100.0);
  EXPECT_DOUBLE_EQ(r.TaxTotalAmount, 13.0);
  EXPECT_EQ(doc.Page(0).TextPage()->liveObjects, 0);
}

TEST_F(GoodsTableTest, WithoutSearchEveryEdgeIsFixed) {
  AddStandardPage(doc);
  // Dropping the search gives Extract a null pointer, so no header can be found although the page
  // prints them.
  search.reset();
  G_InvoiceInfoData r;
  TextItemList columns;
  Extract(0, 1, r, columns);
  ASSERT_EQ(columns.size(), 8u);
  // The halfway rule for price and amount applies to the fixed edges too, here 137.79 and 137.8.
  // The expression is kept in float so that it rounds like the value it is compared with.
  const float mid = 137.8f - (137.8f - 137.79f) * 0.5f;
  ExpectColumn(columns[0], "项目名称", 4.5f, 56.6f, 56.5f, 97);
  ExpectColumn(columns[1], "规格型号", 52.5f, 56.6f, 82.5f, 97);
  ExpectColumn(columns[2], "单位", 77.5f, 56.6f, 97.5f, 97);
  ExpectColumn(columns[3], "数量", 97.5f, 56.6f, 120, 97);
  ExpectColumn(columns[4], "单价", 120, 56.6f, mid, 97);
  ExpectColumn(columns[5], "金额", mid, 56.6f, 167.5f, 97);
  ExpectColumn(columns[6], "税率", 165.5f, 56.6f, 181.5f, 97);
  ExpectColumn(columns[7], "税额", 178.5f, 56.6f, 220.5f, 97);
}

TEST_F(GoodsTableTest, DoubledHeadersAreFoundThroughTheirMiddleGlyphs) {
  // "税税率率" holds "税率" at its second glyph: the plain search already finds it there.
  FakePageData& page = AddStandardPage(doc);
  PieceNamed(page, "税率").text = "税税率率";  // glyphs of 2 mm from 168
  PieceNamed(page, "金额").text = "金金额额";  // from 145
  G_InvoiceInfoData r;
  TextItemList columns;
  Extract(0, 1, r, columns);
  ASSERT_EQ(columns.size(), 8u);
  // The match covers the two middle glyphs, 170 to 174, instead of the plain header's 168 to 176.
  // The edges keep their distances of 2 mm on the left and 6 mm on the right, giving 168 and 180.
  ExpectColumn(columns[6], "税率", 168, 55, 180, 92);
  // The amount match starts at 147, so the left edge is 147 - (147 - 128) * 0.5 = 137.5. The right
  // edge follows the start of the rate header, which has moved from 168 to 170.
  ExpectColumn(columns[5], "金额", 137.5f, 55, 170, 92);
}

// A page holding just table cells, read with hand-made columns.
class GoodsRowsTest : public GoodsTableTest {
 protected:
  // Same horizontal edges as the standard page's detected columns. The default bottom is 120 and
  // not 92, so that the total lines the cases print at y 100 lie inside.
  static TextItemList Columns(float top = 55, float bottom = 120) {
    return {Item("项目名称", 4.5f, top, 56.5f, bottom), Item("规格型号", 52.5f, top, 81, bottom),
            Item("单位", 76, top, 96, bottom),          Item("数量", 96, top, 116, bottom),
            Item("单价", 116, top, 136.5f, bottom),     Item("金额", 136.5f, top, 168, bottom),
            Item("税率", 166, top, 182, bottom),        Item("税额", 178.5f, top, 220.5f, bottom)};
  }
  // One table row at y: amount, tax, rate and quantity cells.
  static void Row(FakePageData& p, float y, const char* amount, const char* tax = "", const char* rate = "",
                  const char* quantity = "") {
    // The amount is the one cell that is always printed, since rows hang on it. The cells keep
    // clear of the strips where columns overlap: the rate at 170..177 avoids 166..168, shared with
    // the amount, and 178.5..182, shared with the tax.
    p.Add(amount, 150, y, 162, y + 3);
    if (*tax) p.Add(tax, 195, y, 205, y + 3);
    if (*rate) p.Add(rate, 170, y, 177, y + 3);
    if (*quantity) p.Add(quantity, 105, y, 108, y + 3);
  }
  // Starts from an empty record at each call, so one page can be read under several page types
  // without lines piling up.
  G_InvoiceInfoData Rows(int pageType, TextItemList columns = Columns()) {
    G_InvoiceInfoData r;
    invoice.GetGoodsInfosFromColumns(TextPageOf(0), columns, &r, pageType);
    return r;
  }
};

TEST_F(GoodsRowsTest, EveryAmountButTheLastIsARowAndTheLastIsTheTotal) {
  FakePageData& p = doc.AddPage();
  Row(p, 60, "10.00", "1.30", "13%");
  Row(p, 66, "20.00", "2.60", "13%");
  Row(p, 72, "30.00", "3.90", "13%");
  Row(p, 100, "¥60.00", "¥7.80");
  G_InvoiceInfoData invoicePage = Rows(1);
  ASSERT_EQ(invoicePage.GoodsInfos.GetSize(), 3);
  EXPECT_DOUBLE_EQ(invoicePage.GoodsInfos[2].Amount, 30.0);
  EXPECT_DOUBLE_EQ(invoicePage.GoodsInfos[1].TaxAmount, 2.6);
  EXPECT_DOUBLE_EQ(invoicePage.TaxExclusiveTotalAmount, 60.0);
  EXPECT_DOUBLE_EQ(invoicePage.TaxTotalAmount, 7.8);

  // The last amount is still left out of the rows on a goods list, but it is not stored as a total
  // either.
  G_InvoiceInfoData listPage = Rows(2);
  ASSERT_EQ(listPage.GoodsInfos.GetSize(), 3);
  EXPECT_EQ(Str(listPage.GoodsInfos[0].ExtraJson), "{\"Type\":2}");
  EXPECT_DOUBLE_EQ(listPage.TaxExclusiveTotalAmount, 0.0);
  EXPECT_DOUBLE_EQ(listPage.TaxTotalAmount, 0.0);

  // Toll types pair with the plain ones: 3 behaves like 1 and 4 like 2, both in the Type written
  // to ExtraJson and in whether totals are stored.
  G_InvoiceInfoData tollPage = Rows(3);
  EXPECT_EQ(Str(tollPage.GoodsInfos[0].ExtraJson), "{\"Type\":1}");
  EXPECT_DOUBLE_EQ(tollPage.TaxExclusiveTotalAmount, 60.0);
  G_InvoiceInfoData tollList = Rows(4);
  EXPECT_EQ(Str(tollList.GoodsInfos[0].ExtraJson), "{\"Type\":2}");
  EXPECT_DOUBLE_EQ(tollList.TaxExclusiveTotalAmount, 0.0);
}

TEST_F(GoodsRowsTest, SingleOrNoAmountCell) {
  FakePageData& p = doc.AddPage();
  // Read before anything is printed, so the amount column is empty. The same page then gets one
  // amount, which counts as the total and leaves no rows.
  G_InvoiceInfoData none = Rows(1);
  EXPECT_EQ(none.GoodsInfos.GetSize(), 0);
  EXPECT_DOUBLE_EQ(none.TaxExclusiveTotalAmount, 0.0);
  Row(p, 100, "¥60.00", "¥7.80");
  G_InvoiceInfoData single = Rows(1);
  EXPECT_EQ(single.GoodsInfos.GetSize(), 0);
  EXPECT_DOUBLE_EQ(single.TaxExclusiveTotalAmount, 60.0);
  EXPECT_DOUBLE_EQ(single.TaxTotalAmount, 7.8);
}

TEST_F(GoodsRowsTest, CreditInvoiceRowsAndTotalsKeepTheirSign) {
  FakePageData& p = doc.AddPage();
  Row(p, 60, "-10.00", "-1.30");
  // The minus sign follows the yen sign in the totals, so the sign has to survive removing the
  // currency mark.
  Row(p, 100, "¥-10.00", "¥-1.30");
  G_InvoiceInfoData r = Rows(1);
  ASSERT_EQ(r.GoodsInfos.GetSize(), 1);
  EXPECT_DOUBLE_EQ(r.GoodsInfos[0].Amount, -10.0);
  EXPECT_DOUBLE_EQ(r.GoodsInfos[0].TaxAmount, -1.3);
  EXPECT_DOUBLE_EQ(r.TaxExclusiveTotalAmount, -10.0);
  EXPECT_DOUBLE_EQ(r.TaxTotalAmount, -1.3);
}

TEST_F(GoodsRowsTest, TaxTotalNeedsATaxCellForTheTotalLine) {
  FakePageData& p = doc.AddPage();
  Row(p, 60, "10.00", "1.30");
  Row(p, 66, "20.00");  // no tax cell on the second row
  Row(p, 100, "¥30.00", "¥3.90");
  // Tax cells: 1.30 and ¥3.90 (2 cells, n - 1 = 2): the total tax is the cell at index 2,
  // which does not exist; the total stays unset.
  G_InvoiceInfoData r = Rows(1);
  ASSERT_EQ(r.GoodsInfos.GetSize(), 2);
  EXPECT_DOUBLE_EQ(r.TaxExclusiveTotalAmount, 30.0);
  EXPECT_DOUBLE_EQ(r.TaxTotalAmount, 0.0);
  // A row takes its tax by vertical position and not by index: ¥3.90 is the second tax cell, yet
  // at y 100 it does not touch the second row at 66.
  EXPECT_DOUBLE_EQ(r.GoodsInfos[1].TaxAmount, 0.0);
}

// A row's names are gathered from its amount's top down to the next amount's top, here 60 to 66
// and 66 to 100. A piece that starts at the next row's top, like "*服务*维护" at 66, goes to that next
// row alone, while one that merely ends there is taken by both.
TEST_F(GoodsRowsTest, WrappedNamesJoinTheirRow) {
  FakePageData& p = doc.AddPage();
  Row(p, 60, "10.00");
  p.Add("*软件*操作系统", 5, 60, 45, 63);
  p.Add("专业版", 5, 63.5f, 25, 66);  // second line, bottom exactly at the next row's top
  Row(p, 66, "20.00");
  p.Add("*服务*维护", 5, 66, 35, 69);
  p.Add("年度", 5, 69.5f, 15, 72.5f);  // second line, above the total's top
  Row(p, 100, "¥30.00");
  G_InvoiceInfoData r = Rows(1);
  ASSERT_EQ(r.GoodsInfos.GetSize(), 2);
  // "专业版" ends at 66, the second row's top: it belongs to both rows.
  EXPECT_EQ(Str(r.GoodsInfos[0].Item), "*软件*操作系统专业版");
  EXPECT_EQ(Str(r.GoodsInfos[1].Item), "专业版*服务*维护年度");
}

TEST_F(GoodsRowsTest, NamePiecesFromFiftyMillimetresOnAreIgnored) {
  FakePageData& p = doc.AddPage();
  Row(p, 60, "10.00");
  p.Add("左", 49.9f, 60, 52, 63);
  // Inside the name column, which reaches to 56.5, but refused by its left edge; 50.0 itself is
  // already excluded.
  p.Add("右", 50.0f, 60, 52, 63);
  Row(p, 100, "¥10.00");
  G_InvoiceInfoData r = Rows(1);
  ASSERT_EQ(r.GoodsInfos.GetSize(), 1);
  EXPECT_EQ(Str(r.GoodsInfos[0].Item), "左");
}

TEST_F(GoodsRowsTest, SpecificationAndUnitCellsMustLieRightOfTheColumnBefore) {
  FakePageData& p = doc.AddPage();
  Row(p, 60, "10.00");
  p.Add("名称很长的商品", 5, 60, 54, 63);  // reaches into the 规格型号 column (right 54)
  p.Add("规", 53, 64, 55, 66.5f);          // a 规格型号 cell starting left of the name's right edge
  Row(p, 70, "20.00");
  p.Add("短名", 5, 70, 15, 73);
  // Six glyphs over 20 mm, each about 3.33 wide. The last one has its centre near 78.3, past the
  // unit column's left edge of 76, so that column sees a stray "0" starting near 76.7. It is
  // dropped because it starts left of the specification's right edge, 80.
  p.Add("M8-200", 60, 70, 80, 73);  // its last glyph lies in the unit column too
  p.Add("个", 84, 70, 87, 73);
  Row(p, 100, "¥30.00");
  G_InvoiceInfoData r = Rows(1);
  ASSERT_EQ(r.GoodsInfos.GetSize(), 2);
  EXPECT_EQ(Str(r.GoodsInfos[0].Specification), "");  // 规 starts at 53, left of 54
  EXPECT_EQ(Str(r.GoodsInfos[1].Specification), "M8-200");
  EXPECT_EQ(Str(r.GoodsInfos[1].MeasurementDimension), "个");  // the "0" glyph is left of 80
}

TEST_F(GoodsRowsTest, CellsOverlappingOneRow) {
  FakePageData& p = doc.AddPage();
  // A tall amount cell (two printed lines) spans two unit and two quantity cells.
  p.Add("10.00", 150, 60, 162, 67);
  p.Add("个", 84, 60, 87, 63);
  p.Add("套", 84, 64, 87, 67);
  p.Add("1", 105, 60, 108, 63);
  p.Add("2", 105, 64, 108, 67);
  // Rate and tax also get two cells each. The later one replaces the earlier, so the tax is 0.60
  // and not the sum 0.90; the unit is the field that joins its pieces.
  p.Add("3%", 170, 60, 177, 63);
  p.Add("6%", 170, 64, 177, 67);
  p.Add("0.30", 195, 60, 205, 63);
  p.Add("0.60", 195, 64, 205, 67);
  Row(p, 100, "¥10.00");
  G_InvoiceInfoData r = Rows(1);
  ASSERT_EQ(r.GoodsInfos.GetSize(), 1);
  const G_GoodsInfosData& line = r.GoodsInfos[0];
  EXPECT_EQ(Str(line.MeasurementDimension), "个套");  // joined
  EXPECT_EQ(Str(line.Quantity), "2");                 // the later one
  EXPECT_EQ(Str(line.TaxScheme), "6%");
  EXPECT_DOUBLE_EQ(line.TaxAmount, 0.6);
}

TEST_F(GoodsRowsTest, UnknownColumnNamesAreIgnoredAndMissingColumnsLeaveFieldsEmpty) {
  FakePageData& p = doc.AddPage();
  Row(p, 60, "10.00", "1.30", "13%", "4");
  Row(p, 100, "¥10.00");
  // The second column lies exactly where the quantity is printed, so the "4" falls into a column
  // whose name matches no goods field. It must be dropped and not end up as a quantity.
  TextItemList columns = {Item("金额", 136.5f, 55, 168, 120), Item("备注", 96, 55, 116, 120)};
  G_InvoiceInfoData r = Rows(1, columns);
  ASSERT_EQ(r.GoodsInfos.GetSize(), 1);
  EXPECT_DOUBLE_EQ(r.GoodsInfos[0].Amount, 10.0);
  EXPECT_TRUE(r.GoodsInfos[0].Quantity.IsEmpty());
  EXPECT_DOUBLE_EQ(r.GoodsInfos[0].TaxAmount, 0.0);
}

TEST_F(GoodsRowsTest, AmountsWithThousandsSeparators) {
  FakePageData& p = doc.AddPage();
  // A reader that stopped at the comma would give 1 for this amount instead of 1100.
  Row(p, 60, "1,100.00", "143.00");
  Row(p, 66, "134.50", "1,017.49");
  Row(p, 100, "¥1,234.50", "¥1,160.49");
  G_InvoiceInfoData r = Rows(1);
  ASSERT_EQ(r.GoodsInfos.GetSize(), 2);
  EXPECT_DOUBLE_EQ(r.GoodsInfos[0].Amount, 1100.0);
  EXPECT_DOUBLE_EQ(r.GoodsInfos[1].TaxAmount, 1017.49);
  EXPECT_DOUBLE_EQ(r.TaxExclusiveTotalAmount, 1234.5);
  EXPECT_DOUBLE_EQ(r.TaxTotalAmount, 1160.49);
}

TEST_F(GoodsRowsTest, LinesAreAppendedToWhatTheRecordHolds) {
  FakePageData& p = doc.AddPage();
  Row(p, 60, "10.00");
  Row(p, 100, "¥10.00");
  G_InvoiceInfoData r;
  G_GoodsInfosData earlier;
  earlier.Item = "前一页";
  r.GoodsInfos.Add(earlier);
  // Calls the reader directly because Rows would start from an empty record and lose the earlier
  // line. Appending lets goods lists spread over several pages collect in one record.
  TextItemList columns = Columns();
  invoice.GetGoodsInfosFromColumns(TextPageOf(0), columns, &r, 2);
  ASSERT_EQ(r.GoodsInfos.GetSize(), 2);
  EXPECT_EQ(Str(r.GoodsInfos[0].Item), "前一页");
  EXPECT_DOUBLE_EQ(r.GoodsInfos[1].Amount, 10.0);
}

// ---- Toll and goods-list pages ------------------------------------------------------------

TEST_F(GoodsTableTest, TollColumnsTakeThePlacesOfSpecificationUnitQuantityAndPrice) {
  FakePageData& p = doc.AddPage();
  p.Add("项目名称", 5, 53, 25, 56);
  p.Add("车牌号", 55, 53, 64, 56);
  p.Add("类型", 80, 53, 86, 56);
  p.Add("通行日期起", 95, 53, 110, 56);
  p.Add("通行日期止", 118, 53, 133, 56);
  p.Add("金额", 145, 53, 153, 56);
  p.Add("税率", 168, 53, 176, 56);
  p.Add("税额", 190, 53, 198, 56);
  p.Add("*经营租赁*通行费", 5, 58, 50, 61);
  p.Add("京A12345", 55, 58, 75, 61);
  p.Add("客车", 82, 58, 88, 61);
  p.Add("20210501", 94, 58, 110, 61);
  p.Add("20210502", 118, 58, 134, 61);
  p.Add("9.52", 150, 58, 158, 61);
  p.Add("3%", 170, 58, 175, 61);
  p.Add("0.28", 195, 58, 203, 61);
  p.Add("¥9.52", 150, 86, 160, 89);
  p.Add("¥0.28", 195, 86, 205, 89);
  // The columns end at the top of this piece, y 92. The total line at 86..89 stays above it and is
  // still read.
  p.Add("(小写)", 140, 92, 156, 95);
  G_InvoiceInfoData r;
  TextItemList columns;
  Extract(0, 3, r, columns);
  ASSERT_EQ(columns.size(), 8u);
  // The plate column ends 1 mm left of the type header, which starts at 80. Column names stay
  // those of the standard page; only the contents differ.
  ExpectColumn(columns[1], "规格型号", 52.5f, 55, 79, 92);
  ExpectColumn(columns[2], "单位", 74, 55, 92, 92);
  ExpectColumn(columns[3], "数量", 92, 55, 116, 92);
  // The halfway rule again, now between the end-date header's right edge, 133, and the amount
  // header's left, 145: 139.
  ExpectColumn(columns[4], "单价", 116, 55, 139, 92);
  ASSERT_EQ(r.GoodsInfos.GetSize(), 1);
  const G_GoodsInfosData& line = r.GoodsInfos[0];
  EXPECT_EQ(Str(line.Item), "*经营租赁*通行费");
  EXPECT_EQ(Str(line.Specification), "京A12345");
  EXPECT_EQ(Str(line.MeasurementDimension), "客车");
  // The two dates travel in Quantity and Price, which are text fields, so they arrive as printed.
  EXPECT_EQ(Str(line.Quantity), "20210501");
  EXPECT_EQ(Str(line.Price), "20210502");
  EXPECT_DOUBLE_EQ(line.Amount, 9.52);
  EXPECT_EQ(Str(line.TaxScheme), "3%");
  EXPECT_DOUBLE_EQ(line.TaxAmount, 0.28);
  EXPECT_EQ(Str(line.ExtraJson), "{\"Type\":1}");
  EXPECT_DOUBLE_EQ(r.TaxExclusiveTotalAmount, 9.52);
  EXPECT_DOUBLE_EQ(r.TaxTotalAmount, 0.28);

  // Read as a standard page the same headers give the standard geometry (no 单位 header:
  // fixed unit edges).
  G_InvoiceInfoData asStandard;
  TextItemList standardColumns;
  Extract(0, 1, asStandard, standardColumns);
  ExpectColumn(standardColumns[2], "单位", 77.5f, 55, 97.5f, 92);
}

// Builds a goods list with rows at y 66, 71 and 76, a stray line at 200 and a grand total at 250.
// The flags drop only the labels: without withSubtotal the amount ¥300.00 is still printed, so it
// becomes an ordinary amount. withSerial controls the 序号 header that sets the name column's left
// edge.
FakePageData& AddGoodsListPage(FakeDocument& doc, bool withSubtotal, bool withSerial) {
  FakePageData& p = doc.AddPage(210, 297);
  p.Add("购买方名称:", 10, 35, 40, 38);
  p.Add("销售方名称:", 10, 42, 40, 45);
  p.Add("发票代码:", 10, 50, 30, 53);
  p.Add("发票号码:", 80, 50, 100, 53);
  if (withSerial) p.Add("序号", 8, 60, 14, 63);
  p.Add("货物(劳务)名称", 20, 60, 50, 63);
  p.Add("金额", 145, 60, 153, 63);
  p.Add("税率", 168, 60, 176, 63);
  p.Add("税额", 190, 60, 198, 63);
  const char* names[] = {"*食品*饼干", "*食品*牛奶", "*食品*面包"};
  for (int i = 0; i < 3; ++i) {
    float y = 66.0f + 5.0f * static_cast<float>(i);
    p.Add(std::to_string(i + 1), 9, y, 11, y + 3);
    p.Add(names[i], 20, y, 45, y + 3);
    p.Add("100.00", 150, y, 162, y + 3);
    p.Add("13%", 170, y, 177, y + 3);
    p.Add("13.00", 195, y, 205, y + 3);
  }
  p.Add("*食品*远处", 20, 200, 45, 203);
  p.Add("50.00", 150, 200, 162, 203);
  if (withSubtotal) p.Add("小计", 10, 120, 16, 123);
  p.Add("¥300.00", 150, 120, 164, 123);
  p.Add("总计", 10, 250, 16, 253);
  p.Add("¥350.00", 150, 250, 164, 253);
  return p;
}

TEST_F(GoodsTableTest, GoodsListPageRowsDownToOneLineBelowTheSubtotal) {
  AddGoodsListPage(doc, true, true);
  G_InvoiceInfoData r;
  TextItemList columns;
  Extract(0, 2, r, columns);
  ASSERT_EQ(columns.size(), 8u);
  // The left edge is the right edge of the 序号 header, 14. The bottom is the subtotal's lower edge
  // plus its height of 3: 123 + 3 = 126, which takes in ¥300.00 and keeps out the line at 200.
  ExpectColumn(columns[0], "项目名称", 14, 62, 65.5f, 126);
  ASSERT_EQ(r.GoodsInfos.GetSize(), 3);  // the subtotal amount closes the table
  EXPECT_EQ(Str(r.GoodsInfos[1].Item), "*食品*牛奶");
  EXPECT_EQ(Str(r.GoodsInfos[2].ExtraJson), "{\"Type\":2}");
  EXPECT_DOUBLE_EQ(r.TaxExclusiveTotalAmount, 0.0);
}

TEST_F(GoodsTableTest, GoodsListPageWithoutSubtotalReadsDownTo248_6) {
  AddGoodsListPage(doc, false, false);
  G_InvoiceInfoData r;
  TextItemList columns;
  Extract(0, 2, r, columns);
  ASSERT_EQ(columns.size(), 8u);
  // With no 序号 header the left edge is the fixed 12.6. The bottom of 248.6 keeps out the ¥350.00
  // at y 250, which would otherwise become the closing amount and turn the 50.00 line into a fifth
  // row.
  ExpectColumn(columns[0], "项目名称", 12.6f, 62, 65.5f, 248.6f);
  // Amounts 100 x 3, ¥300.00 (the subtotal, now a row), 50: the last one is the total. A row
  // amount is read as a number from its first character, so the subtotal row reads 0.
  ASSERT_EQ(r.GoodsInfos.GetSize(), 4);
  EXPECT_EQ(Str(r.GoodsInfos[2].Item), "*食品*面包");
  EXPECT_DOUBLE_EQ(r.GoodsInfos[3].Amount, 0.0);
}

TEST_F(GoodsTableTest, TollGoodsListKeepsTheInvoicePageNameColumnAndEndsBelowItsSubtotal) {
  AddGoodsListPage(doc, true, true);
  G_InvoiceInfoData r;
  TextItemList columns;
  // The same page as in the plain goods-list case; the page type alone changes the name column.
  Extract(0, 4, r, columns);
  ASSERT_EQ(columns.size(), 8u);
  // A toll goods list keeps the invoice page's name column (4.5..56.5) and, like every goods
  // list, ends one line below its subtotal: its lines below y = 97 are read.
  ExpectColumn(columns[0], "项目名称", 4.5f, 62, 56.5f, 126);
  ASSERT_EQ(r.GoodsInfos.GetSize(), 3);
}

TEST_F(GoodsTableTest, CancellationAtEachCheckPoint) {
  // Numbers expected in the cancel message, in step order. Entry step - 1 belongs to progress
  // step, so the list and the loop's upper limit have to change together.
  const int checkPoints[] = {2466, 2504, 2555, 2585, 2629, 2675, 2779};
  AddStandardPage(doc);
  for (int step = 1; step <= 7; ++step) {
    fakehost::CountingProgress progress;
    progress.CancelAtStep(step);
    // Without clearing, the message of the previous step would still be there and the comparison
    // with a single line would fail.
    session->logger().ClearLines();
    G_InvoiceInfoData r;
    TextItemList columns;
    Extract(0, 1, r, columns, &progress);
    EXPECT_EQ(r.GoodsInfos.GetSize(), 0) << step;
    EXPECT_DOUBLE_EQ(r.TaxExclusiveTotalAmount, 0.0) << step;
    // The columns are handed over between steps 6 and 7. Cancelling at 7 therefore still returns
    // all eight of them, but no goods line has been read yet.
    EXPECT_EQ(columns.size(), step == 7 ? 8u : 0u) << step;
    EXPECT_EQ(Lines("OFDInvoice::GetExtraInvoiceData is canceled"),
              std::vector<std::string>{"OFDInvoice::GetExtraInvoiceData is canceled " +
                                       std::to_string(checkPoints[step - 1]) + ". LINE:"})
        << step;
  }
  fakehost::CountingProgress progress;
  G_InvoiceInfoData r;
  TextItemList columns;
  Extract(0, 1, r, columns, &progress);
  // An uncancelled run must report each step once and in rising order, which also shows that the
  // loop above covers all of them.
  EXPECT_EQ(progress.positions, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(r.GoodsInfos.GetSize(), 1);
}

}  // namespace
}  // namespace textpage_test

namespace textpage_test {
namespace {

// Headers printed one character per object with no space between them ("金" and "额" 3 mm
// apart) are found as the spaced header: the amount column starts at its header, and a long
// price keeps its last digits. Characters in the wrong order, or with a piece between them,
// are no header, and the column keeps its fixed edge.
TEST_F(GoodsTableTest, HeaderPrintedOneCharacterPerObject) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, float>> pieces;  // text and left edge, on the header line
    // The header's left edge that the layout works from, not the column's final edge. 137.8 is the
    // fixed value used when the pieces do not form a header.
    float amountLeft;                                   // where the amount column starts
  };
  const Case cases[] = {
      {"金 then 额", {{"金", 145}, {"额", 151}}, 145},
      {"额 then 金", {{"额", 145}, {"金", 151}}, 137.8f},
      {"a piece between", {{"金", 145}, {"x", 149}, {"额", 152}}, 137.8f},
  };
  for (const Case& c : cases) {
    FakeDocument local;
    FakePageData& page = AddStandardPage(local);
    // Blanks the whole-word header so that just the separate characters added below can be found.
    PieceNamed(page, "金额").text = "";
    PieceNamed(page, "100").text = "100.123456";  // 125 - 131 mm: its digits run into the gap
    // The piece is looked up by its new text, because the line before has already replaced "100".
    PieceNamed(page, "100.123456").rect.right = 137;
    for (const auto& [text, left] : c.pieces) page.Add(text, left, 53, left + 3, 56);
    // The fixture's search belongs to doc, so each local document needs its own, and it must
    // outlive the extraction, which gets a raw pointer.
    std::unique_ptr<IG_Search> localSearch(
        local.CreateSearch(billtally::SearchOption(), billtally::MergeTextOptions()));
    InvoicePageContext ctx;
    ctx.pageType = 1;
    ctx.document = &local;
    ctx.search = localSearch.get();
    ctx.textPage = local.Page(0).TextPage();
    G_InvoiceInfoData r;
    TextItemList columns;
    invoice.GetExtraInvoiceData(ctx, columns, &r);
    ASSERT_EQ(columns.size(), 8u) << c.name;
    // A header at 145 gives 136.5, the fixed 137.8 gives 132.9. The price has ten glyphs of 1.2 mm
    // from 125, the last centred at 136.4, so it fits the price column whole in the first case,
    // while the last three centres, from 134.0 on, lie beyond 132.9 in the others.
    const float mid = c.amountLeft - (c.amountLeft - 128) * 0.5f;  // between 单价's right and 金额
    EXPECT_FLOAT_EQ(columns[5].rect.left, mid) << c.name;
    ASSERT_EQ(r.GoodsInfos.GetSize(), 1) << c.name;
    if (c.amountLeft == 145) {
      EXPECT_EQ(Str(r.GoodsInfos[0].Price), "100.123456") << c.name;
    }
    // Checked in every case: price digits that spill into the amount column must not replace the
    // amount.
    EXPECT_DOUBLE_EQ(r.GoodsInfos[0].Amount, 100.0) << c.name;
  }
}

}  // namespace
}  // namespace textpage_test
