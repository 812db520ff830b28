// Invoice forms printed on a wider page.
//
// The standard invoice form is 210 mm wide, and issuers print it on pages a few millimetres
// wider with the form's coordinates unchanged. Some regional layouts instead stretch the form
// across a wider page (241 mm): every column, label and value lies further right in proportion
// to the page width, while the heights stay. Such a page is read through a view of its text in
// which every x coordinate is scaled back to the form's 210 mm, so the classifier's windows and
// the readers' regions apply unchanged.
#pragma once

#include <memory>

#include "host/tq_document.h"

namespace billtally {

// The standard form's width (mm), and the widest page that prints it at its own coordinates.
constexpr float kFormWidth = 210.0f;
constexpr float kWidestPrintedPage = 220.0f;

// The x scale that maps a page of width × height mm onto the form: 1 for pages that print the
// form at its own coordinates (at most 220 mm wide, or taller than wide: goods-list and A4
// pages), kFormWidth / width for wider landscape pages up to 300 mm.
float FormScaleForPage(float width, float height);

// The text of a page with every x coordinate multiplied by scale: rectangles handed out are
// scaled, regions asked for are scaled back. Does not own the page's text page.
class ScaledTextPage final : public IG_TextPage {
 public:
  ScaledTextPage(IG_TextPage* page, float scale) : page_(page), scale_(scale) {}
  // The same view of another text page of the same page (the page was opened again).
  void Rebind(IG_TextPage* page) { page_ = page; }
  IG_TextPage* Base() const { return page_; }
  float Scale() const { return scale_; }

  CCA_GRect ToView(const CCA_GRect& r) const { return {r.left * scale_, r.top, r.right * scale_, r.bottom}; }
  CCA_GRect ToPage(const CCA_GRect& r) const { return {r.left / scale_, r.top, r.right / scale_, r.bottom}; }

  bool LoadText(const TQTextLoadOption* option) override { return page_->LoadText(option); }
  void SetTextMode(int mode) override { page_->SetTextMode(mode); }
  bool IsTextLoaded() const override { return page_->IsTextLoaded(); }
  void GetTextRects(std::vector<CCA_GRect>& rects) override;
  int GetRectText(const CCA_GRect& rect, char16_t** buffer) override;
  void GetTextObjectsInRect(const CCA_GRect& region, std::vector<IG_TextObject*>& objects) override;
  void GetTextPiecesInRect(const CCA_GRect& region, std::vector<G_TextPiece>& pieces) override;
  void GetTextBlocks(std::vector<G_TextPiece>& blocks) override;

 private:
  IG_TextPage* page_;
  float scale_;
};

// The x scale of the view textPage is (1 for a page's own text page).
float ViewScale(const IG_TextPage* textPage);

}  // namespace billtally
