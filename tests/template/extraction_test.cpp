// Choosing a page's template and assembling invoices over pages: Conventional-family
// invoices across pages, transport invoices on one page, and what one kind does to an
// invoice of another kind still being assembled.
#include "template/page_range.h"
#include "tests/template/template_fixture.h"
#include "invoice/page_options.h"
#include "tests/textpage/textpage_fixture.h"

namespace template_test {
namespace {

// Reads one member from the rows of an array, in row order. A row without the member yields "?",
// so the result keeps one entry per row and a gap shows up in the comparison. The invoice itself
// must not be null.
std::vector<std::string> Items(const TQSharedPtr<TQJson>& invoice, const char* array, const char* member) {
  std::vector<std::string> out;
  TQSharedPtr<TQJson> rows = invoice->GetArray(array);
  // The rows test comes first because a missing array gives a null pointer; the loop then ends at
  // once and the result is empty.
  for (int i = 0; rows && i < rows->GetArraySize(); ++i)
    out.push_back(Str(rows->GetArrayItem(i)->GetString(member, "?")));
  return out;
}

// Page indexes are printed as they are, counted from 0. A comma stands only between two indexes,
// so no page gives "" and one page gives "0" with no separator; 12 checks an index of more than
// one digit.
TEST(PageRangeTest, JoinsIndexesWithCommas) {
  CCA_ArrayTemplate<int> pages;
  EXPECT_EQ(Str(billtally::PageRangeText(pages)), "");
  pages.Add(0);
  EXPECT_EQ(Str(billtally::PageRangeText(pages)), "0");
  pages.Add(1);
  pages.Add(12);
  EXPECT_EQ(Str(billtally::PageRangeText(pages)), "0,1,12");
}

// Tests FindPageTemplate on its own: the page type is handed in instead of being recognised, so
// the pages need no signature label. The entries have overlapping names and label positions, which
// makes the choice depend on the name prefix, the items a template has and where the page prints
// its labels.
class FindTemplateTest : public TemplateFixture {
 protected:
  void SetUp() override {
    TemplateFixture::SetUp();
    // The label rectangle shared by the Conventional-family entries. Value rectangles stay empty
    // because these tests look at the template chosen, not at values read through it.
    const std::string total = ItemJson("价税合计", "TaxInclusiveTotalAmount", CCA_GRect(16, 98, 44, 102), CCA_GRect());
    AddEntry(EntryJson("XConventional.ofd", {total}));  // contains the kind, does not begin with it
    // The 小计 item sets this entry apart from the others: it is expected for page type 4 and passed
    // over for page type 5. Its 合计金额 label begins at y = 92, against y = 120 in Conventional.ofd,
    // so the position of a printed 小计 can tell the two apart.
    AddEntry(EntryJson("ConventionalSubtotal.ofd",
                       {ItemJson("小计", "", CCA_GRect(20, 87, 40, 91), CCA_GRect()),
                        ItemJson("合计金额", "", CCA_GRect(20, 92, 40, 95), CCA_GRect()), total}));
    AddEntry(
        EntryJson("Conventional.ofd", {ItemJson("合计金额", "", CCA_GRect(20, 120, 40, 123), CCA_GRect()), total}));
    // This entry has the total label too and would also fit a page with a total line, but it is
    // listed after Conventional.ofd, and the total-line case expects the earlier one.
    AddEntry(EntryJson("ConventionalNoTotal.ofd", {total}));
    // An entry without TemplateData has no items. It is still expected for main type 4 on a blank
    // page, so this kind is chosen without looking at the page's text.
    AddEntry("{\"FileName\": \"Immovable.ofd\"}");
  }
  // Name of the template chosen for a page holding the given pieces, or "-".
  std::string Chosen(std::vector<std::pair<const char*, CCA_GRect>> pieces, InvoiceTypeInfo info) {
    // Every call appends a page to the same document, so the page under test is the last one, at
    // PageCount() - 1. Pages of earlier cases stay in the document.
    FakePageData& page = doc.AddPage();
    for (const auto& p : pieces) page.Add(p.first, p.second.left, p.second.top, p.second.right, p.second.bottom);
    IG_PageManager pm(&doc, doc.PageCount() - 1);
    InvoiceTemplate* t = invoice.FindPageTemplate(pm.GetPage(), info, GetData());
    return t ? Str(t->fileName) : "-";
  }
};

TEST_F(FindTemplateTest, ByPageType) {
  const std::pair<const char*, CCA_GRect> totalLabel{"价税合计（大写）", CCA_GRect(17, 98.5f, 43, 101.5f)};
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, CCA_GRect>> pieces;
    // Main type, page type and species type, in that order. Page type 5 has the total line, 4 has
    // subtotal and total lines, 3 has no total line and 0 is undecided.
    InvoiceTypeInfo info;
    const char* expected;
  };
  // The 小计 cases are measured against the 合计金额 labels, whose tops are y = 92 and y = 120. A 小计
  // ending at 91 is 1 mm above the first. One ending at 118 is below the first but 2 mm above the
  // second, so Conventional.ofd is expected. One ending at 83 is 9 mm away from the nearer label.
  // The one at x 50 to 70 shares no width with labels at x 20 to 40.
  const Case cases[] = {
      {"total line only: no subtotal item", {totalLabel}, {3, 5, 2}, "Conventional.ofd"},
      {"subtotal and total lines", {totalLabel}, {3, 4, 2}, "ConventionalSubtotal.ofd"},
      {"total label not printed", {}, {3, 5, 2}, "-"},
      {"no total line, 小计 just above the first 合计金额",
       {{"小计", CCA_GRect(20, 88, 40, 91)}},
       {3, 3, 1},
       "ConventionalSubtotal.ofd"},
      {"no total line, 小计 above the later 合计金额",
       {{"小计", CCA_GRect(20, 115, 40, 118)}},
       {3, 3, 1},
       "Conventional.ofd"},
      {"小计 more than 6 mm above", {{"小计", CCA_GRect(20, 80, 40, 83)}}, {3, 3, 1}, "-"},
      {"小计 beside, not above", {{"小计", CCA_GRect(50, 88, 70, 91)}}, {3, 3, 1}, "-"},
      {"undecided page type", {totalLabel}, {3, 0, 0}, "-"},
      {"Immovable by its name", {}, {4, 5, 1}, "Immovable.ofd"},
      {"a kind without template", {}, {5, 5, 1}, "-"},
      {"standard pages have none", {totalLabel}, {1, 1, 2}, "-"},
      {"unknown kind", {totalLabel}, {11, 5, 2}, "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(Chosen(c.pieces, c.info), c.expected) << c.what;
}

// A small Conventional-family index and pages for it, plus a Freightage template.
class AssemblyTest : public TemplateFixture {
 protected:
  void SetUp() override {
    TemplateFixture::SetUp();
    // The entries are added by hand here instead of by InitTemplate, so the key map has to be
    // filled separately; GetJsonKey gives an empty string for a key the map does not hold.
    invoice.InitTemplateKeyMap();
    AddEntry(EntryJson("Conventional.ofd", ConventionalItems("规格型号", "GoodsInfo/Specification")));
    // Immovable has the same layout as Conventional and differs in its signature label alone, so
    // that label decides the kind of a page that is otherwise identical.
    AddEntry(EntryJson("Immovable.ofd", ConventionalItems("产权证书/不动产权证号", "GoodsInfo/Specification")));
    // Goods values end at y = 70 here, not at 88, because the freight columns take y 80 to 96 of
    // the same page. The two groups of boxes must not overlap, or freight lines would be read as
    // goods lines.
    AddEntry(EntryJson("Freightage.ofd",
                       {ItemJson("发票号码", "InvoiceNo", CCA_GRect(150, 10, 168, 14), CCA_GRect(170, 10, 206, 15)),
                        ItemJson("项目名称", "GoodsInfo/Item", CCA_GRect(5, 50, 18, 53), CCA_GRect(5, 55, 40, 70)),
                        ItemJson("金额", "GoodsInfo/Amount", CCA_GRect(140, 50, 150, 53), CCA_GRect(128, 55, 153, 70)),
                        ItemJson("合计金额", "TaxExclusiveTotalAmount", CCA_GRect(20, 71.5f, 40, 75.5f),
                                 CCA_GRect(128, 70.5f, 153, 76)),
                        ItemJson("到达地", "FreightService/Destination", CCA_GRect(150, 77, 160, 81),
                                 CCA_GRect(127.5f, 80, 179.5f, 96)),
                        ItemJson("运输货物名称", "FreightService/NameOfGoodsTransported", CCA_GRect(180, 77, 200, 81),
                                 CCA_GRect(179.5f, 80, 205.5f, 96)),
                        ItemJson("价税合计", "TaxInclusiveTotalAmount", CCA_GRect(16, 98, 44, 102),
                                 CCA_GRect(155, 96.2f, 205, 103.7f))}));
  }
  // Labels and value boxes in page millimetres. AddPage prints its pieces inside these boxes, so
  // moving a box here means moving the matching piece there. The goods columns run from y = 55 to
  // 88 and stop where the 小计 mark begins.
  static std::vector<std::string> ConventionalItems(const char* signature, const char* key) {
    return {ItemJson(signature, key, CCA_GRect(40, 50, 55, 53), CCA_GRect(40, 55, 55, 88)),
            ItemJson("发票号码", "InvoiceNo", CCA_GRect(150, 10, 168, 14), CCA_GRect(170, 10, 206, 15)),
            ItemJson("开票日期", "IssueDate", CCA_GRect(150, 16, 168, 20), CCA_GRect(170, 16, 206, 21)),
            ItemJson("购买方名称", "Buyer/BuyerName", CCA_GRect(5, 33, 18, 37), CCA_GRect(20, 33, 100, 38)),
            ItemJson("项目名称", "GoodsInfo/Item", CCA_GRect(5, 50, 18, 53), CCA_GRect(5, 55, 18, 88)),
            ItemJson("金额", "GoodsInfo/Amount", CCA_GRect(140, 50, 150, 53), CCA_GRect(128, 55, 153, 88)),
            ItemJson("合计金额", "TaxExclusiveTotalAmount", CCA_GRect(20, 92, 40, 95), CCA_GRect(128, 90.5f, 153, 96)),
            ItemJson("价税合计", "TaxInclusiveTotalAmount", CCA_GRect(16, 98, 44, 102), CCA_GRect(155, 97, 205, 103))};
  }
  struct Row {
    const char* name;
    const char* amount;
    // Top edge of the row. Its pieces are 3 mm high, so y must lie between 55 and 85 for the row
    // to stay inside the goods boxes; y = 70 prints from 70 to 73.
    float y;
  };
  // A Conventional-family page: a page with the total line (PageType 5) or one whose
  // subtotal mark stands above the total label (PageType 3).
  void AddPage(const char* signature, const char* number, const char* date, const char* buyer, std::vector<Row> rows,
               bool totalLine) {
    FakePageData& p = doc.AddPage(210, 140);
    p.Add(signature, 41, 50.5f, 54, 52.5f);
    p.Add(number, 171, 11, 200, 14);
    p.Add(date, 171, 17, 200, 20);
    p.Add(buyer, 21, 34, 40, 37);
    for (const Row& r : rows) {
      p.Add(r.name, 5.5f, r.y, 17, r.y + 3);
      p.Add(r.amount, 140, r.y, 152, r.y + 3);
    }
    // The totals are fixed texts and do not follow the rows: a page with a single row of 10.00
    // still prints ¥100.00 and ¥300.00.
    if (totalLine) {
      p.Add("合计", 20, 92, 40, 95);
      p.Add("¥100.00", 140, 91.5f, 152, 94.5f);
      p.Add("价税合计（大写）", 17, 98.5f, 43, 101.5f);
      p.Add("¥300.00", 156, 98.5f, 175, 101.5f);
    } else {
      // Without the 价税合计 label the page has page type 3. The mark ends at y = 91, 1 mm above the
      // 合计金额 label at y = 92, which is close enough for a template to be chosen; more than 6 mm
      // would leave the page without one.
      p.Add("小计", 20, 88, 40, 91);
    }
  }
  void AddConventional(const char* number, std::vector<Row> rows, bool totalLine, const char* buyer = "甲公司") {
    AddPage("规格型号", number, "2024年05月28日", buyer, rows, totalLine);
  }
  // Two freight lines are printed at y = 84 and y = 89, each with a destination and a goods name
  // at the same height, so the reader has to pair them by line. The single goods line at y = 60
  // lies in the goods boxes above.
  void AddFreightage(const char* number) {
    FakePageData& p = doc.AddPage(210, 140);
    p.Add(number, 171, 11, 200, 14);
    p.Add("运输货物名称", 181, 77.5f, 199, 80.5f);
    p.Add("运输服务", 6, 60, 30, 63);
    p.Add("100.00", 140, 60, 152, 63);
    p.Add("¥100.00", 140, 71.8f, 152, 74.8f);
    p.Add("上海", 140, 84, 150, 87);
    p.Add("钢材", 185, 84, 195, 87);
    p.Add("北京", 140, 89, 150, 92);
    p.Add("水泥", 185, 89, 195, 92);
    p.Add("价税合计（大写）", 17, 98.5f, 43, 101.5f);
    p.Add("¥109.00", 156, 98.5f, 175, 101.5f);
  }
  // A member that is missing reads as "?", which no test expects, so it cannot be mistaken for an
  // empty text.
  static std::string Member(const TQSharedPtr<TQJson>& o, const char* key) { return Str(o->GetString(key, "?")); }
};

TEST_F(AssemblyTest, ThreePageInvoiceWithTotalsOnTheLastPage) {
  AddConventional("A1", {{"甲", "10.00", 60}}, false);
  AddConventional("A1", {{"乙", "20.00", 60}, {"丙", "30.00", 70}}, false);
  // The last page carries another buyer on purpose: it shows that a single field is overwritten by
  // the later page, while goods rows are appended.
  AddConventional("A1", {{"丁", "40.00", 60}}, true, "乙公司");
  TQSharedPtr<TQJson> invoices = RunPages({0, 1, 2});
  ASSERT_EQ(invoices->GetArraySize(), 1);
  TQSharedPtr<TQJson> inv = invoices->GetArrayItem(0);
  EXPECT_EQ(Member(inv, "InvoiceMainType"), "Conventional");
  EXPECT_EQ(Member(inv, "PageRange"), "0,1,2");
  EXPECT_EQ(Member(inv, "InvoiceNo"), "A1");
  EXPECT_EQ(Member(inv, "IssueDate"), "2024年05月28日");
  EXPECT_EQ(Items(inv, "GoodsInfos", "Item"), (std::vector<std::string>{"甲", "乙", "丙", "丁"}));
  TQSharedPtr<TQJson> goods = inv->GetArray("GoodsInfos");
  // Index 2 is the second row of the second page. Its amount must still belong to 丙, so items and
  // amounts stay paired when rows of several pages are joined.
  EXPECT_DOUBLE_EQ(goods->GetArrayItem(2)->GetFloat("Amount", -1), 30.0);
  // The single fields are read again on the last page: its totals and its buyer text.
  EXPECT_DOUBLE_EQ(inv->GetFloat("TaxInclusiveTotalAmount", -1), 300.0);
  EXPECT_DOUBLE_EQ(inv->GetFloat("TaxExclusiveTotalAmount", -1), 100.0);
  EXPECT_EQ(Str(inv->GetMember("Buyer")->GetString("BuyerName", "?")), "乙公司");
  // Emitting an invoice must also empty the pending state; pages or a number left behind would be
  // carried into the next invoice.
  EXPECT_EQ(state->pages.GetSize(), 0);
  EXPECT_TRUE(Str(state->prevInvoiceNo).empty());
}

// The page steps alone leave an invoice that ends on a later page pending (GetInvoiceData emits
// it when its selection ends there).
TEST_F(AssemblyTest, PageStepsLeaveAnInvoiceEndingLaterPending) {
  AddConventional("A1", {{"甲", "10.00", 60}}, false);
  AddConventional("A1", {{"乙", "20.00", 60}}, false);
  AddConventional("A1", {{"丙", "30.00", 60}}, true);
  // Page 1 is not the last page of the document and has no total line, so nothing ends the
  // invoice. Its number and the rows of both pages stay in the run state and in the object being
  // assembled.
  TQSharedPtr<TQJson> invoices = RunPages({0, 1});
  EXPECT_EQ(invoices->GetArraySize(), 0);
  EXPECT_EQ(Str(state->prevInvoiceNo), "A1");
  EXPECT_EQ(Items(lastCurrent, "GoodsInfos", "Item"), (std::vector<std::string>{"甲", "乙"}));
}

TEST_F(AssemblyTest, OnePageInvoiceIsEmittedAtOnce) {
  AddConventional("A1", {{"甲", "10.00", 60}}, true);
  AddConventional("A2", {{"乙", "20.00", 60}}, true);
  TQSharedPtr<TQJson> invoices = RunPages({0, 1});
  ASSERT_EQ(invoices->GetArraySize(), 2);
  EXPECT_EQ(Member(invoices->GetArrayItem(0), "PageRange"), "0");
  EXPECT_EQ(Member(invoices->GetArrayItem(1), "PageRange"), "1");
  // Rows and page range start afresh after an emitted invoice: the second one has its own row and
  // the range "1", not "0,1".
  EXPECT_EQ(Items(invoices->GetArrayItem(1), "GoodsInfos", "Item"), (std::vector<std::string>{"乙"}));
}

TEST_F(AssemblyTest, AnotherInvoiceNumberCutsThePendingInvoice) {
  // This page has no total line, so A1 is unfinished when page 1 shows B2. A1 has to be emitted
  // before the fields of page 1 are stored, since single fields are overwritten by later pages and
  // A1 would otherwise take the number B2.
  AddConventional("A1", {{"甲", "10.00", 60}}, false);
  AddConventional("B2", {{"乙", "20.00", 60}}, true);
  TQSharedPtr<TQJson> invoices = RunPages({0, 1});
  ASSERT_EQ(invoices->GetArraySize(), 2);
  TQSharedPtr<TQJson> first = invoices->GetArrayItem(0), second = invoices->GetArrayItem(1);
  EXPECT_EQ(Member(first, "PageRange"), "0");
  EXPECT_EQ(Member(first, "InvoiceNo"), "A1");
  EXPECT_EQ(Items(first, "GoodsInfos", "Item"), (std::vector<std::string>{"甲"}));
  EXPECT_EQ(Member(second, "PageRange"), "1");
  EXPECT_EQ(Member(second, "InvoiceNo"), "B2");
  EXPECT_EQ(Items(second, "GoodsInfos", "Item"), (std::vector<std::string>{"乙"}));
}

TEST_F(AssemblyTest, InvoiceReachingTheLastPageEndsThere) {
  // Neither page has a total line and the number does not change. What ends the invoice is that
  // page 1 is the last page of the document; with a third page behind it the same selection would
  // leave it pending.
  AddConventional("A1", {{"甲", "10.00", 60}}, false);
  AddConventional("A1", {{"乙", "20.00", 60}}, false);
  TQSharedPtr<TQJson> invoices = RunPages({0, 1});
  ASSERT_EQ(invoices->GetArraySize(), 1);
  EXPECT_EQ(Member(invoices->GetArrayItem(0), "PageRange"), "0,1");
  EXPECT_EQ(Items(invoices->GetArrayItem(0), "GoodsInfos", "Item"), (std::vector<std::string>{"甲", "乙"}));
}

TEST_F(AssemblyTest, FreightagePageGivesGoodsAndFreightLines) {
  AddFreightage("C3");
  TQSharedPtr<TQJson> invoices = RunPages({0});
  ASSERT_EQ(invoices->GetArraySize(), 1);
  TQSharedPtr<TQJson> inv = invoices->GetArrayItem(0);
  EXPECT_EQ(Member(inv, "InvoiceMainType"), "Freightage");
  EXPECT_EQ(Member(inv, "PageRange"), "0");
  EXPECT_EQ(Member(inv, "InvoiceNo"), "C3");
  EXPECT_EQ(Items(inv, "GoodsInfos", "Item"), (std::vector<std::string>{"运输服务"}));
  EXPECT_DOUBLE_EQ(inv->GetArray("GoodsInfos")->GetArrayItem(0)->GetFloat("Amount", -1), 100.0);
  // The lines come out from top to bottom, and the destinations keep the same order as the goods
  // names: 上海 with 钢材 from y = 84, then 北京 with 水泥 from y = 89.
  EXPECT_EQ(Items(inv, "FreightServices", "Destination"), (std::vector<std::string>{"上海", "北京"}));
  EXPECT_EQ(Items(inv, "FreightServices", "NameOfGoodsTransported"), (std::vector<std::string>{"钢材", "水泥"}));
  EXPECT_DOUBLE_EQ(inv->GetFloat("TaxInclusiveTotalAmount", -1), 109.0);
  EXPECT_DOUBLE_EQ(inv->GetFloat("TaxExclusiveTotalAmount", -1), 100.0);
}

// A transport page cannot continue a Conventional-family invoice: the pending invoice is
// complete and is emitted, with its own kind and pages, before the transport invoice.
TEST_F(AssemblyTest, TransportPageEmitsThePendingInvoiceInsteadOfDroppingIt) {
  AddConventional("A1", {{"甲", "10.00", 60}}, false);
  AddFreightage("C3");
  // A Conventional page after the transport page checks that neither earlier invoice leaks into
  // it: its range must be "2" alone.
  AddConventional("A9", {{"乙", "20.00", 60}}, true);
  TQSharedPtr<TQJson> invoices = RunPages({0, 1, 2});
  ASSERT_EQ(invoices->GetArraySize(), 3);
  TQSharedPtr<TQJson> pending = invoices->GetArrayItem(0);
  EXPECT_EQ(Member(pending, "InvoiceMainType"), "Conventional");
  EXPECT_EQ(Member(pending, "PageRange"), "0");
  EXPECT_EQ(Member(pending, "InvoiceNo"), "A1");
  EXPECT_EQ(Items(pending, "GoodsInfos", "Item"), (std::vector<std::string>{"甲"}));
  EXPECT_EQ(Member(invoices->GetArrayItem(1), "InvoiceMainType"), "Freightage");
  EXPECT_EQ(Member(invoices->GetArrayItem(1), "PageRange"), "1");
  EXPECT_TRUE(invoices->GetArrayItem(1)->GetArray("FreightServices"));
  EXPECT_EQ(Member(invoices->GetArrayItem(2), "PageRange"), "2");
  EXPECT_EQ(Member(invoices->GetArrayItem(2), "InvoiceNo"), "A9");
}

// An invoice of another kind of the family cuts the pending one, which keeps its own kind.
TEST_F(AssemblyTest, PendingInvoiceCutByAnotherKindKeepsItsKind) {
  AddConventional("A1", {{"甲", "10.00", 60}}, false);
  AddPage("产权证书/不动产权证号", "B2", "2024年05月28日", "乙公司", {{"房屋", "20.00", 60}}, true);
  TQSharedPtr<TQJson> invoices = RunPages({0, 1});
  ASSERT_EQ(invoices->GetArraySize(), 2);
  // The kind has to come from the pending invoice's own pages. When it is emitted the page being
  // read is already Immovable, so taking the kind from that page would mislabel A1.
  EXPECT_EQ(Member(invoices->GetArrayItem(0), "InvoiceMainType"), "Conventional");
  EXPECT_EQ(Member(invoices->GetArrayItem(0), "PageRange"), "0");
  EXPECT_EQ(Member(invoices->GetArrayItem(1), "InvoiceMainType"), "Immovable");
  EXPECT_EQ(Member(invoices->GetArrayItem(1), "PageRange"), "1");
  EXPECT_EQ(Items(invoices->GetArrayItem(1), "GoodsInfos", "Item"), (std::vector<std::string>{"房屋"}));
}

// As GetInvoiceData ends its page loop: an invoice still pending when the selection ends has no
// more pages and is emitted, not dropped.
TEST_F(AssemblyTest, PendingInvoiceIsEmittedWhenTheSelectionEnds) {
  AddConventional("A1", {{"甲", "10.00", 60}}, false);
  AddConventional("A1", {{"乙", "20.00", 60}}, false);
  // This page would complete the invoice, but neither selection below includes it, so the end of
  // the selection is what has to emit the pending pages.
  AddConventional("A1", {{"丙", "30.00", 60}}, true);
  for (const auto& [selection, range] : {std::pair<std::vector<int>, const char*>{{0}, "0"}, {{0, 1}, "0,1"}}) {
    SCOPED_TRACE(range);
    TQSharedPtr<TQJson> invoices = RunPages(selection, /*endSelection=*/true);
    ASSERT_EQ(invoices->GetArraySize(), 1);
    TQSharedPtr<TQJson> inv = invoices->GetArrayItem(0);
    EXPECT_EQ(Member(inv, "PageRange"), range);
    EXPECT_EQ(Member(inv, "InvoiceMainType"), "Conventional");
    EXPECT_EQ(Member(inv, "InvoiceNo"), "A1");
    EXPECT_TRUE(Str(state->prevInvoiceNo).empty());
  }
  // Nothing pending: nothing more.
  EXPECT_EQ(RunPages({0, 1, 2}, /*endSelection=*/true)->GetArraySize(), 1);
}

TEST_F(AssemblyTest, UnsupportedKindsAddNothing) {
  // This kind is recognised, as main type 8, yet page assembly does not support it. The blank page
  // below has main type 0 and ends in the same log message.
  AddEntry(EntryJson("Medical.ofd", {ItemJson("门诊号", "MedicalServiceOutpatient/OutpatientNumber",
                                              CCA_GRect(10, 20, 30, 24), CCA_GRect(30, 20, 60, 24))}));
  FakePageData& p = doc.AddPage();
  p.Add("门诊号", 11, 21, 29, 23);
  doc.AddPage();  // nothing on it: no kind at all
  TQSharedPtr<TQJson> invoices = RunPages({0, 1});
  EXPECT_EQ(invoices->GetArraySize(), 0);
  // The texts are compared whole, with the LINE number in them, so a change to the message has to
  // be made here as well.
  EXPECT_EQ(Log("OFDInvoice::GetPageInvoiceData"),
            (std::vector<std::string>{"OFDInvoice::GetPageInvoiceData non-supported pageIndex:0, "
                                      "type,maintype:8,pagetype:5,SpeciesType:2,LINE:4619",
                                      "OFDInvoice::GetPageInvoiceData non-supported pageIndex:1, "
                                      "type,maintype:0,pagetype:0,SpeciesType:0,LINE:4619"}));
}

}  // namespace
}  // namespace template_test

namespace template_test {
namespace {

// A page the page-text engine does not recognise spends the records. The structured record
// emptied there can no longer serve an invoice.
TEST_F(AssemblyTest, UnrecognisedStandardPageSpendsTheRecords) {
  doc.AddPage();
  InvoiceRunState run;
  run.pageCount = 1;
  run.pageContext.document = &doc;
  // Both records carry the same number, so their being emptied is due to the unrecognised page and
  // not to a mismatch between them.
  run.record.InvoiceNo = "12345678";
  run.structuredRecord.InvoiceNo = "12345678";
  run.structuredRecordValid = true;
  TQSharedPtr<TQJson> results = TQJsonFactory::ParseJsonString("[]");
  IG_PageManager pm(&doc, 0);
  invoice.GetStandardData(pm.GetPage(), results, GetData(), run);
  EXPECT_EQ(results->GetArraySize(), 0);
  EXPECT_TRUE(run.record.InvoiceNo.IsEmpty());
  EXPECT_TRUE(run.structuredRecord.InvoiceNo.IsEmpty());
  EXPECT_FALSE(run.structuredRecordValid);
}

// A one-page standard invoice whose code and number match the structured record is emitted as
// that record. What the page's other fields are read for is thrown away then, and they are read
// only when the log lines at info or debug level would show that reading; the progress steps of
// the reading are taken all the same. The emitted invoice and the progress are the same either
// way, cancelled or not, and a record that does not match is read whole.
TEST_F(AssemblyTest, StructuredRecordServesAPageReadToItsCodeAndNumber) {
  textpage_test::AddStandardPage(doc);
  // The run states below hold a plain pointer to this search, so it has to outlive every call of
  // run.
  std::unique_ptr<IG_Search> search(doc.CreateSearch(billtally::SearchOption(), billtally::MergeTextOptions()));
  G_InvoiceInfoData structured;
  structured.InvoiceCode = "011002000111";
  structured.InvoiceNo = "12345678";
  // This seller name stands in the structured record and not on the page, so finding it in the
  // output tells which record was emitted.
  structured.Seller.SellerName = "从附件读出的销售方";
  struct Run {
    std::string json;
    std::vector<int> positions;
    std::vector<std::string> texts;
    int reads = 0;
    size_t logLines = 0;
  };
  // logged: the session keeps every log line, so the plugin writes them all. cancelAt: the
  // progress step at which the caller cancels (0: never).
  auto run = [&](const char* invoiceNo, bool logged, int cancelAt) {
    session->logger().SetKeepLines(logged);
    // The log lines and the page's read counter run on from one call to the next, so both are
    // noted before the reading and reported as differences.
    const size_t linesBefore = session->Lines().size();
    const int readsBefore = doc.Page(0).TextPage()->regionReads;
    fakehost::CountingProgress progress;
    progress.CancelAtStep(cancelAt);
    // A fresh state for each call, hiding the fixture's member of the same name. GetStandardData
    // spends the structured record, so each run gets its own copy and the original stays intact
    // for the next one.
    InvoiceRunState state;
    state.pageCount = 1;
    state.pageContext.document = &doc;
    state.pageContext.search = search.get();
    state.pageContext.progress = &progress;
    state.pageContext.progressMax = 100;
    state.structuredRecord = structured;
    state.structuredRecord.InvoiceNo = invoiceNo;
    state.structuredRecordValid = true;
    TQSharedPtr<TQJson> results = TQJsonFactory::ParseJsonString("[]");
    IG_PageManager pm(&doc, 0);
    invoice.GetStandardData(pm.GetPage(), results, GetData(), state);
    // The structured record is used up by the page whether or not its number matches and whether
    // or not the run is cancelled, and one invoice comes out in each case.
    EXPECT_FALSE(state.structuredRecordValid);
    EXPECT_EQ(results->GetArraySize(), 1);
    Run r;
    // A failed EXPECT does not leave the lambda, so the size is tested again before the first item
    // is taken.
    r.json = results->GetArraySize() == 1 ? TQJsonFactory::BuildJsonString(results->GetArrayItem(0)).str() : "";
    r.positions = progress.positions;
    r.texts = progress.texts;
    r.reads = doc.Page(0).TextPage()->regionReads - readsBefore;
    r.logLines = session->Lines().size() - linesBefore;
    return r;
  };

  // 0 is the run without cancelling, 1 the first step and 17 the last, since an uncancelled run
  // takes 17 steps.
  for (int cancelAt : {0, 1, 4, 10, 11, 17}) {
    SCOPED_TRACE("cancelled at step " + std::to_string(cancelAt));
    const Run quiet = run("12345678", false, cancelAt);
    const Run logged = run("12345678", true, cancelAt);
    EXPECT_NE(quiet.json.find("从附件读出的销售方"), std::string::npos) << quiet.json;
    EXPECT_EQ(logged.json, quiet.json);
    EXPECT_EQ(logged.positions, quiet.positions);
    EXPECT_EQ(logged.texts, quiet.texts);
    // Confirms that the two runs really differ in logging; otherwise the equal results above would
    // prove nothing.
    EXPECT_EQ(quiet.logLines, 0u);
    EXPECT_GT(logged.logLines, 0u);
    if (cancelAt == 0) {
      EXPECT_EQ(quiet.positions.size(), 17u);
      // Fewer regions read is the saving itself, while the 17 progress steps show that the skipped
      // reading is still reported in full. It is checked for the uncancelled run alone.
      EXPECT_LT(quiet.reads, logged.reads);
    }
  }

  // Another number: the page's own record, read whole, logged or not.
  const Run logged = run("12345678", true, 0);
  // Only the number differs from the matching runs, so the invoice code alone does not make the
  // structured record fit.
  const Run other = run("87654321", false, 0);
  const Run otherLogged = run("87654321", true, 0);
  EXPECT_EQ(other.json, otherLogged.json);
  EXPECT_EQ(other.positions, otherLogged.positions);
  EXPECT_EQ(other.json.find("从附件读出的销售方"), std::string::npos) << other.json;
  EXPECT_NE(other.json.find("某某销售有限公司"), std::string::npos) << other.json;
  // The logged run with a matching number reads the whole page, so its count is the measure here:
  // a page that does not match must read just as much, even with logging off.
  EXPECT_EQ(other.reads, logged.reads);
}

}  // namespace
}  // namespace template_test
