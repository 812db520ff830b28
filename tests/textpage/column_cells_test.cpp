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
