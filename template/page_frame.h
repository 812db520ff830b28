// Where a template's boxes lie on one page. Issuers do not print where the template was
// measured: a whole page can sit a few millimetres off, and a taller page puts everything below
// the goods table lower. The frame finds the template's printed labels on the page and moves
// each item's boxes by the displacement of its own label, or of the nearest label found; when
// every label is where the template says, every box is the template's own.
//
// Value windows (ValueWindow) also get a margin: values sit up to a couple of millimetres off
// their labels on real files, so each value box grows by kValueMargin on every side, but never
// into another item's box that it did not already touch.
#pragma once

#include <string>
#include <vector>

#include "host/ca_rect.h"
#include "host/ca_string.h"
#include "host/tq_api.h"
#include "template/template_types.h"

struct PageFrame {
  // The items whose boxes a value window keeps clear of: the template's.
  std::vector<const TemplateItem*> items;
  struct Shift {
    const TemplateItem* item = nullptr;
    float dx = 0, dy = 0;
    bool found = false;  // the item's own label was found on the page
    float ownDx = 0;     // across, how far the item's own label lies from its box (when found)
  };
  std::vector<Shift> shifts;  // one per item of the template, in the template's order

  // The item's displacement on this page; (0, 0) for an item the frame does not hold.
  Shift Of(const TemplateItem* item) const;
  // Whether the item's label is printed on this page.
  bool Found(const TemplateItem* item) const { return Of(item).found; }
  CCA_GRect Label(const TemplateItem* item) const;
  CCA_GRect Value(const TemplateItem* item) const;
  // The value box of a table column: moved down like Value, and across with the column's own
  // header when it is printed (layouts order and place their columns differently: a
  // passenger invoice prints 单价 before 数量, neither where a goods invoice has them).
  CCA_GRect Column(const TemplateItem* item) const;
  // A y of the template (a table's end), moved like the item it belongs to.
  float Y(const TemplateItem* item, float y) const { return y + Of(item).dy; }
};

// How far a label is looked for around its box: labels this much off their template boxes
// are found. Below the goods table, layouts differ most in height (a taller page moves the
// totals and everything under them down by 40 mm), so the search reaches further down.
constexpr float kLabelSearchX = 8.0f;
constexpr float kLabelSearchUp = 8.0f;
constexpr float kLabelSearchDown = 50.0f;
// A table column's header may stand anywhere along its header row: layouts order and place
// their columns differently.
constexpr float kColumnSearchX = 210.0f;
// Whether the item is a column of a table (goods, freight or passenger lines).
bool IsTableColumn(const TemplateItem& item);
// Displacements smaller than this are the difference between a label's box in the template
// (its object's boundary) and the box its glyphs cover, not a shifted page.
constexpr float kFrameDeadBand = 0.6f;
// How far around its box a type signature's label is looked for.
constexpr float kSignatureSlack = 3.0f;
// How far a value may sit from where its template box puts it. Numbers, identifiers and dates
// are read for what they can be made of (ReadField, the amount reader), so their windows reach
// further sideways, up to their neighbours: issuers print amounts anywhere in their cell.
constexpr float kValueMargin = 2.2f;
constexpr float kValueMarginWide = 10.0f;
// The gap kept between a grown value box and a neighbouring box.
constexpr float kNeighbourGap = 0.2f;

// The text runs of a page, each whole with its text as labels are compared (NormalisedLabel):
// read once for every template a page is framed by.
struct PageRuns {
  struct Run {
    std::string text;
    CCA_GRect rect;
  };
  std::vector<Run> runs;
};
PageRuns ReadPageRuns(int pageIndex, const TQApiCtxConditionGetData& getData);

// The frame of invoiceTemplate on page pageIndex. A label named ignoredLabel gives no
// displacement: a caller that tests where that label is printed does not move the test by it.
PageFrame FramePage(const InvoiceTemplate& invoiceTemplate, int pageIndex, const TQApiCtxConditionGetData& getData,
                    const char* ignoredLabel = nullptr);
PageFrame FramePage(const InvoiceTemplate& invoiceTemplate, const PageRuns& page, const char* ignoredLabel = nullptr);

// The window a single field's value is read from: its box on this page grown by kValueMargin,
// kept off the boxes of the frame's other items (its own label aside: a value that
// sits closer to its label than the template says is still read, and the label's colon that
// the window may then catch is dropped by ReadField).
CCA_GRect ValueWindow(const PageFrame& frame, const TemplateItem* item);

// The value of a single field read through its window, cleaned of what the margin may catch
// besides the value: white space and colons around it; for the invoice number, code and the
// tax IDs the longest run of letters and digits; for a name its colons; for a date what stands
// before its first digit.
CCA_String ReadField(const PageFrame& frame, const TemplateItem* item, int pageIndex,
                     const TQApiCtxConditionGetData& getData);

// Label text as it is compared: white space removed, ":" "(" ")" in their full-width forms, a
// trailing colon dropped.
CCA_String NormalisedLabel(const CCA_String& text);
