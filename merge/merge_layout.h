// Page placement rules of MergeInvoices: the half-sheet test and the two slots of an A4 page.
#pragma once

#include "host/ca_rect.h"
#include "host/tq_document.h"

namespace billtally {

// An invoice printed on half an A4 sheet measures about 210 x 140 mm. Both bounds are strict.
inline bool IsHalfSheetSize(float width, float height) {
  float dw = width - 210.0f;
  float dh = height - 140.0f;
  return (dw < 0 ? -dw : dw) < 12.0f && (dh < 0 ? -dh : dh) < 4.0f;
}

// The half-sheet test of a page; a missing page is not half-sheet.
inline bool IsHalfSheetPage(IG_Page* page) {
  return page && IsHalfSheetSize(page->GetPageWidth(), page->GetPageHeight());
}

constexpr float kMergedPageWidth = 210.0f;
constexpr float kMergedPageHeight = 297.0f;

inline CCA_GRect TopSlot() { return CCA_GRect(0.0f, 5.67f, 210.0f, 145.67f); }
inline CCA_GRect BottomSlot() { return CCA_GRect(0.0f, 151.3f, 210.0f, 291.33f); }
// The source page at its own size.
inline CCA_GRect WholePageSlot() { return CCA_GRect(0.0f, 0.0f, 0.0f, 0.0f); }

constexpr const char* kMergeCreator = "NAB INVOICE Creator";
constexpr const char* kMergeCreatorVersion = "5.11.25.0723.1651";

}  // namespace billtally
