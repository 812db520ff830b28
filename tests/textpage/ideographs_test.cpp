// Text written with Kangxi radicals or CJK compatibility ideographs reads as the unified
// ideographs.
#include "textpage/ideographs.h"
#include "tests/textpage/textpage_fixture.h"

namespace textpage_test {
namespace {

TEST(Ideographs, RadicalsAndCompatibilityFormsBecomeTheUnifiedIdeographs) {
  struct Case {
    const char* in;
    const char* out;
    bool changed;
  };
  const Case cases[] = {
      {"电\u2F26发票（普通发票）", "电子发票（普通发票）", true},  // KANGXI RADICAL CHILD
      {"\u2F00\u2FD5", "一龠", true},                              // the first and last radicals
      {"\uF900\uFA0B\uFAD9", "豈廓\u9F8E", true},                  // compatibility ideographs
      {"发票号码：24112000000048542163", "发票号码：24112000000048542163", false},
      {"\u2E8C\u2FE0\u2FFF", "\u2E8C\u2FE0\u2FFF", false},  // outside the two ranges, or unassigned
      {"trailing \xE2\xBC", "trailing \xE2\xBC", false},    // a cut sequence is left as it is
      {"trailing \xE2", "trailing \xE2", false},
      {"\u2E8C\u2F26", "\u2E8C子", true},                  // another E2 sequence before the radical
      {"（\uF900）：", "（豈）：", true},                     // full-width forms before and after
      {"（）：￥", "（）：￥", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(billtally::UnifyIdeographs(text), c.changed) << c.in;
    EXPECT_EQ(text, c.out);
  }
}

// Labels printed that way are found by the page reader like any other.
class IdeographLabelsTest : public TextPageTest {};

TEST_F(IdeographLabelsTest, PageTextItemsCompareAsUnifiedIdeographs) {
  FakePageData& page = doc.AddPage(210, 140);
  page.Add("电\u2F26发票（增值税专\u2F64发票）", 56, 8, 146, 15);  // 子 and 用 as radicals
  TextItemList items;
  invoice.GetPageTextItems(TextPageOf(0), items);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(Str(items[0].text), "电子发票（增值税专用发票）");
}

}  // namespace
}  // namespace textpage_test
