#include "textpage/wide_page.h"

namespace billtally {

float FormScaleForPage(float width, float height) {
  if (!(width > kWidestPrintedPage) || !(width <= 300.0f) || !(width > height)) return 1.0f;
  return kFormWidth / width;
}

namespace {

// A text object of the page with its boundary in the view's coordinates; owns the page's object.
class ScaledTextObject final : public IG_TextObject {
 public:
  ScaledTextObject(IG_TextObject* object, const ScaledTextPage& view) : object_(object), view_(view) {}
  CCA_WString GetText() const override { return object_->GetText(); }
  CCA_GRect GetBoundary() const override { return view_.ToView(object_->GetBoundary()); }
  float GetFontSize() const override { return object_->GetFontSize(); }

 private:
  std::unique_ptr<IG_TextObject> object_;
  const ScaledTextPage& view_;
};

}  // namespace

void ScaledTextPage::GetTextRects(std::vector<CCA_GRect>& rects) {
  size_t first = rects.size();
  page_->GetTextRects(rects);
  for (size_t i = first; i < rects.size(); ++i) rects[i] = ToView(rects[i]);
}

int ScaledTextPage::GetRectText(const CCA_GRect& rect, char16_t** buffer) {
  return page_->GetRectText(ToPage(rect), buffer);
}

void ScaledTextPage::GetTextObjectsInRect(const CCA_GRect& region, std::vector<IG_TextObject*>& objects) {
  size_t first = objects.size();
  page_->GetTextObjectsInRect(ToPage(region), objects);
  for (size_t i = first; i < objects.size(); ++i)
    if (objects[i]) objects[i] = new ScaledTextObject(objects[i], *this);
}

void ScaledTextPage::GetTextPiecesInRect(const CCA_GRect& region, std::vector<G_TextPiece>& pieces) {
  size_t first = pieces.size();
  page_->GetTextPiecesInRect(ToPage(region), pieces);
  for (size_t i = first; i < pieces.size(); ++i) pieces[i].rect = ToView(pieces[i].rect);
}

void ScaledTextPage::GetTextBlocks(std::vector<G_TextPiece>& blocks) {
  // The page's own blocks, each read from its own rectangle, then moved into the view: reading
  // them back through scaled rectangles could lose a glyph on an edge to rounding.
  size_t first = blocks.size();
  page_->GetTextBlocks(blocks);
  for (size_t i = first; i < blocks.size(); ++i) blocks[i].rect = ToView(blocks[i].rect);
}

float ViewScale(const IG_TextPage* textPage) {
  const auto* view = dynamic_cast<const ScaledTextPage*>(textPage);
  return view ? view->Scale() : 1.0f;
}

}  // namespace billtally
