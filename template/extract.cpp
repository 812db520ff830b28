// Template-driven extraction: choosing a page's template, splitting its items into fields and
// table columns, and assembling Conventional-family invoices over pages and transport
// invoices from one page.
#include <cstring>
#include <memory>
#include <iterator>
#include <span>

#include "invoice/ofd_invoice.h"
#include "plugin/plugin_log.h"
#include "template/page_frame.h"
#include "textpage/amount.h"
#include "template/page_range.h"

namespace {

TQSharedPtr<TQJson> NewObject() { return TQJsonFactory::ParseJsonString("{}"); }

// Compared with the literal itself: a CCA_String made of it for Compare would be made (and
// for most item names allocated) once per item and name.
bool NameIs(const TemplateItem* item, const char* name) { return item->name == name; }

bool NameIn(const TemplateItem* item, const char* const* names, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (NameIs(item, names[i])) return true;
  return false;
}

// A label's box with the room a type signature's label gets (kSignatureSlack).
CCA_GRect Around(const CCA_GRect& r) {
  return CCA_GRect(r.left - kSignatureSlack, r.top - kSignatureSlack, r.right + kSignatureSlack,
                   r.bottom + kSignatureSlack);
}

const TemplateItem* FirstNamed(const InvoiceTemplate* invoiceTemplate, const char* name) {
  for (const TemplateItem* item : invoiceTemplate->items)
    if (NameIs(item, name)) return item;
  return nullptr;
}

// Bottom edge of a table: a fraction of the way down the value box of its anchor item, where
// that item lies on the page.
float TableLimit(const PageFrame& frame, const TemplateItem* anchor, float factor) {
  const CCA_GRect v = frame.Value(anchor);
  return v.top + (v.bottom - v.top) * factor;
}

// The goods table of an invoice: one "GoodsInfos" line per amount read, numbers as numbers,
// down to the limit TableLimit(frame, anchor, factor) gives.
MultyDataSpec GoodsTable(const PageFrame& frame, const TemplateItem* anchor, float factor) {
  MultyDataSpec table;
  table.onlyKey = "GoodsInfo/Amount";
  table.prefix = "GoodsInfo/";
  table.arrayKey = "GoodsInfos";
  table.limitY = TableLimit(frame, anchor, factor);
  table.valueType = 2;
  return table;
}

const char* const kTotalNames[] = {"价税合计", "合计金额", "合计税额"};
const char* const kNumberColumns[] = {"数量", "金额", "税额"};

// Sorts a template's items: goods columns and the amount columns into `goods`, the transport
// columns (when `transport` is given) into `transport`, the rest into `fields`. Amount columns
// and totals are read as numbers: the catalogue marked them so when it was loaded
// (IsNumberItemName), since templates are shared by every request and only read after loading.
void SplitItems(InvoiceTemplate* invoiceTemplate, std::span<const char* const> goodsColumns,
                std::span<const char* const> transportColumns, CCA_ArrayTemplate<TemplateItem*>& fields,
                CCA_ArrayTemplate<TemplateItem*>& goods, CCA_ArrayTemplate<TemplateItem*>* transport) {
  for (TemplateItem* item : invoiceTemplate->items) {
    if (NameIn(item, goodsColumns.data(), goodsColumns.size())) {
      goods.Add(item);
    } else if (NameIn(item, kNumberColumns, std::size(kNumberColumns))) {
      goods.Add(item);
    } else if (NameIn(item, kTotalNames, std::size(kTotalNames))) {
      fields.Add(item);
    } else if (transport && NameIn(item, transportColumns.data(), transportColumns.size())) {
      transport->Add(item);
    } else {
      fields.Add(item);
    }
  }
}

}  // namespace

bool IsNumberItemName(const CCA_String& name) {
  for (const char* n : kNumberColumns)
    if (name == n) return true;
  for (const char* n : kTotalNames)
    if (name == n) return true;
  return false;
}

namespace billtally {

CCA_String PageRangeText(const CCA_ArrayTemplate<int>& pages) {
  CCA_String text;
  for (int i = 0; i < pages.GetSize(); ++i) {
    CCA_String part;
    part.Format("%d", pages[i]);
    if (i) text += ",";
    text += part;
  }
  return text;
}

}  // namespace billtally

