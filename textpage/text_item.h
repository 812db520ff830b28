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
