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
    if (t == 1 || t == 3) {
      state.pages.RemoveAll();
      state.pages.Add(context.pageIndex);
      if (!embedded) {
        BT_LOG_INFO("OFDInvoice::GetStandardData use GetBasicInvoiceData %d LINE", 4243);
        GetBasicInvoiceData(context, *items, &state.record);
      } else {
        BT_LOG_INFO("OFDInvoice::GetStandardData use GetBasicEmbedFontsInvoiceData %d LINE", 4248);
        GetBasicEmbedFontsInvoiceData(textPage, *items, &state.record);
      }
      TextItemList columns;
      GetExtraInvoiceData(context, columns, &state.record);
      // The title printed on this invoice's own page: the first invoice page of the document
      // would give every later invoice of a combined document the first invoice's title.
      if (t == 1) ReadInvoiceTitleFromPage(context.document, page, &state.record);
    } else {
      state.pages.Add(context.pageIndex);
      TextItemList columns;
      GetExtraInvoiceData(context, columns, &state.record);
    }

    // Look ahead: a goods-list page next continues this invoice there.
    IG_Document* document = context.document;
    if (document && state.nextPageIndex != -1 && state.nextPageIndex < document->GetPageCount()) {
      IG_PageManager next(document, state.nextPageIndex);
      if (IG_Page* nextPage = next.GetPage()) {
        if (!nextPage->IsParsed()) nextPage->Parse();
        if (IG_TextPage* nextText = LoadedTextPage(nextPage)) {
          TextItemList nextOwn;
          const TextItemList* nextItems = nullptr;
          bool nextEmbedded = false;
          int nextType =
              ClassifyPageText(nextText, document, state.nextPageIndex, false, nextEmbedded, nextItems, nextOwn);
          if (nextType == 2 || nextType == 4) return;
        }
      }
    }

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

  // The records are spent. The structured record is emptied with them, and so it can no
  // longer serve: an empty record would otherwise "match" a page whose code and number
  // could not be read and replace everything read from that page.
  state.record = G_InvoiceInfoData();
  state.structuredRecord = G_InvoiceInfoData();
  state.structuredRecordValid = false;
}
