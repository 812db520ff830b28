// The page step of GetInvoiceData: the kind of a page decides its extractor; standard and
// toll pages are read by the page-text engine into a record.
#include <cstring>
#include <string>

#include "invoice/ofd_invoice.h"
#include "plugin/plugin_log.h"
#include "template/page_range.h"

namespace {

TQSharedPtr<TQJson> NewObject() { return TQJsonFactory::ParseJsonString("{}"); }

// The text page of a page with its text loaded; null when the page has none.
IG_TextPage* LoadedTextPage(IG_Page* page) {
  IG_TextPage* textPage = page->GetTextPage(TQSharedPtr<TQJson>());
  if (textPage && !textPage->IsTextLoaded()) textPage->LoadText(nullptr);
  return textPage;
}

}  // namespace

void OFDInvoice::GetPageInvoiceData(ITQApiContext* callContext, IG_Page* page, const TQApiCtxConditionGetData& getData,
                                    InvoiceRunState& state, TQSharedPtr<TQJson> results, TQSharedPtr<TQJson>& current) {
  if (!current) current = NewObject();
  // The second page of a transport invoice was read with its first.
  if (state.continuedOnPage >= 0 && page && page->GetPageIndex() == state.continuedOnPage) return;
  InvoiceTypeInfo typeInfo;
  if (callContext && page)
    typeInfo = GetInvoiceType(callContext, page->GetPageIndex(), TQSharedPtr<const TQJson>());
  else
    typeInfo = GetTemplateInvoiceType(getData, page);
  state.typeInfo = typeInfo;
  current->SetString("InvoiceMainType", TypeName(typeInfo.MainType));

  switch (typeInfo.MainType) {
    case 3:
    case 4:
    case 6:
      if (state.pageIndex == state.pageCount - 1 || typeInfo.PageType == 4 || typeInfo.PageType == 5)
        state.invoiceEnds = true;
      GetConventionalData(page, results, current, getData, state);
      break;
    case 5:
    case 7:
      // A Conventional-family invoice still pending is complete: a transport invoice is a
      // page of its own, so it cannot continue there. It is emitted as it stands, under its
      // own kind's name, before current is given to the transport page.
      EmitPendingInvoice(state, results, current);
      state.pages.RemoveAll();
      current = NewObject();
      current->SetString("InvoiceMainType", TypeName(typeInfo.MainType));
      GetTransportData(page, results, current, getData, state);
      break;
    case 11:
      if (EmitPendingInvoice(state, results, current)) state.pages.RemoveAll();
      current = NewObject();
      GetRailwayData(page, results, state);
      break;
    case 1:
    case 2:
      // A pending Conventional-family invoice does not continue on a standard or toll page.
      if (EmitPendingInvoice(state, results, current)) {
        state.pages.RemoveAll();
        current = NewObject();
        current->SetString("InvoiceMainType", TypeName(typeInfo.MainType));
      }
      GetStandardData(page, results, getData, state);
      break;
    default:
      BT_LOG_ERROR(
          "OFDInvoice::GetPageInvoiceData non-supported pageIndex:%d, "
          "type,maintype:%d,pagetype:%d,SpeciesType:%d,LINE:%d",
          state.pageIndex, typeInfo.MainType, typeInfo.PageType, typeInfo.SpeciesType, 4619);
      break;
  }
}

namespace {

// Whether an invoice page's reading may stop at its code and number when the structured record
// can replace it: only when the rest of the reading would leave no trace but the record that is
// then thrown away and its progress steps, which are then taken without it. Its log lines at
// info and debug level must be dropped, and its search must exist (it logs an error without).
bool StructuredRecordMayServe(const InvoiceRunState& state) {
  if (!state.structuredRecordValid || !state.pageContext.search) return false;
  return !PluginLogger || (!PluginLogger->IsEnabled(ITQLogger::kInfo) && !PluginLogger->IsEnabled(ITQLogger::kDebug));
}

}  // namespace

