// Template readers: single fields and tables, read by position from the page into the JSON
// object of the invoice being assembled.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "invoice/ofd_invoice.h"
#include "plugin/plugin_log.h"
#include "template/page_frame.h"
#include "textpage/amount.h"

namespace {

TQSharedPtr<TQJson> NewObject() { return TQJsonFactory::ParseJsonString("{}"); }

bool HasDigit(const CCA_String& text) { return std::strpbrk(text.c_str(), "0123456789") != nullptr; }

// A run that begins the line of a table's total rather than a row of it: a yen sign before the
// total amount, or the total's own label.
bool EndsTable(const CCA_String& text) {
  const std::string t = NormalisedLabel(text).str();
  for (const char* mark : {"\xC2\xA5", "\xEF\xBF\xA5", "合计", "小计", "价税合计"})
    if (t.compare(0, std::strlen(mark), mark) == 0) return true;
  return false;
}

// The part of a column between the lower third of its header label and bottom: text printed
// there before the first row of a page belongs to the row left open on the previous page.
CCA_GRect ColumnHeadBand(const PageFrame& frame, const TemplateItem& column, float bottom) {
  const CCA_GRect label = frame.Label(&column);
  const CCA_GRect value = frame.Value(&column);
  return CCA_GRect(value.left, label.bottom - (label.bottom - label.top) / 3, value.right, bottom);
}

PageFrame ListFrame(const CCA_ArrayTemplate<TemplateItem*>& items) {
  PageFrame frame;
  for (const TemplateItem* item : items) frame.items.push_back(item);
  return frame;
}

void AppendToMember(const TQSharedPtr<TQJson>& row, const CCA_String& key, const CCA_String& text) {
  CCA_String value = row->GetString(key.c_str(), "");
  value += text;
  row->SetString(key.c_str(), value);
}

}  // namespace

void OFDInvoice::GetSingleData(IG_Page* page, const CCA_ArrayTemplate<TemplateItem*>& items,
                               TQSharedPtr<TQJson> current, const TQApiCtxConditionGetData& getData,
                               const PageFrame* pageFrame) {
  if (!page || !current) return;
  int pageIndex = page->GetPageIndex();
  const PageFrame listFrame = pageFrame ? PageFrame() : ListFrame(items);
  const PageFrame& frame = pageFrame ? *pageFrame : listFrame;
  TQSharedPtr<TQJson> buyer = NewObject();
  TQSharedPtr<TQJson> seller = NewObject();
  for (const TemplateItem* item : items) {
    CCA_String text = ReadField(frame, item, pageIndex, getData);
    CCA_String key = GetJsonKey(item->keyName);
    if (key.Find("Buyer/") >= 0) {
      key.Replace("Buyer/", "");
      buyer->SetString(key.c_str(), text);
    } else if (key.Find("Seller/") >= 0) {
      key.Replace("Seller/", "");
      seller->SetString(key.c_str(), text);
    } else {
      // A key name the map does not know is tried by the label text ("备注" gives "Note").
      if (key.IsEmpty()) key = GetJsonKey(item->name);
      if (item->valueType == 2)
        current->SetDouble(key.c_str(), billtally::AmountFromFirstDigit(text.c_str()));
      else
        current->SetString(key.c_str(), text);
    }
  }
  current->SetObject("Seller", seller);
  current->SetObject("Buyer", buyer);
}

