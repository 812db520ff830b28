// The page step of GetInvoiceData: the kind of a page decides its extractor; standard and
// toll pages are read by the page-text engine into a record.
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
                                    InvoiceRunState& state, TQSharedPtr<TQJson> results,
                                    TQSharedPtr<TQJson>& current) {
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
      if (!state.prevInvoiceNo.IsEmpty()) {
        current->SetString("InvoiceMainType", TypeName(state.prevTypeInfo.MainType));
        current->SetString("PageRange", billtally::PageRangeText(state.pages));
        results->InsertArrayItem(-1, current);
        state.prevInvoiceNo = "";
      }
      state.pages.RemoveAll();
      current = NewObject();
      current->SetString("InvoiceMainType", TypeName(typeInfo.MainType));
      GetTransportData(page, results, current, getData, state);
      break;
    case 1:
    case 2:
      GetStandardData(page, results, getData, state);
      break;
    default:
      BT_LOG_ERROR(
          "OFDInvoice::GetPageInvoiceData non-supported pageIndex:%d, type,maintype:%d,pagetype:%d,SpeciesType:%d,LINE:%d",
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
  return !PluginLogger ||
         (!PluginLogger->IsEnabled(ITQLogger::kInfo) && !PluginLogger->IsEnabled(ITQLogger::kDebug));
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
        if (t == 1) ReadInvoiceTitleFromPage(context.document, page, &state.record);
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
  if (state.structuredRecordValid &&
      state.structuredRecord.InvoiceCode.Compare(state.record.InvoiceCode) == 0 &&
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