InvoiceTemplate* OFDInvoice::FindPageTemplate(IG_Page* page, const InvoiceTypeInfo& typeInfo,
                                              const TQApiCtxConditionGetData& getData, const PageRuns* pageRuns) {
  if (!page) return nullptr;
  int pageIndex = page->GetPageIndex();
  const int mainType = typeInfo.MainType;
  if (mainType < 3 || mainType > 10) return nullptr;
  CCA_String kindName = TypeName(mainType);

  std::unique_ptr<PageRuns> ownRuns;  // read once, for the first template that needs a frame
  const PageRuns* runs = pageRuns;
  for (InvoiceTemplate* t : templates) {
    if (t->fileName.Find(kindName) != 0) continue;
    if (mainType != 3) return t;

    bool qualifies = false;
    // Whether 小计 is printed above the totals is the question asked here: it does not move
    // the frame.
    if (!runs) {
      ownRuns = std::make_unique<PageRuns>(ReadPageRuns(pageIndex, getData));
      runs = ownRuns.get();
    }
    const PageFrame frame = FramePage(*t, *runs, "小计");
    if (typeInfo.PageType == 4 || typeInfo.PageType == 5) {
      bool totalLine = false, subtotal = false;
      for (const TemplateItem* item : t->items) {
        if (NameIs(item, "价税合计") &&
            getData.GetTextByRect(Around(frame.Label(item)), pageIndex).Find("价税合计") >= 0)
          totalLine = true;
        if (NameIs(item, "小计")) subtotal = true;
      }
      qualifies = totalLine && (typeInfo.PageType == 4 ? subtotal : !subtotal);
    } else if (typeInfo.PageType == 3) {
      for (const TemplateItem* item : t->items) {
        if (!NameIs(item, "合计金额")) continue;
        const CCA_GRect l = frame.Label(item);
        CCA_GRect above(l.left - 2 - kSignatureSlack, l.top - 6, l.right + 2 + kSignatureSlack, l.top);
        if (getData.GetTextByRect(above, pageIndex).Find("小计") >= 0) {
          qualifies = true;
          break;
        }
      }
    }
    if (qualifies) return t;
  }
  return nullptr;
}

void OFDInvoice::SplitConventionalItems(InvoiceTemplate* invoiceTemplate, CCA_ArrayTemplate<TemplateItem*>& fields,
                                        CCA_ArrayTemplate<TemplateItem*>& goods) {
  static const char* const kGoodsColumns[] = {"项目名称", "规格型号",       "单位",
                                              "单价",     "税率/征收率",    "产权证书/不动产权证号",
                                              "面积单位", "建筑服务发生地", "建筑项目名称"};
  SplitItems(invoiceTemplate, kGoodsColumns, {}, fields, goods, nullptr);
}

void OFDInvoice::SplitTransportItems(InvoiceTemplate* invoiceTemplate, CCA_ArrayTemplate<TemplateItem*>& fields,
                                     CCA_ArrayTemplate<TemplateItem*>& goods,
                                     CCA_ArrayTemplate<TemplateItem*>& transport) {
  static const char* const kGoodsColumns[] = {"项目名称", "单位", "单价", "税率/征收率"};
  static const char* const kTransportColumns[] = {"运输工具类型", "运输工具牌号", "起始地",         "到达地",
                                                  "运输货物名称", "出行人",       "有效身份证件号", "出行日期",
                                                  "出发地",       "等级",         "交通工具类型"};
  SplitItems(invoiceTemplate, kGoodsColumns, kTransportColumns, fields, goods, &transport);
}

bool OFDInvoice::GetConventionalData(IG_Page* page, TQSharedPtr<TQJson> results, TQSharedPtr<TQJson>& current,
                                     const TQApiCtxConditionGetData& getData, InvoiceRunState& state) {
  if (!page) return false;
  int pageIndex = page->GetPageIndex();
  const PageRuns runs = ReadPageRuns(pageIndex, getData);
  InvoiceTemplate* invoiceTemplate = FindPageTemplate(page, state.typeInfo, getData, &runs);
  if (!invoiceTemplate) return false;

  CCA_ArrayTemplate<TemplateItem*> fields, goods;
  SplitConventionalItems(invoiceTemplate, fields, goods);
  const PageFrame frame = FramePage(*invoiceTemplate, runs);

  // Identity of the page.
  bool haveNo = false, haveDate = false;
  for (const TemplateItem* item : fields) {
    if (item->keyName == "InvoiceNo") {
      state.invoiceNo = ReadField(frame, item, pageIndex, getData);
      haveNo = true;
    } else if (item->keyName == "IssueDate") {
      state.issueDate = ReadField(frame, item, pageIndex, getData);
      haveDate = true;
    }
    if (haveNo && haveDate) break;
  }

  const TemplateItem* anchor = FirstNamed(invoiceTemplate, "小计");
  if (!anchor) anchor = FirstNamed(invoiceTemplate, "合计金额");
  if (!anchor) {
    BT_LOG_ERROR("OFDInvoice::GetConventionalData template not find correct TaxExclusiveTotalAmount data LINE:%d",
                 4415);
    return false;
  }
  const MultyDataSpec goodsTable = GoodsTable(frame, anchor, 1.0f / 3.0f);

  auto emit = [&](bool readFieldsAgain) {
    current->SetString("PageRange", billtally::PageRangeText(state.pages));
    if (readFieldsAgain) GetSingleData(page, fields, current, getData, &frame);
    results->InsertArrayItem(-1, current);
    current = NewObject();
    state.prevInvoiceNo = "";
    state.invoiceEnds = false;
    state.pages.RemoveAll();
  };
  auto keepPending = [&]() {
    state.prevInvoiceNo = state.invoiceNo;
    state.prevIssueDate = state.issueDate;
    state.prevTypeInfo = state.typeInfo;
  };

  if (state.invoiceNo.Compare(state.prevInvoiceNo) == 0 && state.issueDate.Compare(state.prevIssueDate) == 0) {
    // The pending invoice continues on this page.
    state.pages.Add(pageIndex);
    GetMultyData(page, goods, current, getData, goodsTable, &frame);
    if (state.invoiceEnds)
      emit(true);
    else
      keepPending();
  } else if (!state.prevInvoiceNo.IsEmpty()) {
    // Another invoice starts while one is pending: the pending one is complete as it is. The
    // page step has already named current after this page's kind, so the pending invoice
    // gets its own kind's name back before it is emitted.
    current->SetString("InvoiceMainType", TypeName(state.prevTypeInfo.MainType));
    current->SetString("PageRange", billtally::PageRangeText(state.pages));
    results->InsertArrayItem(-1, current);
    state.pages.RemoveAll();
    current = NewObject();
    state.prevInvoiceNo = "";
    state.invoiceEnds = false;
    GetPageInvoiceData(nullptr, page, getData, state, results, current);
  } else {
    state.pages.Add(pageIndex);
    GetSingleData(page, fields, current, getData, &frame);
    GetMultyData(page, goods, current, getData, goodsTable, &frame);
    if (state.invoiceEnds)
      emit(false);
    else
      keepPending();
  }
  return true;
}

