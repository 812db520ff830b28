// Forms stretched across a wider page: the page size that asks for the form's view, the view's
// coordinates both ways, and a stretched standard page classified and read through it, with
// the pages that must keep their own coordinates.
#include <string>

#include "tests/textpage/textpage_fixture.h"
#include "textpage/page_memo.h"
#include "textpage/wide_page.h"

namespace textpage_test {
namespace {

using billtally::FormScaleForPage;
using billtally::ReadingScope;
using billtally::ScaledTextPage;

TEST(FormScale, OnlyWiderLandscapePagesAreSeenAtTheFormsWidth) {
  struct Case {
    float width, height, scale;
  };
  const Case cases[] = {
      {210, 140, 1},          // the form itself
      {215, 139, 1},          // the form with the issuer's margins
      {220, 140, 1},          // the widest page read as printed
      {217, 278, 1},          // a goods-list page
      {210, 297, 1},          // A4
      {297, 210, 210.0f / 297},  // A4 landscape
      {241, 139.7f, 210.0f / 241},
      {240, 250, 1},          // taller than wide
      {301, 140, 1},          // wider than any invoice paper
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(FormScaleForPage(c.width, c.height), c.scale) << c.width << " x " << c.height;
}

TEST(ScaledTextPageTest, RegionsAreAskedInPageCoordinatesAndAnswersComeInTheView) {
  FakeDocument doc;
  FakePageData& page = doc.AddPage(240, 140);
  page.Add("AB", 120, 10, 140, 13);  // glyph centres at x 125 and 135
  ScaledTextPage view(page.TextPage(), 0.5f);

  std::vector<G_TextPiece> pieces;
  view.GetTextPiecesInRect(CCA_GRect(60, 9, 70, 14), pieces);  // page x 120 - 140
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(Str(pieces[0].text), "AB");
  EXPECT_FLOAT_EQ(pieces[0].rect.left, 60);
  EXPECT_FLOAT_EQ(pieces[0].rect.right, 70);
  EXPECT_FLOAT_EQ(pieces[0].rect.top, 10);  // heights are kept

  pieces.clear();
  view.GetTextPiecesInRect(CCA_GRect(60, 9, 65, 14), pieces);  // page x 120 - 130: only "A"
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(Str(pieces[0].text), "A");

  std::vector<IG_TextObject*> objects;
  view.GetTextObjectsInRect(CCA_GRect(0, 0, 120, 140), objects);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_FLOAT_EQ(objects[0]->GetBoundary().left, 60);
  EXPECT_FLOAT_EQ(objects[0]->GetBoundary().right, 70);
  for (IG_TextObject* o : objects) delete o;

  std::vector<G_TextPiece> blocks;
  view.GetTextBlocks(blocks);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(Str(blocks[0].text), "AB");
  EXPECT_FLOAT_EQ(blocks[0].rect.left, 60);
  EXPECT_FLOAT_EQ(billtally::ViewScale(&view), 0.5f);
  EXPECT_FLOAT_EQ(billtally::ViewScale(page.TextPage()), 1.0f);
}

class WidePageTest : public TextPageTest {
 protected:
  // The standard page stretched to width (every x in proportion), without the pieces whose
  // text starts with a prefix in drop.
  FakePageData& AddStretchedPage(float width, bool stretch, const std::vector<std::string>& drop) {
    FakeDocument form;
    const FakePageData& source = AddStandardPage(form);
    FakePageData& p = doc.AddPage(width, 140);
    const float k = stretch ? width / 210.0f : 1.0f;
    for (const Piece& piece : source.pieces) {
      bool dropped = false;
      for (const std::string& d : drop) dropped = dropped || piece.text.rfind(d, 0) == 0;
      if (!dropped) p.Add(piece.text, piece.rect.left * k, piece.rect.top, piece.rect.right * k, piece.rect.bottom);
    }
    return p;
  }

  int ClassifyInScope(int index, IG_TextPage*& textPage) {
    TextItemList own;
    const TextItemList* items = nullptr;
    bool embedded = false;
    return invoice.ClassifyPageText(textPage, &doc, index, true, embedded, items, own);
  }
};

// A regional layout: the form stretched across a 241 mm page, printed without a machine number
// (its issuer has no tax-control device). Read through the form's view, every field lands
// where it does on the form.
TEST_F(WidePageTest, StretchedFormWithoutMachineNumberIsReadAtTheFormsWidth) {
  AddStretchedPage(241, true, {"机器编号", "499098530361"});
  ReadingScope scope(&doc);
  IG_TextPage* textPage = TextPageOf(0);
  EXPECT_EQ(ClassifyInScope(0, textPage), 1);
  EXPECT_NE(textPage, TextPageOf(0));
  EXPECT_FLOAT_EQ(billtally::ViewScale(textPage), 210.0f / 241);

  G_InvoiceInfoData r;
  ASSERT_TRUE(invoice.GetInvoiceDataFromTextPage(session->context.get(), &doc, &r));
  EXPECT_EQ(Str(r.InvoiceCode), "011002000111");
  EXPECT_EQ(Str(r.InvoiceNo), "12345678");
  EXPECT_EQ(Str(r.MachineNo), "");
  EXPECT_EQ(Str(r.InvoiceCheckCode), "12345678901234567890");
  EXPECT_EQ(Str(r.Buyer.BuyerName), "某某科技有限公司");
  EXPECT_EQ(Str(r.Seller.SellerTaxID), "91310000MA1234567Y");
  EXPECT_DOUBLE_EQ(r.TaxInclusiveTotalAmount, 113.0);
  ASSERT_EQ(r.GoodsInfos.GetSize(), 1);
  EXPECT_EQ(Str(r.GoodsInfos[0].Item), "*信息技术服务*软件开发");
  EXPECT_EQ(Str(r.GoodsInfos[0].Price), "100");
  EXPECT_DOUBLE_EQ(r.GoodsInfos[0].Amount, 100.0);
  EXPECT_DOUBLE_EQ(r.GoodsInfos[0].TaxAmount, 13.0);
}

// Pages that keep their own coordinates: the form printed at its own place on a wider page is
// read as printed (no view), and a wide page that is no invoice at either width stays none.
TEST_F(WidePageTest, WidePagesThatAreNotStretchedKeepTheirCoordinates) {
  AddStretchedPage(241, false, {});
  FakePageData& other = doc.AddPage(297, 210);
  other.Add("不动产权证书", 20, 20, 80, 26);
  other.Add("发票号码", 160, 20, 172, 23);  // an invoice label alone makes no invoice
  ReadingScope scope(&doc);
  IG_TextPage* textPage = TextPageOf(0);
  EXPECT_EQ(ClassifyInScope(0, textPage), 1);
  EXPECT_EQ(textPage, TextPageOf(0));
  textPage = TextPageOf(1);
  EXPECT_EQ(ClassifyInScope(1, textPage), 0);
  EXPECT_EQ(textPage, TextPageOf(1));
}

// Without a machine number a page is a standard page only with its header labels, its check
// code and the total line's label all printed; any one missing leaves it no invoice.
TEST_F(WidePageTest, StandardPageWithoutMachineNumberNeedsHeaderCheckCodeAndTotal) {
  struct Case {
    const char* name;
    std::vector<std::string> drop;
    int expected;
  };
  const Case cases[] = {
      {"all printed", {"机器编号", "499098530361"}, 1},
      {"no total label", {"机器编号", "499098530361", "价税合计"}, 0},
      {"no check code", {"机器编号", "499098530361", "校验码"}, 0},
      {"no invoice code label", {"机器编号", "499098530361", "发票代码"}, 0},
  };
  for (const Case& c : cases) {
    FakeDocument local;
    FakeDocument form;
    FakePageData& page = local.AddPage();
    for (const Piece& piece : AddStandardPage(form).pieces) {
      bool dropped = false;
      for (const std::string& d : c.drop) dropped = dropped || piece.text.rfind(d, 0) == 0;
      if (!dropped) page.Add(piece.text, piece.rect.left, piece.rect.top, piece.rect.right, piece.rect.bottom);
    }
    TextItemList items;
    invoice.GetPageTextItems(local.Page(0).TextPage(), items);
    bool embedded = false;
    EXPECT_EQ(invoice.CheckInvoice(local.Page(0).TextPage(), items, &local, embedded), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace textpage_test