void OFDInvoice::GetStandardData(IG_Page* page, TQSharedPtr<TQJson> results, const TQApiCtxConditionGetData&,
                                 InvoiceRunState& state) {
  InvoicePageContext& context = state.pageContext;
  IG_TextPage* textPage = page ? LoadedTextPage(page) : nullptr;
  int t = 0;
  TextItemList own;
  const TextItemList* items = &own;
  bool embedded = false;
  if (textPage) t = ClassifyPageText(textPage, context.document, page->GetPageIndex(), false, embedded, items, own);

  if (t != 0) {
    context.pageType = t;
    context.pageIndex = page->GetPageIndex();
    context.textPage = textPage;
    // Whether the next page continues this invoice, once looked at; settled: the structured
    // record is emitted on this page, whatever the rest of the page would give.
    bool continues = false, lookedAhead = false, settled = false;
    if (t == 1 || t == 3) {
      state.pages.RemoveAll();
      state.pages.Add(context.pageIndex);
      if (!embedded) {
        BT_LOG_INFO("OFDInvoice::GetStandardData use GetBasicInvoiceData %d LINE", 4243);
        bool headerRead = false;
        if (StructuredRecordMayServe(state)) {
          // The code and number decide whether the structured record replaces what the page
          // gives. When it does, and the invoice ends on this page, the rest of the page's
          // fields would be read only to be thrown away.
          GetBasicInvoiceHeader(context, &state.record);
          headerRead = true;
          if (state.structuredRecord.InvoiceCode.Compare(state.record.InvoiceCode) == 0 &&
              state.structuredRecord.InvoiceNo.Compare(state.record.InvoiceNo) == 0) {
            continues = NextPageContinuesInvoice(state);
            lookedAhead = true;
            settled = !continues;
          }
        }
        if (!settled) GetBasicInvoiceData(context, *items, &state.record, headerRead);
      } else {
        BT_LOG_INFO("OFDInvoice::GetStandardData use GetBasicEmbedFontsInvoiceData %d LINE", 4248);
        GetBasicEmbedFontsInvoiceData(textPage, *items, &state.record);
      }
      if (!settled) {
        TextItemList columns;
        GetExtraInvoiceData(context, columns, &state.record);
        // The title printed on this invoice's own page: the first invoice page of the
        // document would give every later invoice of a combined document the first
        // invoice's title.
        if (t == 1) GetInvoiceTitleFromPage(page, &state.record, context.document);
      } else {
        StepBasicInvoiceProgress(context);
        StepExtraInvoiceProgress(context);
      }
    } else {
      state.pages.Add(context.pageIndex);
      TextItemList columns;
      GetExtraInvoiceData(context, columns, &state.record);
    }

    // Look ahead: a goods-list page next continues this invoice there.
    if (!lookedAhead) continues = NextPageContinuesInvoice(state);
    if (continues) return;
    EmitStandardInvoice(state, results);
  }

  // The records are spent. The structured record is emptied with them, and so it can no
  // longer serve: an empty record would otherwise "match" a page whose code and number
  // could not be read and replace everything read from that page.
  state.record = G_InvoiceInfoData();
  state.structuredRecord = G_InvoiceInfoData();
  state.structuredRecordValid = false;
}

bool OFDInvoice::IsRailwayTicketPage(IG_Document* document, IG_Page* page) {
  IG_TextPage* textPage = page ? LoadedTextPage(page) : nullptr;
  if (!textPage) return false;
  TextItemList own;
  const TextItemList& items = PageTextItems(textPage, document, page->GetPageIndex(), false, own);
  for (const TextRectItem& item : items)
    if (item.text.Find(CCA_String("铁路电子客票")) >= 0) return true;
  return false;
}

namespace {

bool StartsWith(const CCA_String& text, const char* prefix) { return text.str().rfind(prefix, 0) == 0; }

// The value printed after a label: the rest of the label's piece, else the pieces after it up
// to the first that holds more than the currency sign.
CCA_String ValueAfterLabel(const TextItemList& items, size_t i, size_t labelLength) {
  CCA_String value = items[i].text.Mid(static_cast<int>(labelLength));
  for (size_t k = i + 1; k < items.size() && k <= i + 2; ++k) {
    const CCA_String rest = value;
    CCA_String bare = rest;
    bare.Replace(CCA_String("￥"), CCA_String(""));
    if (!bare.IsEmpty()) break;
    value += items[k].text;
  }
  value.Replace(CCA_String("￥"), CCA_String(""));
  return value;
}

bool IsMaskedIdNumber(const std::string& t) {
  const size_t star = t.find("****");
  return t.size() == 18 && star != std::string::npos && star >= 6 &&
         t.find_first_not_of("0123456789X*") == std::string::npos;
}

bool IsTrainNumber(const std::string& t) {
  if (t.size() < 2 || t.size() > 5) return false;
  const bool letter = std::string("GDCZTKYLS").find(t[0]) != std::string::npos;
  return (letter || (t[0] >= '0' && t[0] <= '9')) && t.find_first_not_of("0123456789", 1) == std::string::npos;
}

}  // namespace