void OFDInvoice::GetMultyData(IG_Page* page, const CCA_ArrayTemplate<TemplateItem*>& columns,
                              TQSharedPtr<TQJson> current, const TQApiCtxConditionGetData& getData,
                              const MultyDataSpec& table, const PageFrame* pageFrame) {
  if (!page || !current) return;
  int pageIndex = page->GetPageIndex();
  const PageFrame listFrame = pageFrame ? PageFrame() : ListFrame(columns);
  const PageFrame& frame = pageFrame ? *pageFrame : listFrame;

  const TemplateItem* anchor = nullptr;
  for (const TemplateItem* column : columns) {
    if (column->keyName.Compare(table.onlyKey) == 0) {
      anchor = column;
      break;
    }
  }
  if (!anchor) {
    BT_LOG_ERROR("OFDInvoice::GetMultyData don't fine onlykey:%s . LINE:%d", table.onlyKey.c_str(), 4088);
    return;
  }

  // The anchor column from its first value row down to the end of the table.
  CCA_GRect onlyRect = frame.Column(anchor);
  onlyRect.bottom = table.limitY;

  TQSharedPtr<TQJson> rows = current->GetArray(table.arrayKey.c_str());
  TQSharedPtr<TQJson> previous;
  if (!rows || !rows->IsArray()) {
    rows = current->AddArray(table.arrayKey.c_str());
  } else if (rows->GetArraySize() >= 1) {
    previous = rows->GetArrayItem(rows->GetArraySize() - 1);
    if (previous && !previous->IsObject()) previous.reset();
  }

  // The whole width of the table, every column, from the anchor's first row to the table's
  // end. Each text run belongs to the column its centre lies in: a text that runs past its
  // column's edge (a long price, a rate printed close to the amounts) is read whole in its own
  // column and leaves nothing in the next.
  // Columns follow their own headers across. A column whose header the page does not print
  // gives way to a printed column whose header moved over it (covering half of its box or
  // more): that layout has no such column there, and the runs there are the printed column's.
  std::vector<CCA_GRect> columnRects;
  for (const TemplateItem* column : columns) columnRects.push_back(frame.Column(column));
  auto overlap = [](const CCA_GRect& a, const CCA_GRect& b) {
    return std::max(0.0f, std::min(a.right, b.right) - std::max(a.left, b.left));
  };
  std::vector<bool> absent(columnRects.size(), false);
  for (int c = 0; c < columns.GetSize(); ++c) {
    if (columns[c] == anchor || frame.Found(columns[c])) continue;
    const CCA_GRect& own = columnRects[static_cast<size_t>(c)];
    for (int d = 0; d < columns.GetSize() && !absent[static_cast<size_t>(c)]; ++d) {
      const PageFrame::Shift s = frame.Of(columns[d]);
      if (d == c || !s.found || s.ownDx == s.dx) continue;
      absent[static_cast<size_t>(c)] = overlap(own, columnRects[static_cast<size_t>(d)]) >= own.Width() / 2;
    }
  }
  float left = onlyRect.left, right = onlyRect.right;
  for (size_t c = 0; c < columnRects.size(); ++c) {
    if (absent[c]) {
      columnRects[c] = CCA_GRect();
      continue;
    }
    // The runs are read over where the columns lie both on this page and in the template, so
    // that a run is whole even where its column's header moved inwards (a name starts at the
    // table's left edge whatever its header's place).
    const CCA_GRect placed = frame.Value(columns[static_cast<int>(c)]);
    left = std::min({left, columnRects[c].left, placed.left});
    right = std::max({right, columnRects[c].right, placed.right});
  }
  OFD_OfficalData all;
  // The margin on either side keeps whole the runs of the outer columns that stick out a little.
  getData.GetTextByRect(CCA_GRect(left - kValueMargin, onlyRect.top, right + kValueMargin, onlyRect.bottom), pageIndex,
                        all);
  auto columnOf = [&](const OFD_TextRun& run) {
    const float x = (run.rect.left + run.rect.right) / 2;
    int nearest = -1;
    float distance = kValueMargin;
    for (int c = 0; c < columns.GetSize(); ++c) {
      const CCA_GRect& r = columnRects[static_cast<size_t>(c)];
      if (r.IsEmpty()) continue;  // a column this layout does not print
      if (x >= r.left && x < r.right) return c;
      const float d = x < r.left ? r.left - x : x - r.right;
      if (d < distance) distance = d, nearest = c;
    }
    return nearest;  // a run just outside the outer columns belongs to the nearest
  };
  int anchorIndex = 0;
  while (columns[anchorIndex] != anchor) ++anchorIndex;

  // The rows: the anchor column's runs down to the first line that is not a row of the table
  // (its total, with a yen sign or a total's label), each with text (a number for a number
  // column).
  struct Run {
    CCA_String text;
    CCA_GRect rect;
    int column;
  };
  std::vector<Run> runs;
  std::vector<Run> anchors;
  float end = onlyRect.bottom;
  for (const OFD_TextRun& r : all.runs) {
    Run run{CCA_StringConverter::unicode_to_utf8(r.text), r.rect, columnOf(r)};
    if (run.rect.top >= end) break;
    if (EndsTable(run.text)) {
      end = run.rect.top;
      break;
    }
    runs.push_back(run);
    if (run.column == anchorIndex && (table.valueType != 2 || HasDigit(run.text))) anchors.push_back(run);
  }
  if (anchors.empty() && !previous) {
    BT_LOG_ERROR("OFDInvoice::GetMultyData don't fine onlykey data:%s, onlyRect:%0.2f,%0.2f,%0.2f,%0.2f. LINE:%d",
                 table.onlyKey.c_str(), onlyRect.left, onlyRect.top, onlyRect.right, onlyRect.bottom, 4111);
    return;
  }
  const int count = static_cast<int>(anchors.size());

  auto rowKey = [&](const CCA_String& keyName) {
    CCA_String key = GetJsonKey(keyName);
    key.Replace(table.prefix, "");
    return key;
  };

  if (count == 0) {
    // No row starts on this page: its whole table part continues the previous row.
    if (!previous) return;
    for (const TemplateItem* column : columns) {
      if (column == anchor || column->valueType != 3) continue;
      CCA_String text = getData.GetTextByRect(ColumnHeadBand(frame, *column, end), pageIndex);
      if (!text.IsEmpty()) AppendToMember(previous, rowKey(column->keyName), text);
    }
    return;
  }

  for (int i = 0; i < count; ++i) {
    TQSharedPtr<TQJson> row = NewObject();
    const CCA_GRect& line = anchors[static_cast<size_t>(i)].rect;
    float nextTop = i + 1 < count ? anchors[static_cast<size_t>(i) + 1].rect.top : end;

    CCA_String anchorKey = rowKey(table.onlyKey);
    const CCA_String& anchorValue = anchors[static_cast<size_t>(i)].text;
    if (table.valueType == 2)
      row->SetDouble(anchorKey.c_str(), billtally::AmountFromFirstDigit(anchorValue.c_str()));
    else
      row->SetString(anchorKey.c_str(), anchorValue);

    // The row's band starts 0.3 of the anchor text's height above it and ends where the next
    // row's anchor text begins.
    const float bandTop = line.top - (line.bottom - line.top) * 0.3f;
    for (int c = 0; c < columns.GetSize(); ++c) {
      const TemplateItem* column = columns[c];
      if (column == anchor) continue;
      CCA_String key = rowKey(column->keyName);
      if (i == 0 && previous && column->valueType == 3) {
        // Text above the first new row ends the row begun on the previous page.
        CCA_String head = getData.GetTextByRect(ColumnHeadBand(frame, *column, line.top), pageIndex);
        if (!head.IsEmpty()) AppendToMember(previous, key, head);
      }
      CCA_String text;
      for (const Run& run : runs) {
        const float y = (run.rect.top + run.rect.bottom) / 2;
        if (run.column == c && y >= bandTop && y < nextTop) text += run.text;
      }
      if (column->valueType == 2)
        row->SetDouble(key.c_str(), billtally::AmountFromFirstDigit(text.c_str()));
      else
        row->SetString(key.c_str(), text);
    }
    rows->InsertArrayItem(-1, row);
  }
}
