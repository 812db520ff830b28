// The page-text source of invoice data: pages classified in order, the first invoice page and
// the goods-list pages after it read into one record.
#include <memory>

#include "invoice/ofd_invoice.h"
#include "invoice/page_options.h"
#include "plugin/plugin_log.h"
#include "textpage/page_memo.h"

// Classifies the text of each page in turn and lets every recognised page add to the same record
// until another invoice begins. ClassifyPageText gives a type; 0 skips the page, and
// GetInvoiceInfoData picks the readers for the others. Page types 1, 2, 0, 4, 1 mean that the
// first, second and fourth pages are read and the loop stops at the fifth. The result is true once
// one page has been handed to the readers.
bool OFDInvoice::GetInvoiceDataFromTextPage(ITQApiContext* callContext, IG_Document* document,
                                            G_InvoiceInfoData* record) {
  if (!callContext || !document || !record) return false;
  std::unique_ptr<IG_Search> search(document->CreateSearch(billtally::SearchOption(), billtally::MergeTextOptions()));

  // Progress is shared by all pages of the call: the position keeps growing across pages.
  InvoicePageContext shared;
  shared.progress = callContext->GetProgress();
  shared.progressPos = 0;
  shared.progressText = "TextPage";
  shared.progressMax = 1000;
  if (shared.progress) shared.progress->Begin("GetInvoiceData", "TextPage", 0, 1000);

  bool result = false;
  const int pageCount = document->GetPageCount();
  for (int index = 0; index < pageCount; ++index) {
    IG_PageManager pm(document, index);
    IG_Page* page = pm.GetPage();
    if (!page || !page->IsValid()) continue;
    if (!page->IsParsed()) page->Parse();
    IG_TextPage* textPage = page->GetTextPage(billtally::MergeTextOptions());
    // An error set here does not end the call: later pages are still read, so the call can return
    // true with the error recorded.
    if (!textPage) {
      callContext->SetError(TQ_ERR_INVALID, "GetInvoiceDataFromTextPage get textpage error!");
      continue;
    }
    TQTextLoadOption block = billtally::TextLoadOption();
    textPage->LoadText(&block);
    textPage->SetTextMode(1);

    TextItemList own;
    const TextItemList* pageItems = nullptr;
    bool embedded = false;
    int type = ClassifyPageText(textPage, document, index, true, embedded, pageItems, own);
    if (type == 0) continue;
    // One record is one invoice: the next invoice page starts another invoice.
    if (result && (type == 1 || type == 3)) break;

    // Each page works on its own copy of the shared context. Only progressPos is carried back
    // after the read, so the page's pointers and type cannot leak into the next page.
    InvoicePageContext pageContext = shared;
    pageContext.pageType = type;
    pageContext.document = document;
    pageContext.search = search.get();
    pageContext.pageIndex = index;
    pageContext.textPage = textPage;
    // pageItems is dereferenced unchecked, so ClassifyPageText must set it whenever it returns a
    // type other than 0.
    GetInvoiceInfoData(pageContext, *pageItems, record, embedded);
    shared.progressPos = pageContext.progressPos;
    result = true;
  }

  // The loop is left by break or by running out of pages, and both ways pass here, so Begin is
  // matched by End.
  if (shared.progress) {
    shared.progress->SetPos(1000, "TextPage", -1);
    shared.progress->End();
  }
  return result;
}

void OFDInvoice::GetInvoiceInfoData(InvoicePageContext& pageContext, const TextItemList& pageItems,
                                    G_InvoiceInfoData* record, bool embedded) {
  switch (pageContext.pageType) {
    case 1:
    case 3: {
      if (embedded) {
        BT_LOG_INFO("OFDInvoice::GetExtraInvoiceData use GetBasicEmbedFontsInvoiceData %d LINE", 2796);
        GetBasicEmbedFontsInvoiceData(pageContext.textPage, pageItems, record);
      } else {
        BT_LOG_INFO("OFDInvoice::GetInvoiceInfoData use GetBasicInvoiceData %d LINE", 2791);
        GetBasicInvoiceData(pageContext, pageItems, record);
      }
      // The extra reader starts from an empty list, not from pageItems, and runs after the basic
      // reader on the same record.
      TextItemList columns;
      GetExtraInvoiceData(pageContext, columns, record);
      break;
    }
    case 2:
    case 4: {
      TextItemList columns;
      GetExtraInvoiceData(pageContext, columns, record);
      break;
    }
    default:
      break;
  }
}
