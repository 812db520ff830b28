// Cells of a goods-table column as real issuers print them.
#include "tests/textpage/textpage_fixture.h"

namespace textpage_test {
namespace {

class ColumnCellsTest : public TextPageTest {};

// A yen sign printed as an object of its own before the total ("￥" then "27.97", here
// touching) is the start of that cell, whichever form of the sign it is.
TEST_F(ColumnCellsTest, ALoneYenSignStartsTheCellBesideIt) {
  for (const char* yen : {"￥", "¥"}) {
    SCOPED_TRACE(yen);
    FakeDocument d;
    FakePageData& page = d.AddPage(210, 140);
    page.Add("27.97", 158, 57, 166, 60);
    page.Add(yen, 155, 91, 158, 94);
    page.Add("27.97", 158, 91, 167, 94);
    TextItemList cells;
    invoice.GetColumnTextItems(d.Page(0).TextPage(), CCA_GRect(141, 54, 169, 97), cells);
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(Str(cells[0].text), "27.97");
    EXPECT_EQ(Str(cells[1].text), std::string(yen) + "27.97");
    EXPECT_FLOAT_EQ(cells[1].rect.left, 155);
    EXPECT_FLOAT_EQ(cells[1].rect.right, 167);
  }
}

}  // namespace
}  // namespace textpage_test

namespace textpage_test {
namespace {

// The tax rate "13.00%" starts 1 mm inside the amount column: the glyphs of it that fall in the
// column do not replace the amount read before them on the row.
TEST_F(ColumnCellsTest, AFragmentOfTheNextColumnsTextDoesNotReplaceTheCell) {
  FakePageData& page = doc.AddPage(210, 140);
  page.Add("9.91", 150, 57, 158, 60);
  page.Add("13.00%", 168, 57, 180, 60);  // two glyphs (centres 169, 171) inside the column
  page.Add("20.00", 150, 63, 160, 66);
  TextItemList cells;
  invoice.GetColumnTextItems(TextPageOf(0), CCA_GRect(141, 54, 171.5f, 97), cells);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(Str(cells[0].text), "9.91");
  EXPECT_EQ(Str(cells[1].text), "20.00");
}

}  // namespace
}  // namespace textpage_test
