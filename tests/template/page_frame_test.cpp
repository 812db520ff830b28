// Template reading on pages that do not sit where the template was measured: the whole page
// moved, values moved off their labels, a taller page whose lower part moved down.
#include "template/page_frame.h"
#include "tests/template/template_fixture.h"

namespace template_test {
namespace {

class PageFrameTest : public TemplateFixture {
 protected:
  void SetUp() override {
    TemplateFixture::SetUp();
    invoice.InitTemplateKeyMap();
    AddEntry(EntryJson(
        "Conventional.ofd",
        {ItemJson("规格型号", "GoodsInfo/Specification", CCA_GRect(40, 50, 55, 53), CCA_GRect(40, 55, 55, 88)),
         ItemJson("发票号码", "InvoiceNo", CCA_GRect(150, 10, 168, 14), CCA_GRect(170, 10, 206, 15)),
         ItemJson("开票日期", "IssueDate", CCA_GRect(150, 16, 168, 20), CCA_GRect(170, 16, 206, 21)),
         ItemJson("购买方名称", "Buyer/BuyerName", CCA_GRect(5, 33, 18, 37), CCA_GRect(20, 33, 100, 38)),
         ItemJson("购买方纳税人识别号", "Buyer/BuyerTaxID", CCA_GRect(5, 42, 40, 46), CCA_GRect(42, 42, 100, 47)),
         ItemJson("项目名称", "GoodsInfo/Item", CCA_GRect(5, 50, 18, 53), CCA_GRect(5, 55, 40, 88)),
         ItemJson("金额", "GoodsInfo/Amount", CCA_GRect(140, 50, 150, 53), CCA_GRect(128, 55, 153, 88)),
         ItemJson("合计金额", "TaxExclusiveTotalAmount", CCA_GRect(20, 92, 40, 95), CCA_GRect(128, 90.5f, 153, 96)),
         ItemJson("价税合计", "TaxInclusiveTotalAmount", CCA_GRect(16, 98, 44, 102), CCA_GRect(155, 97, 205, 103))}));
  }
  // A one-page invoice whose labels are moved by (lx, ly), its values above the table's total
  // line by (vx, vy) and everything from the total line down by (tx, ty).
  void AddInvoicePage(float lx, float ly, float vx, float vy, float tx, float ty, float height = 140) {
    FakePageData& p = doc.AddPage(210, height);
    auto label = [&](const char* text, float l, float t, float r, float b) {
      p.Add(text, l + lx, t + ly, r + lx, b + ly);
    };
    auto value = [&](const char* text, float l, float t, float r, float b) {
      p.Add(text, l + vx, t + vy, r + vx, b + vy);
    };
    auto total = [&](const char* text, float l, float t, float r, float b) {
      p.Add(text, l + tx, t + ty, r + tx, b + ty);
    };
    // Labels stand where the template's label boxes say (the glyph boxes of the fake host are
    // the pieces' rectangles).
    label("发票号码：", 150, 10, 168, 13);
    label("开票日期：", 150, 16, 168, 19);
    label("名称：", 5, 33, 15, 36);
    label("项目名称", 5, 50, 17, 52);
    label("规格型号", 40, 50, 53, 52);
    label("金 额", 140, 50, 148, 52);
    value("24112000000048542163", 170.5f, 11, 200, 14);
    value("2024年05月28日", 170.5f, 17, 195, 20);
    value("海南麒麟云服科技有限公司", 21, 34, 58, 37);
    value("91460300MAA92DJN95", 43, 43, 85, 46);
    value("*信息技术服务*技术服务费", 5.5f, 57, 38, 60);
    value("4197.17", 140, 57, 152, 60);
    value("*软件*许可", 5.5f, 66, 30, 69);
    value("20.50", 142, 66, 152, 69);
    total("合", 20, 92, 23, 95);
    total("计", 36, 92, 39, 95);
    total("¥4217.67", 139, 91.5f, 152, 94.5f);
    total("价税合计（大写）", 16, 98, 42, 101);
    total("¥4449.00", 156, 98.5f, 175, 101.5f);
  }
  void ExpectTheInvoice(const char* what) {
    SCOPED_TRACE(what);
    TQSharedPtr<TQJson> invoices = RunPages({doc.PageCount() - 1});
    ASSERT_EQ(invoices->GetArraySize(), 1);
    TQSharedPtr<TQJson> inv = invoices->GetArrayItem(0);
    EXPECT_EQ(Str(inv->GetString("InvoiceNo", "?")), "24112000000048542163");
    EXPECT_EQ(Str(inv->GetString("IssueDate", "?")), "2024年05月28日");
    EXPECT_EQ(Str(inv->GetMember("Buyer")->GetString("BuyerName", "?")), "海南麒麟云服科技有限公司");
    EXPECT_EQ(Str(inv->GetMember("Buyer")->GetString("BuyerTaxID", "?")), "91460300MAA92DJN95");
    EXPECT_DOUBLE_EQ(inv->GetFloat("TaxExclusiveTotalAmount", -1), 4217.67);
    EXPECT_DOUBLE_EQ(inv->GetFloat("TaxInclusiveTotalAmount", -1), 4449.0);
    TQSharedPtr<TQJson> goods = inv->GetArray("GoodsInfos");
    ASSERT_TRUE(goods);
    ASSERT_EQ(goods->GetArraySize(), 2);  // the total line is not a goods line
    EXPECT_EQ(Str(goods->GetArrayItem(0)->GetString("Item", "?")), "*信息技术服务*技术服务费");
    EXPECT_DOUBLE_EQ(goods->GetArrayItem(0)->GetFloat("Amount", -1), 4197.17);
    EXPECT_EQ(Str(goods->GetArrayItem(1)->GetString("Item", "?")), "*软件*许可");
    EXPECT_DOUBLE_EQ(goods->GetArrayItem(1)->GetFloat("Amount", -1), 20.5);
  }
};

TEST_F(PageFrameTest, TheWholePageMovedUpToTwoMillimetres) {
  const float steps[] = {-2, -1.25f, -0.5f, 0, 0.75f, 1.5f, 2};
  for (float dx : steps)
    for (float dy : steps) {
      AddInvoicePage(dx, dy, dx, dy, dx, dy);
      ExpectTheInvoice(("page moved by " + std::to_string(dx) + ", " + std::to_string(dy)).c_str());
    }
}

TEST_F(PageFrameTest, ValuesUpToTwoMillimetresOffTheirLabels) {
  const float steps[] = {-2, -1, 1, 2};
  for (float d : steps) {
    AddInvoicePage(0, 0, d, 0, d, 0);
    ExpectTheInvoice(("values moved across by " + std::to_string(d)).c_str());
    AddInvoicePage(0, 0, 0, d, 0, d);
    ExpectTheInvoice(("values moved down by " + std::to_string(d)).c_str());
  }
}

// A taller page: the part from the total line down sits 30 mm lower than the template says,
// and the table reaches down to it.
TEST_F(PageFrameTest, TheTotalsOfATallerPageAreFoundBelow) {
  AddInvoicePage(0, 0, 0, 0, 0, 30, 170);
  ExpectTheInvoice("totals 30 mm lower");
}

// Where the page sits as the template says, each box is the template's own.
TEST_F(PageFrameTest, APageWhereTheTemplateSaysKeepsTheTemplateBoxes) {
  AddInvoicePage(0.3f, -0.4f, 0, 0, 0, 0);
  IG_PageManager pm(&doc, 0);
  InvoiceTemplate* t = invoice.FindPageTemplate(pm.GetPage(), InvoiceTypeInfo{3, 5, 1}, GetData());
  ASSERT_NE(t, nullptr);
  PageFrame frame = FramePage(*t, 0, GetData());
  ASSERT_EQ(frame.shifts.size(), static_cast<size_t>(t->items.GetSize()));
  for (const TemplateItem* item : t->items) {
    EXPECT_EQ(frame.Value(item), item->valueRect) << Str(item->name);
    EXPECT_EQ(frame.Label(item), item->labelRect) << Str(item->name);
  }
}

// A value window grows by its margin but stops short of the boxes beside it in its row and of
// the rows above and below; its own label keeps it to the narrow margin on that side.
TEST_F(PageFrameTest, ValueWindowsKeepClearOfTheirNeighbours) {
  TemplateItem number{"发票号码", CCA_GRect(150, 10, 170.5f, 14), "InvoiceNo", CCA_GRect(170, 10, 206, 15), 3};
  TemplateItem name{"购买方名称", CCA_GRect(5, 33, 18, 37), "Buyer/BuyerName", CCA_GRect(20, 33, 100, 38), 3};
  TemplateItem taxId{"购买方纳税人识别号", CCA_GRect(5, 39, 40, 43), "Buyer/BuyerTaxID", CCA_GRect(42, 39, 100, 44), 3};
  TemplateItem seller{"销售方名称", CCA_GRect(101.5f, 33, 115, 37), "Seller/SellerName", CCA_GRect(116, 33, 200, 38),
                      3};
  PageFrame frame;
  frame.items = {&number, &name, &taxId, &seller};
  // An identifier reaches far to the right, and to the left only by the narrow margin, since
  // its label ends there.
  EXPECT_EQ(ValueWindow(frame, &number),
            CCA_GRect(170 - kValueMargin, 10 - kValueMargin, 206 + kValueMarginWide, 15 + kValueMargin));
  // The seller's label stops the buyer's name on the right, the tax ID row below it.
  const CCA_GRect w = ValueWindow(frame, &name);
  EXPECT_FLOAT_EQ(w.left, 20 - kValueMargin);
  EXPECT_FLOAT_EQ(w.top, 33 - kValueMargin);
  EXPECT_FLOAT_EQ(w.right, 101.5f - kNeighbourGap);
  EXPECT_FLOAT_EQ(w.bottom, 39 - kNeighbourGap);
  // And the name's row stops the tax ID above.
  EXPECT_FLOAT_EQ(ValueWindow(frame, &taxId).top, 38 + kNeighbourGap);
}

// An amount in words keeps only its own characters: the mark printed before it (ⓧ) and spaces
// that a margin reaches are not part of it.
TEST_F(PageFrameTest, AnAmountInWordsIsItsOwnCharactersOnly) {
  FakePageData& p = doc.AddPage(210, 140);
  p.Add("ⓧ 贰佰陆拾肆圆整", 60, 98, 110, 101);
  TemplateItem words{"价税合计（大写）", CCA_GRect(16, 98, 44, 102), "TaxInclusiveTotalAmountInChinese",
                     CCA_GRect(62, 96.2f, 140, 103.7f), 3};
  PageFrame frame;
  frame.items = {&words};
  EXPECT_EQ(Str(ReadField(frame, &words, 0, GetData())), "贰佰陆拾肆圆整");
}

// Labels compare without white space (U+3000 included), with ASCII colons and brackets as their
// full-width forms, without trailing colons and with unified ideographs.
TEST(NormalisedLabel, ComparesAsPrinted) {
  const std::pair<const char*, const char*> cases[] = {
      {"发票号码", "发票号码"},
      {" 校  验   码:", "校验码"},
      {"购买方\t名称\r\n：", "购买方名称"},
      {"价税合计(大写)", "价税合计（大写）"},
      {"\u3000金\u3000额\u3000", "金额"},
      {"合计::", "合计"},
      {"a:b", "a：b"},
      {"电\u2F26发票", "电子发票"},
      {"(x)", "（x）"},
      {"尾\xE3\x80", "尾\xE3\x80"},  // a cut U+3000 is kept as it is
      {"", ""},
      {"  \u3000", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalisedLabel(CCA_String(in)).str(), out) << in;
}

}  // namespace
}  // namespace template_test

namespace template_test {
namespace {

// The goods columns of a layout that orders and places them otherwise than the template: a
// passenger invoice prints no 单位 and 规格型号 column values, and 单价 before 数量, each
// header at the right end of a cell that starts far left of it.
class ColumnHeadersTest : public TemplateFixture {
 protected:
  void SetUp() override {
    TemplateFixture::SetUp();
    invoice.InitTemplateKeyMap();
    AddEntry(EntryJson(
        "Conventional.ofd",
        {ItemJson("规格型号", "GoodsInfo/Specification", CCA_GRect(41.6f, 53, 56.6f, 57.1f),
                  CCA_GRect(41, 56, 64, 90)),
         ItemJson("项目名称", "GoodsInfo/Item", CCA_GRect(15.5f, 53, 30.5f, 57.1f), CCA_GRect(4.5f, 56, 41, 90)),
         ItemJson("单位", "GoodsInfo/MeasurementDimension", CCA_GRect(66.5f, 53, 77, 57.1f),
                  CCA_GRect(64, 56, 77.5f, 90)),
         ItemJson("数量", "GoodsInfo/Quantity", CCA_GRect(92.5f, 53, 103, 57.1f), CCA_GRect(77.5f, 56, 102.5f, 90)),
         ItemJson("单价", "GoodsInfo/Price", CCA_GRect(117.5f, 53, 128, 57.1f), CCA_GRect(102.5f, 56, 127.5f, 90)),
         ItemJson("金额", "GoodsInfo/Amount", CCA_GRect(143, 53, 153.5f, 57.1f), CCA_GRect(127.5f, 56, 153.5f, 90)),
         ItemJson("合计金额", "TaxExclusiveTotalAmount", CCA_GRect(20, 92, 40.3f, 96.1f),
                  CCA_GRect(127.5f, 90.5f, 153.5f, 97.1f)),
         ItemJson("价税合计", "TaxInclusiveTotalAmount", CCA_GRect(16.4f, 98.5f, 43.6f, 102.6f),
                  CCA_GRect(155.3f, 96.2f, 205.5f, 103.7f))}));
  }
  FakePageData& AddPageWithTotals() {
    FakePageData& p = doc.AddPage(210, 140);
    p.Add("规格型号", 41.6f, 53, 56.6f, 56);
    p.Add("合", 20, 92, 23, 95);
    p.Add("计", 36, 92, 39, 95);
    p.Add("价税合计（大写）", 16.4f, 98.5f, 42, 101.5f);
    return p;
  }
  TQSharedPtr<TQJson> OnlyLine() {
    TQSharedPtr<TQJson> invoices = RunPages({0});
    EXPECT_EQ(invoices->GetArraySize(), 1);
    if (invoices->GetArraySize() != 1) return nullptr;
    TQSharedPtr<TQJson> goods = invoices->GetArrayItem(0)->GetArray("GoodsInfos");
    EXPECT_TRUE(goods && goods->GetArraySize() == 1);
    return goods && goods->GetArraySize() == 1 ? goods->GetArrayItem(0) : nullptr;
  }
};

TEST_F(ColumnHeadersTest, ColumnsFollowTheHeadersThePagePrints) {
  FakePageData& p = AddPageWithTotals();
  p.Add("项目名称", 23, 53, 38, 56);
  p.Add("单 价", 75, 53, 85, 56);
  p.Add("数 量", 104.5f, 53, 114.5f, 56);
  p.Add("金 额", 135, 53, 145, 56);
  p.Add("*运输服务*客运服务费", 5.5f, 57, 40, 60);
  p.Add("47.8446601942", 60, 57, 79, 60);
  p.Add("1.0", 89.5f, 57, 94.5f, 60);
  p.Add("47.84", 119, 57, 127, 60);
  p.Add("¥47.84", 139, 91.5f, 152, 94.5f);
  TQSharedPtr<TQJson> line = OnlyLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(Str(line->GetString("Item", "?")), "*运输服务*客运服务费");
  EXPECT_EQ(Str(line->GetString("MeasurementDimension", "?")), "");  // not printed on this layout
  EXPECT_DOUBLE_EQ(line->GetFloat("Quantity", -1), 1.0);
  EXPECT_EQ(Str(line->GetString("Price", "?")), "47.8446601942");
  EXPECT_DOUBLE_EQ(line->GetFloat("Amount", -1), 47.84);
}

// Headers where the template has them: every column is the template's own box.
TEST_F(ColumnHeadersTest, HeadersWhereTheTemplateSaysKeepTheTemplateColumns) {
  FakePageData& p = AddPageWithTotals();
  p.Add("项目名称", 15.5f, 53, 30.5f, 56);
  p.Add("单 位", 66.5f, 53, 77, 56);
  p.Add("数 量", 92.5f, 53, 103, 56);
  p.Add("单 价", 117.5f, 53, 128, 56);
  p.Add("金 额", 143, 53, 153.5f, 56);
  p.Add("*餐饮服务*餐费", 5.5f, 57, 36, 60);
  p.Add("次", 70, 57, 73, 60);
  p.Add("2", 100, 57, 102, 60);
  p.Add("3.5", 120, 57, 126, 60);
  p.Add("7.00", 145, 57, 153, 60);
  p.Add("¥7.00", 141, 91.5f, 152, 94.5f);
  TQSharedPtr<TQJson> line = OnlyLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(Str(line->GetString("Item", "?")), "*餐饮服务*餐费");
  EXPECT_EQ(Str(line->GetString("MeasurementDimension", "?")), "次");
  EXPECT_DOUBLE_EQ(line->GetFloat("Quantity", -1), 2.0);
  EXPECT_EQ(Str(line->GetString("Price", "?")), "3.5");
  EXPECT_DOUBLE_EQ(line->GetFloat("Amount", -1), 7.0);
}

}  // namespace
}  // namespace template_test
