// Pieces of page text and the per-page extraction context.
#pragma once

#include <vector>

#include "host/ca_rect.h"
#include "host/ca_string.h"
#include "host/tq_api.h"

// One piece of page text: normalised UTF-8, its rectangle, and the font size of the text
// object it came from (0 when it was not read from a text object). The host's piece of page
// text, so that the host's reads fill a list of them in place.
using TextRectItem = G_TextPiece;

using TextItemList = std::vector<TextRectItem>;

namespace billtally {

// A label printed in pieces, its colon an object of its own ("发票代码" then ":", normalised to
// "："): the index of a piece that ends with `words` and of a piece starting with the colon right
// of it on its line, at most `maxGap` mm further (toll invoices align their colons in a column)
// with nothing printed between them. False when there is none.
bool FindSplitLabel(const TextItemList& items, const CCA_String& words, float maxGap, size_t& wordsAt, size_t& colonAt);

// A label printed as several pieces that hold its characters in order ("收", "款", "人", "："
// each an object of its own): the indices of those pieces, left to right on one line, each
// starting at most maxGap mm after the one before with nothing printed between them. False
// when there is none; a label in one piece is not looked for here.
bool FindLabelPieces(const TextItemList& items, const CCA_String& label, float maxGap, std::vector<size_t>& pieces);

}  // namespace billtally

// The state of one page's extraction.
struct InvoicePageContext {
  int pageType = 0;                 // InvoicePageType from the classifier
  IG_Document* document = nullptr;  // not owned
  IG_Search* search = nullptr;      // one per document; may be null
  int pageIndex = 0;
  IG_TextPage* textPage = nullptr;  // not owned
  ITQApiProgress* progress = nullptr;
  int progressPos = 0;
  CCA_String progressText = "TextPage";
  int progressMax = 1000;
};
