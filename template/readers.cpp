// Template readers: single fields and tables, read by position from the page into the JSON
// object of the invoice being assembled.
#include <cstdlib>

#include "invoice/ofd_invoice.h"
#include "plugin/plugin_log.h"

namespace {

const char* const kYen = "\xC2\xA5";  // U+00A5; the full-width U+FFE5 is left alone

TQSharedPtr<TQJson> NewObject() { return TQJsonFactory::ParseJsonString("{}"); }

// The part of a column between the lower third of its header label and bottom: text printed
// there before the first row of a page belongs to the row left open on the previous page.
CCA_GRect ColumnHeadBand(const TemplateItem& column, float bottom) {
  const CCA_GRect& label = column.labelRect;
  return CCA_GRect(column.valueRect.left, label.bottom - (label.bottom - label.top) / 3, column.valueRect.right,
                   bottom);
}

void AppendToMember(const TQSharedPtr<TQJson>& row, const CCA_String& key, const CCA_String& text) {
  CCA_String value = row->GetString(key.c_str(), "");
  value += text;
  row->SetString(key.c_str(), value);
}

}  // namespace

void OFDInvoice::GetSingleData(IG_Page* page, const CCA_ArrayTemplate<TemplateItem*>& items,
                               TQSharedPtr<TQJson> current, const TQApiCtxConditionGetData& getData) {
  if (!page || !current) return;
  int pageIndex = page->GetPageIndex();
  TQSharedPtr<TQJson> buyer = NewObject();
  TQSharedPtr<TQJson> seller = NewObject();
  for (const TemplateItem* item : items) {
    CCA_String text = getData.GetTextByRect(item->valueRect, pageIndex);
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
      if (item->valueType == 2) {
        text.Replace(kYen, "");
        current->SetDouble(key.c_str(), std::atof(text.c_str()));
      } else {
        current->SetString(key.c_str(), text);
      }
    }
  }
  current->SetObject("Seller", seller);
  current->SetObject("Buyer", buyer);
}

void OFDInvoice::GetMultyData(IG_Page* page, const CCA_ArrayTemplate<TemplateItem*>& columns,
                              TQSharedPtr<TQJson> current, const TQApiCtxConditionGetData& getData,
                              const MultyDataSpec& table) {
  if (!page || !current) return;
  int pageIndex = page->GetPageIndex();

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
  CCA_GRect onlyRect = anchor->valueRect;
  onlyRect.bottom = table.limitY;

  TQSharedPtr<TQJson> rows = current->GetArray(table.arrayKey.c_str());
  TQSharedPtr<TQJson> previous;
  if (!rows || !rows->IsArray()) {
    rows = current->AddArray(table.arrayKey.c_str());
  } else if (rows->GetArraySize() >= 1) {
    previous = rows->GetArrayItem(rows->GetArraySize() - 1);
    if (previous && !previous->IsObject()) previous.reset();
  }

  OFD_OfficalData runs;
  bool found = getData.GetTextByRect(onlyRect, pageIndex, runs);
  if (!found && !previous) {
    BT_LOG_ERROR("OFDInvoice::GetMultyData don't fine onlykey data:%s, onlyRect:%0.2f,%0.2f,%0.2f,%0.2f. LINE:%d",
                 table.onlyKey.c_str(), onlyRect.left, onlyRect.top, onlyRect.right, onlyRect.bottom, 4111);
    return;
  }
  const int count = static_cast<int>(runs.runs.size());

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
      CCA_String text = getData.GetTextByRect(ColumnHeadBand(*column, table.limitY), pageIndex);
      if (!text.IsEmpty()) AppendToMember(previous, rowKey(column->keyName), text);
    }
    return;
  }

  for (int i = 0; i < count; ++i) {
    TQSharedPtr<TQJson> row = NewObject();
    const CCA_GRect& line = runs.runs[static_cast<size_t>(i)].rect;
    float nextTop = i + 1 < count ? runs.runs[static_cast<size_t>(i) + 1].rect.top : table.limitY;

    CCA_String anchorKey = rowKey(table.onlyKey);
    CCA_String anchorValue = CCA_StringConverter::unicode_to_utf8(runs.runs[static_cast<size_t>(i)].text);
    if (table.valueType == 2)
      row->SetDouble(anchorKey.c_str(), std::atof(anchorValue.c_str()));
    else
      row->SetString(anchorKey.c_str(), anchorValue);

    for (const TemplateItem* column : columns) {
      if (column == anchor) continue;
      CCA_String key = rowKey(column->keyName);
      if (i == 0 && previous && column->valueType == 3) {
        // Text above the first new row ends the row begun on the previous page.
        CCA_String head = getData.GetTextByRect(ColumnHeadBand(*column, line.top), pageIndex);
        if (!head.IsEmpty()) AppendToMember(previous, key, head);
      }
      // The row's band starts 0.3 of the anchor text's height above it and ends where the
      // next row's anchor text begins.
      CCA_GRect cell(column->valueRect.left, line.top - (line.bottom - line.top) * 0.3f, column->valueRect.right,
                     nextTop);
      CCA_String text = getData.GetTextByRect(cell, pageIndex);
      if (column->valueType == 2)
        row->SetDouble(key.c_str(), std::atof(text.c_str()));
      else
        row->SetString(key.c_str(), text);
    }
    rows->InsertArrayItem(-1, row);
  }
}