bool OFDInvoice::GetTransportData(IG_Page* page, TQSharedPtr<TQJson> results, TQSharedPtr<TQJson>& current,
                                  const TQApiCtxConditionGetData& getData, InvoiceRunState& state) {
  if (!page) return false;
  int pageIndex = page->GetPageIndex();
  InvoiceTemplate* invoiceTemplate = FindPageTemplate(page, state.typeInfo, getData);
  if (!invoiceTemplate) return false;

  CCA_ArrayTemplate<TemplateItem*> fields, goods, transport;
  SplitTransportItems(invoiceTemplate, fields, goods, transport);
  const PageFrame frame = FramePage(*invoiceTemplate, pageIndex, getData);
  GetSingleData(page, fields, current, getData, &frame);

  const TemplateItem* goodsAnchor = FirstNamed(invoiceTemplate, "合计金额");
  if (!goodsAnchor) {
    BT_LOG_ERROR("OFDInvoice::GetConventionalData template not find correct TaxExclusiveTotalAmount data LINE:%d",
                 4348);
    return false;
  }
  const MultyDataSpec goodsTable = GoodsTable(frame, goodsAnchor, 0.4f);
  GetMultyData(page, goods, current, getData, goodsTable, &frame);

  const TemplateItem* lineAnchor = FirstNamed(invoiceTemplate, "价税合计");
  if (!lineAnchor) {
    BT_LOG_ERROR("OFDInvoice::GetConventionalData template not find correct TaxExclusiveTotalAmount data LINE:%d",
                 4363);
    return false;
  }
  MultyDataSpec lineTable;
  lineTable.limitY = TableLimit(frame, lineAnchor, 1.0f / 3.0f);
  lineTable.valueType = 3;
  if (state.typeInfo.MainType == 5) {
    lineTable.onlyKey = "FreightService/Destination";
    lineTable.prefix = "FreightService/";
    lineTable.arrayKey = "FreightServices";
    GetMultyData(page, transport, current, getData, lineTable, &frame);
  } else if (state.typeInfo.MainType == 7) {
    lineTable.onlyKey = "PassengerTransportation/Destination";
    lineTable.prefix = "PassengerTransportation/";
    lineTable.arrayKey = "PassengerTransportations";
    GetMultyData(page, transport, current, getData, lineTable, &frame);
  }

  CCA_String range;
  range.Format("%d", pageIndex);
  // A passenger invoice printed over two pages carries its total line on the second: when this
  // page has none and the next page of the selection carries one for the same invoice number,
  // the invoice takes that page's totals and ends there.
  const int next = state.nextPageIndex;
  const TemplateItem* numberItem = nullptr;
  for (const TemplateItem* item : fields)
    if (item->keyName == "InvoiceNo") numberItem = item;
  if (lineAnchor && !frame.Found(lineAnchor) && numberItem && next == pageIndex + 1) {
    const PageFrame nextFrame = FramePage(*invoiceTemplate, next, getData);
    const CCA_String number = ReadField(frame, numberItem, pageIndex, getData);
    if (nextFrame.Found(lineAnchor) && !number.IsEmpty() &&
        ReadField(nextFrame, numberItem, next, getData).Compare(number) == 0) {
      for (const TemplateItem* item : fields) {
        if (!NameIs(item, "价税合计") && !NameIs(item, "价税合计（大写）")) continue;
        CCA_String key = GetJsonKey(item->keyName);
        CCA_String text = ReadField(nextFrame, item, next, getData);
        if (item->valueType == 2)
          current->SetDouble(key.c_str(), billtally::AmountFromFirstDigit(text.c_str()));
        else
          current->SetString(key.c_str(), text);
      }
      range.Format("%d,%d", pageIndex, next);
      state.continuedOnPage = next;
    }
  }
  current->SetString("PageRange", range);
  results->InsertArrayItem(-1, current);
  state.pages.RemoveAll();
  current = NewObject();
  return true;
}