void OFDInvoice::ReadRailwayTicketPage(IG_Document* document, IG_Page* page, G_InvoiceInfoData* ticket) {
  IG_TextPage* textPage = page ? LoadedTextPage(page) : nullptr;
  if (!textPage) return;
  TextItemList own;
  const TextItemList& items = PageTextItems(textPage, document, page->GetPageIndex(), false, own);
  struct Label {
    const char* text;
    CCA_String* field;
    double* amount;
    const char* extension;
  };
  const Label labels[] = {
      {"发票号码：", &ticket->InvoiceNo, nullptr, nullptr},
      {"开票日期：", &ticket->IssueDate, nullptr, nullptr},
      {"购买方名称：", &ticket->Buyer.BuyerName, nullptr, nullptr},
      {"统一社会信用代码：", &ticket->Buyer.BuyerTaxID, nullptr, nullptr},
      {"票价：", nullptr, &ticket->TaxInclusiveTotalAmount, "Fare"},
      {"金额：", nullptr, &ticket->TaxExclusiveTotalAmount, nullptr},
      {"税额：", nullptr, &ticket->TaxTotalAmount, nullptr},
      {"电子客票号：", nullptr, nullptr, "ETicketNumber"},
  };
  for (size_t i = 0; i < items.size(); ++i) {
    const CCA_String& text = items[i].text;
    if (text.Find(CCA_String("铁路电子客票")) >= 0 && ticket->InvoiceTitle.IsEmpty()) ticket->InvoiceTitle = text;
    if (IsMaskedIdNumber(text.str())) ticket->Extention.fields.emplace_back(CCA_String("IdNumber"), text);
    if (IsTrainNumber(text.str())) ticket->Extention.fields.emplace_back(CCA_String("TrainNumber"), text);
    for (const Label& l : labels) {
      if (!StartsWith(text, l.text)) continue;
      const CCA_String value = ValueAfterLabel(items, i, std::strlen(l.text));
      if (l.field && l.field->IsEmpty()) *l.field = value;
      if (l.amount) *l.amount = value.GetFloat();
      if (l.extension) ticket->Extention.fields.emplace_back(CCA_String(l.extension), value);
      break;
    }
  }
}

void OFDInvoice::GetRailwayData(IG_Page* page, TQSharedPtr<TQJson> results, InvoiceRunState& state) {
  G_InvoiceInfoData ticket;
  // The attachment first; without it, what the page prints.
  if (!GetRailwayTicketData(state.pageContext.document, &ticket))
    ReadRailwayTicketPage(state.pageContext.document, page, &ticket);
  if (ticket.InvoiceNo.IsEmpty()) {
    BT_LOG_ERROR("OFDInvoice::GetRailwayData no railway ticket data, pageIndex:%d, LINE:%d", state.pageIndex, 4630);
    return;
  }
  TQSharedPtr<TQJson> invoice = ticket.ToJson();
  if (!invoice) return;
  invoice->SetString("InvoiceMainType", TypeName(11));
  // The ticket as the one line of its invoice, as transport invoices list their trips.
  TQSharedPtr<TQJson> line = invoice->AddArray("RailwayTickets")->AddArrayObject(-1);
  for (const auto& [name, value] : ticket.Extention.fields) line->SetString(name.c_str(), value);
  CCA_String range;
  range.Format("%d", page->GetPageIndex());
  invoice->SetString("PageRange", range);
  results->InsertArrayItem(-1, invoice);
  state.pages.RemoveAll();
}

bool OFDInvoice::EmitPendingInvoice(InvoiceRunState& state, TQSharedPtr<TQJson> results, TQSharedPtr<TQJson>& current) {
  if (state.prevInvoiceNo.IsEmpty() || !current) return false;
  current->SetString("InvoiceMainType", TypeName(state.prevTypeInfo.MainType));
  current->SetString("PageRange", billtally::PageRangeText(state.pages));
  results->InsertArrayItem(-1, current);
  state.prevInvoiceNo = "";
  state.invoiceEnds = false;
  return true;
}

bool OFDInvoice::NextPageContinuesInvoice(InvoiceRunState& state) {
  IG_Document* document = state.pageContext.document;
  if (!document || state.nextPageIndex == -1 || state.nextPageIndex >= document->GetPageCount()) return false;
  IG_PageManager next(document, state.nextPageIndex);
  IG_Page* nextPage = next.GetPage();
  if (!nextPage) return false;
  if (!nextPage->IsParsed()) nextPage->Parse();
  IG_TextPage* nextText = LoadedTextPage(nextPage);
  if (!nextText) return false;
  TextItemList nextOwn;
  const TextItemList* nextItems = nullptr;
  bool nextEmbedded = false;
  int nextType = ClassifyPageText(nextText, document, state.nextPageIndex, false, nextEmbedded, nextItems, nextOwn);
  return nextType == 2 || nextType == 4;
}

void OFDInvoice::EmitStandardInvoice(InvoiceRunState& state, TQSharedPtr<TQJson> results) {
  CCA_String pageRange = billtally::PageRangeText(state.pages);
  TQSharedPtr<TQJson> invoice;
  if (state.structuredRecordValid && state.structuredRecord.InvoiceCode.Compare(state.record.InvoiceCode) == 0 &&
      state.structuredRecord.InvoiceNo.Compare(state.record.InvoiceNo) == 0) {
    invoice = state.structuredRecord.ToJson();
    state.structuredRecordValid = false;
  } else {
    invoice = state.record.ToJson();
  }
  if (invoice) {
    invoice->SetString("InvoiceMainType", TypeName(state.typeInfo.MainType));
    invoice->SetString("PageRange", pageRange);
    results->InsertArrayItem(-1, invoice);
  }
  state.pages.RemoveAll();
}
