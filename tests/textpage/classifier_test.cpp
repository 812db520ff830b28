// Page classification: label windows, the second look at the header, goods-list labels with
// doubled glyphs, the toll columns and the digit fallback with its embedded flag.
#include "tests/textpage/textpage_fixture.h"

namespace textpage_test {
namespace {

// Builds fake pages from labels or digit strings at chosen positions and checks the class that
// CheckInvoice returns: 0 for no invoice, 1 standard, 2 goods list, 3 toll page, 4 toll goods
// list. The helpers first collect the page's text items and then pass them on with the text page,
// because CheckInvoice takes both and may append to the list. The table-driven cases give each
// entry a document of its own, so page 0 holds nothing but that entry's text. Besides the class,
// the cases watch the embedded flag and the log, which tell a page recognised by its labels from
// one recognised by its digits.
class ClassifierTest : public TextPageTest {
 protected:
  // The flag is cleared before the call, so a value preset by the caller never reaches
  // CheckInvoice. A true result therefore comes from the call itself.
  int Classify(int index, bool& embedded) {
    TextItemList items;
    invoice.GetPageTextItems(TextPageOf(index), items);
    embedded = false;
    return invoice.CheckInvoice(TextPageOf(index), items, &doc, embedded);
  }
  int Classify(int index) {
    bool embedded = false;
    return Classify(index, embedded);
  }
  // The class of the first page of a document of the case's own.
  int ClassifyFirstPage(FakeDocument& local, bool& embedded) {
    TextItemList items;
    invoice.GetPageTextItems(local.Page(0).TextPage(), items);
    embedded = false;
    // The local document goes in along with its own text page; passing the fixture's doc here
    // would pair the page with a document it does not belong to.
    return invoice.CheckInvoice(local.Page(0).TextPage(), items, &local, embedded);
  }
  int ClassifyFirstPage(FakeDocument& local) {
    bool embedded = false;
    return ClassifyFirstPage(local, embedded);
  }
};

// Text, x and y of four labels that lie in the first-look windows. The machine number at x 5 is
// left of the second look's limit of 5.12, so it can match in the first look alone. The toll cases
// reuse this list as their base.
const std::vector<Label> kStandardHeader = {
    {"发票代码:", 150, 7}, {"发票号码:", 150, 12}, {"校验码:", 150, 24}, {"机器编号:", 5, 26}};

TEST_F(ClassifierTest, StandardPageByLabelWindows) {
  AddLabels(doc.AddPage(), kStandardHeader);
  bool embedded = true;
  EXPECT_EQ(Classify(0, embedded), 1);
  EXPECT_FALSE(embedded);
  // The number is part of the expected text, so the log message has to keep it.
  EXPECT_TRUE(HasLine("OFDInvoice::CheckInvoice Enter.862"));
  EXPECT_TRUE(Lines("OFDInvoice::CheckInvoice return").empty());  // the label paths return silently
}

// Each standard-page label just inside and just outside its window. A label outside its
// first-look window may still be taken by the second look (windows of the header band).
TEST_F(ClassifierTest, StandardLabelWindowBounds) {
  struct Case {
    const char* name;
    std::vector<Label> labels;
    int expected;
  };
  // Each entry moves or drops one label. Two entries a few hundredths apart bracket a bound: code
  // x 168.26 is accepted and 168.28 refused. The left bound of the code has no refusing partner,
  // because the second look still takes a code further left, such as x 140 in SecondLookWindows.
  // The machine entries use x 0 to stay out of the second look, which starts right of 5.12;
  // otherwise a y of 36.27 could still be accepted there.
  const Case cases[] = {
      {"code x just inside the left bound",
       {{"发票代码", 146.28f, 7}, {"发票号码", 150, 12}, {"校验码", 150, 24}, {"机器编号", 5, 26}},
       1},
      {"code x just inside the right bound",
       {{"发票代码", 168.26f, 7}, {"发票号码", 150, 12}, {"校验码", 150, 24}, {"机器编号", 5, 26}},
       1},
      {"code x just outside (both looks)",
       {{"发票代码", 168.28f, 7}, {"发票号码", 150, 12}, {"校验码", 150, 24}, {"机器编号", 5, 26}},
       0},
      {"code y just inside the bottom",
       {{"发票代码", 150, 38.71f}, {"发票号码", 150, 12}, {"校验码", 150, 24}, {"机器编号", 5, 26}},
       1},
      {"code y just outside the bottom",
       {{"发票代码", 150, 38.73f}, {"发票号码", 150, 12}, {"校验码", 150, 24}, {"机器编号", 5, 26}},
       0},
      {"number y just inside the top",
       {{"发票代码", 150, 7}, {"发票号码", 150, 3.23f}, {"校验码", 150, 24}, {"机器编号", 5, 26}},
       1},
      {"number y just outside the top",
       {{"发票代码", 150, 7}, {"发票号码", 150, 3.21f}, {"校验码", 150, 24}, {"机器编号", 5, 26}},
       0},
      {"machine x at 0 (inclusive)",
       {{"发票代码", 150, 7}, {"发票号码", 150, 12}, {"校验码", 150, 24}, {"机器编号", 0, 26}},
       1},
      {"machine y just outside the top",
       {{"发票代码", 150, 7}, {"发票号码", 150, 12}, {"校验码", 150, 24}, {"机器编号", 0, 20.25f}},
       0},
      {"machine y just inside the top",
       {{"发票代码", 150, 7}, {"发票号码", 150, 12}, {"校验码", 150, 24}, {"机器编号", 0, 20.27f}},
       1},
      {"machine y just outside the bottom",
       {{"发票代码", 150, 7}, {"发票号码", 150, 12}, {"校验码", 150, 24}, {"机器编号", 0, 36.27f}},
       0},
      {"no check code", {{"发票代码", 150, 7}, {"发票号码", 150, 12}, {"机器编号", 5, 26}}, 0},
  };
  for (const Case& c : cases) {
    FakeDocument local;
    AddLabels(local.AddPage(), c.labels);
    // The case name is streamed into the failure message because all entries share this one line.
    EXPECT_EQ(ClassifyFirstPage(local), c.expected) << c.name;
  }
}

TEST_F(ClassifierTest, MachineNumberRightOfTheFirstWindowIsAcceptedByTheSecondLook) {
  // x = 20 fails the first look (x < 16.12) but lies in the second look's 5.12 < x < 25.12.
  AddLabels(doc.AddPage(),
            {{"发票代码:", 150, 7}, {"发票号码:", 150, 12}, {"校验码:", 150, 24}, {"机器编号:", 20, 26}});
  // The list is built here and not through Classify, since the test has to inspect it after the
  // call.
  TextItemList items;
  invoice.GetPageTextItems(TextPageOf(0), items);
  const size_t before = items.size();
  bool embedded = false;
  EXPECT_EQ(invoice.CheckInvoice(TextPageOf(0), items, &doc, embedded), 1);
  // The header band's pieces were appended for the extractors.
  ASSERT_GT(items.size(), before);
  bool machineAppended = false;
  // The scan starts at the old size. The label is printed on the page, so an item from the first
  // collection could satisfy a search of the whole list without anything having been appended.
  for (size_t i = before; i < items.size(); ++i)
    if (items[i].text.Find(CCA_String("机器编号")) != -1) machineAppended = true;
  EXPECT_TRUE(machineAppended);
}

TEST_F(ClassifierTest, SecondLookWindows) {
  struct Case {
    const char* name;
    std::vector<Label> labels;
    int expected;
  };
  // The machine limit lies between 25.11 and 25.13. In "number above the second window", y 10.2
  // would suit the first look, which starts near 3.22, but x 135 is too far left for it; the
  // second look allows that x and refuses the y. The last entry puts the machine number at x 20 to
  // force the second look.
  const Case cases[] = {
      {"machine x just inside",
       {{"发票代码", 150, 7}, {"发票号码", 150, 12}, {"校验码", 150, 24}, {"机器编号", 25.11f, 26}},
       1},
      {"machine x just outside",
       {{"发票代码", 150, 7}, {"发票号码", 150, 12}, {"校验码", 150, 24}, {"机器编号", 25.13f, 26}},
       0},
      {"machine below the first window",
       {{"发票代码", 150, 7}, {"发票号码", 150, 12}, {"校验码", 150, 24}, {"机器编号", 10, 36.5f}},
       1},
      {"code left of the first window",
       {{"发票代码", 140, 7}, {"发票号码", 150, 12}, {"校验码", 150, 24}, {"机器编号", 5, 26}},
       1},
      {"code just outside both",
       {{"发票代码", 130.2f, 7}, {"发票号码", 150, 12}, {"校验码", 150, 24}, {"机器编号", 5, 26}},
       0},
      {"number left of the first window",
       {{"发票代码", 150, 7}, {"发票号码", 135, 12}, {"校验码", 150, 24}, {"机器编号", 5, 26}},
       1},
      {"number above the second window",
       {{"发票代码", 150, 7}, {"发票号码", 135, 10.2f}, {"校验码", 150, 24}, {"机器编号", 5, 26}},
       0},
      {"check code in the second block only",
       {{"发票代码", 150, 7}, {"发票号码", 150, 12}, {"校验码", 135, 24}, {"机器编号", 20, 26}},
       1},
  };
  for (const Case& c : cases) {
    FakeDocument local;
    AddLabels(local.AddPage(), c.labels);
    EXPECT_EQ(ClassifyFirstPage(local), c.expected) << c.name;
  }
}

TEST_F(ClassifierTest, CheckCodeFoundOnlyInTheFirstBlockStillServesTheSecondLook) {
  // 校验码 at y 11: inside the first check-code block (from y 10.42), above the second one
  // (from y 20.42); the machine number needs the second look.
  AddLabels(doc.AddPage(), {{"发票代码", 150, 7}, {"发票号码", 150, 15}, {"校验码", 150, 11}, {"机器编号", 20, 26}});
  // Class 1 needs the check-code match of the first look to be kept. Searching all four labels
  // afresh in the second look would miss the one at y 11 and give 0.
  EXPECT_EQ(Classify(0), 1);
}

TEST_F(ClassifierTest, TollColumnsMakeTollPages) {
  struct Case {
    const char* name;
    std::vector<Label> extra;
    int expected;
  };
  const std::vector<Label> toll = {
      {"车牌号", 30, 53}, {"类型", 80, 53}, {"通行日期起", 100, 53}, {"通行日期止", 130, 53}};
  // The standard header alone gives 1, and all four toll labels raise it to 3; with one missing or
  // out of range the page stays 1. Both limits are exclusive: x 24 is refused and 24.01 accepted,
  // y 91 is refused and 90.9 accepted.
  const Case cases[] = {
      {"all four", toll, 3},
      {"three of four", {toll[0], toll[1], toll[2]}, 1},
      {"plate at x 24", {{"车牌号", 24, 53}, toll[1], toll[2], toll[3]}, 1},
      {"plate at x 24.01", {{"车牌号", 24.01f, 53}, toll[1], toll[2], toll[3]}, 3},
      {"type at y 91", {toll[0], {"类型", 80, 91}, toll[2], toll[3]}, 1},
      {"type at y 90.9", {toll[0], {"类型", 80, 90.9f}, toll[2], toll[3]}, 3},
  };
  for (const Case& c : cases) {
    FakeDocument local;
    FakePageData& page = local.AddPage();
    AddLabels(page, kStandardHeader);
    AddLabels(page, c.extra);
    EXPECT_EQ(ClassifyFirstPage(local), c.expected) << c.name;
  }
}

TEST_F(ClassifierTest, GoodsListLabels) {
  struct Case {
    const char* name;
    std::vector<Label> labels;
    int expected;
  };
  // The buyer's top limit lies between 30.40 and 30.45, and the code's bottom limit between 66.4
  // and 66.45. The last entry adds the four toll labels to a complete goods list, which turns
  // class 2 into 4, just as they turn 1 into 3 on an invoice page.
  const Case cases[] = {
      {"plain labels",
       {{"购买方名称:", 10, 35}, {"销售方名称:", 10, 42}, {"发票代码:", 10, 50}, {"发票号码:", 80, 50}},
       2},
      {"doubled glyphs",
       {{"购购买买方方名名称称", 10, 35},
        {"销销售售方方名名称称", 10, 42},
        {"发发票票代代码码", 10, 50},
        {"号号码码", 80, 50}},
       2},
      // D fires on the 号码 inside 发票号码 only inside D's window.
      {"number label left of D's window",
       {{"购买方名称", 10, 35}, {"销售方名称", 10, 42}, {"发票代码", 10, 50}, {"发票号码", 70.0f, 50}},
       0},
      {"buyer just above its window",
       {{"购买方名称", 10, 30.40f}, {"销售方名称", 10, 42}, {"发票代码", 10, 50}, {"发票号码", 80, 50}},
       0},
      {"buyer just inside",
       {{"购买方名称", 10, 30.45f}, {"销售方名称", 10, 42}, {"发票代码", 10, 50}, {"发票号码", 80, 50}},
       2},
      {"seller just right of its window",
       {{"购买方名称", 10, 35}, {"销售方名称", 34.1f, 42}, {"发票代码", 10, 50}, {"发票号码", 80, 50}},
       0},
      {"code just below its window",
       {{"购买方名称", 10, 35}, {"销售方名称", 10, 42}, {"发票代码", 10, 66.45f}, {"发票号码", 80, 50}},
       0},
      {"code just inside",
       {{"购买方名称", 10, 35}, {"销售方名称", 10, 42}, {"发票代码", 10, 66.4f}, {"发票号码", 80, 50}},
       2},
      {"toll goods list",
       {{"购买方名称", 10, 35},
        {"销售方名称", 10, 42},
        {"发票代码", 10, 50},
        {"发票号码", 80, 50},
        {"车牌号", 30, 70},
        {"类型", 60, 70},
        {"通行日期起", 90, 70},
        {"通行日期止", 130, 70}},
       4},
  };
  for (const Case& c : cases) {
    FakeDocument local;
    AddLabels(local.AddPage(), c.labels);
    bool embedded = false;
    EXPECT_EQ(ClassifyFirstPage(local, embedded), c.expected) << c.name;
    // Goods lists recognised by labels leave the flag false; compare DigitFallback, where class 2
    // comes with true.
    EXPECT_FALSE(embedded) << c.name;
  }
}

TEST_F(ClassifierTest, DoubledFormOfTheInvoiceNumberIsNotSearchedOnStandardPages) {
  AddLabels(doc.AddPage(),
            {{"发发票票代代码码", 150, 7}, {"发发票票号号码码", 150, 12}, {"校验码", 150, 24}, {"机器编号", 5, 26}});
  // The check code and machine number are printed plainly and in place, yet the page gets 0: the
  // doubling accepted on a goods list does not carry over to the number label here.
  EXPECT_EQ(Classify(0), 0);
}

// ---- Digit fallback ------------------------------------------------------------------------

struct DigitPage {
  // The windows are given as left, top, right, bottom. d1 and d2 together decide a goods list, d3
  // to d5 together an invoice page.
  const char* d1;  // (5, 48, 95, 63)
  const char* d2;  // (95, 48, 137, 63)
  const char* d3;  // (0, 15.26, 45, 32)
  const char* d4;  // (149, 3.72, 194, 15.72)
  const char* d5;  // (120, 27, 200, 54)
};

// Puts each text inside its window, for example d3 at 2..44 by 20..23 within 0..45 by 15.26..32.
// An empty string adds no piece; a null pointer is not allowed, because the first character is
// read to test for emptiness.
void AddDigitPage(FakeDocument& doc, const DigitPage& d) {
  FakePageData& p = doc.AddPage();
  if (*d.d1) p.Add(d.d1, 10, 52, 90, 55);
  if (*d.d2) p.Add(d.d2, 100, 52, 130, 55);
  if (*d.d3) p.Add(d.d3, 2, 20, 44, 23);
  if (*d.d4) p.Add(d.d4, 150, 7, 193, 10);
  if (*d.d5) p.Add(d.d5, 125, 35, 195, 38);
}

TEST_F(ClassifierTest, DigitFallback) {
  struct Case {
    const char* name;
    DigitPage page;
    int expected;
  };
  // Digits are counted, not characters, so "代码011002000111" passes as 12 digits. The goods-list
  // pair needs 12 and 8. When it fails, the three invoice windows are still tried, which is why
  // the third entry ends as 1. The cipher window counts UTF-8 bytes instead: four Chinese
  // characters of 3 bytes each reach the required 12.
  const Case cases[] = {
      {"goods list header digits", {"代码011002000111", "号码12345678", "", "", ""}, 2},
      {"list number with 7 digits", {"011002000111", "1234567", "", "", ""}, 0},
      {"list code with 11 digits falls through",
       {"01100200011", "12345678", "499098530361", "011002000111", "0123456789AB"},
       1},
      {"invoice page", {"", "", "499098530361", "011002000111", "0123456789AB"}, 1},
      {"machine number with 11 digits", {"", "", "49909853036", "011002000111", "0123456789AB"}, 0},
      {"code with 11 digits", {"", "", "499098530361", "01100200011", "0123456789AB"}, 0},
      {"cipher area with 11 bytes", {"", "", "499098530361", "011002000111", "0123456789A"}, 0},
      {"cipher area of 4 Chinese characters (12 bytes)", {"", "", "499098530361", "011002000111", "密码区域"}, 1},
  };
  for (const Case& c : cases) {
    FakeDocument local;
    AddDigitPage(local, c.page);
    TextItemList items;
    invoice.GetPageTextItems(local.Page(0).TextPage(), items);
    bool embedded = false;
    // The logger is shared by all entries. Two neighbouring entries both expect "return 1", so a
    // line left by the first would satisfy the check of the second.
    session->logger().ClearLines();
    EXPECT_EQ(invoice.CheckInvoice(local.Page(0).TextPage(), items, &local, embedded), c.expected) << c.name;
    // The fallback sets the flag exactly when it finds a class; a page it rejects keeps false.
    EXPECT_EQ(embedded, c.expected != 0) << c.name;
    EXPECT_TRUE(HasLine("OFDInvoice::CheckInvoice return " + std::to_string(c.expected) + " linenum.1108")) << c.name;
  }
}

TEST_F(ClassifierTest, EmptyPageIsNoInvoiceAndLeavesEmbeddedFalse) {
  doc.AddPage();
  bool embedded = false;
  EXPECT_EQ(Classify(0, embedded), 0);
  EXPECT_FALSE(embedded);
  // A page without text still runs through to the fallback, whose return line is logged even for
  // class 0.
  EXPECT_TRUE(HasLine("OFDInvoice::CheckInvoice return 0 linenum.1108"));
}

TEST_F(ClassifierTest, ScriptedStandardPageIsStandard) {
  AddStandardPage(doc);
  bool embedded = false;
  EXPECT_EQ(Classify(0, embedded), 1);
  // False shows that the labels decided, although a full page also carries digits that the
  // fallback could read.
  EXPECT_FALSE(embedded);
}

}  // namespace
}  // namespace textpage_test
