// Header, party, total, note, cipher-area and signatory fields of a standard or toll invoice
// page, read label by label; and the printed invoice title.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "invoice/ofd_invoice.h"
#include "invoice/page_options.h"
#include "plugin/plugin_log.h"
#include "textpage/amount.h"
#include "textpage/page_memo.h"

namespace {
const CCA_String kCodeColon("码：");

// The length of the tax ID that text starts with: a run of 15 to 20 letters and digits (the
// taxpayer numbers and unified social credit codes); 0 when it starts with none.
size_t TaxIdTokenLength(const std::string& text) {
  size_t end = 0;
  while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
  return end >= 15 && end <= 20 ? end : 0;
}

// The tax ID printed right of a label on the line nearest the label's middle (at most one
// line height away), left of xLimit; empty when there is none.
CCA_String NearestTaxIdToken(const TextItemList& items, const CCA_String& label, float xLimit) {
  const TextRectItem* key = nullptr;
  for (const TextRectItem& item : items)
    if (item.text.Find(label) != -1) {
      key = &item;
      break;
    }
  if (!key) return CCA_String();
  const CCA_GRect& k = key->rect;
  const float middle = (k.top + k.bottom) / 2, height = k.bottom - k.top;
  CCA_String best;
  float bestDistance = height;
  for (const TextRectItem& item : items) {
    const CCA_GRect& r = item.rect;
    if (&item == key || r.left < k.right - 0.5f || r.left > xLimit) continue;
    const size_t length = TaxIdTokenLength(item.text.str());
    const float distance = std::fabs((r.top + r.bottom) / 2 - middle);
    if (length == 0 || distance > bestDistance) continue;
    bestDistance = distance;
    best = CCA_String(item.text.str().substr(0, length));
  }
  return best;
}
}  // namespace

void OFDInvoice::GetBasicInvoiceHeader(InvoicePageContext& context, G_InvoiceInfoData* record) {
  if (!record) return;
  TextItemList items;
  GetRectTextItems(context.textPage, CCA_GRect(0, 0, 300, 50), items);
  GetInvoiceStickyValue(items, CCA_String("机器编号："), record->MachineNo, 60);
  GetInvoiceStickyValue(items, CCA_String("发票代码："), record->InvoiceCode, 300);
  GetInvoiceStickyValue(items, CCA_String("发票号码："), record->InvoiceNo, 300);
  GetInvoiceStickyValue(items, CCA_String("开票日期："), record->IssueDate, 300);
}

void OFDInvoice::GetBasicInvoiceData(InvoicePageContext& context, const TextItemList& pageItems,
                                     G_InvoiceInfoData* record, bool headerRead) {
  if (!record) return;
  IG_TextPage* textPage = context.textPage;
  TextItemList items;
  auto read = [&](const CCA_GRect& region) {
    items.clear();
    GetRectTextItems(textPage, region, items);
  };
  auto sticky = [&](const char* label, float xLimit, CCA_String& field) {
    GetInvoiceStickyValue(items, CCA_String(label), field, xLimit);
  };
  // A tax ID is one token of letters and digits: text printed into its band (the first line of
  // an address in a smaller font that overlaps it) is not part of it. When what the label's
  // line reads is no tax ID (values printed off their labels, the address line as near as the
  // tax ID's own), the tax ID is the token printed after the label on the nearest line; with
  // none, the field is left as it was: no neighbour's text stands in for it.
  auto taxId = [&](CCA_String& field) {
    const int before = field.GetLength();
    sticky("纳税人识别号：", 115, field);
    const std::string read = field.str().substr(static_cast<size_t>(before));
    const size_t end = TaxIdTokenLength(read);
    if (end > 0) {
      if (end < read.size()) field = CCA_String(field.str().substr(0, static_cast<size_t>(before) + end));
      return;
    }
    if (read.empty()) return;
    field = CCA_String(field.str().substr(0, static_cast<size_t>(before)));
    field += NearestTaxIdToken(items, CCA_String("纳税人识别号："), 115);
  };
  auto canceled = [&](int checkPoint) {
    if (!StepInvoiceProgress(context)) return false;
    BT_LOG_INFO("OFDInvoice::GetBasicInvoiceData is canceled %d. LINE:", checkPoint);
    return true;
  };

  if (!headerRead) GetBasicInvoiceHeader(context, record);
  if (canceled(1611)) return;

  // Check code: the line of the last piece holding "码：" in the top-right block.
  read(CCA_GRect(156, 17, 210.6f, 37));
  CCA_GRect r(0, 0, 0, 0);
  float labelEnd = -1;  // where a label printed in pieces ends
  size_t words = 0, colon = 0;
  if (FindTextItemRect(items, kCodeColon, r) == -1 &&
      billtally::FindSplitLabel(items, CCA_String("码"), 3.0f, words, colon)) {
    // The label printed in pieces ("校验码" then ":"): the line of the two.
    const CCA_GRect& w = items[words].rect;
    const CCA_GRect& c = items[colon].rect;
    r = CCA_GRect(w.left, std::min(w.top, c.top), c.right, std::max(w.bottom, c.bottom));
    labelEnd = c.right;
  }
  read(CCA_GRect(r.left - 1, r.top - 2, 210, r.bottom + 2));
  {
    CCA_String text;
    if (labelEnd >= 0) {
      // The value is what stands right of the label's colon.
      items.erase(std::remove_if(items.begin(), items.end(),
                                 [&](const TextRectItem& item) { return item.rect.right <= labelEnd + 0.01f; }),
                  items.end());
      MergeTextRectValue(items, text);
      record->InvoiceCheckCode = text;
    } else {
      MergeTextRectValue(items, text);
      int at = text.Find(kCodeColon);
      if (at != -1) record->InvoiceCheckCode = text.Mid(at + kCodeColon.GetLength());
    }
  }
  if (canceled(1643)) return;

  // Buyer.
  G_BuyerInfoData& buyer = record->Buyer;
  read(CCA_GRect(1, 5, 129, 62));
  taxId(buyer.BuyerTaxID);
  sticky("地址、电话：", 115, buyer.BuyerAddrTel);
  // The label may come in two pieces ("地址、电" and "话：").
  if (buyer.BuyerAddrTel.IsEmpty()) sticky("话：", 115, buyer.BuyerAddrTel);
  if (canceled(1669)) return;
  sticky("开户行及账号：", 115, buyer.BuyerFinancialAccount);
  read(CCA_GRect(13.6f, 27.8f, 123.2f, 127.6f));
  sticky("称：", 115, buyer.BuyerName);
  if (canceled(1690)) return;

  // Total with tax: the line of the "（小写）" label, or its usual place.
  CCA_GRect totalRegion(130, 97, 240, 107);
  if (FindTextItemRect(pageItems, CCA_String("（小写）"), r) != -1)
    totalRegion = CCA_GRect(r.left, r.top - 1.5f, 240, r.bottom + 1.5f);
  if (canceled(1718)) return;
  read(totalRegion);
  {
    CCA_String text, number;
    MergeTextRectValue(items, text);
    // Amounts may group thousands with commas ("¥1,234.00"), read whole; a credit invoice's
    // "¥-526.00" keeps its sign (the text is cut at its first digit).
    if (TextFromFirstDigit(text.c_str(), number) == 0)
      record->TaxInclusiveTotalAmount = billtally::SignedAmount(text.c_str(), number.c_str());
  }
  if (canceled(1739)) return;

  // Note: right of the vertical label 备注, down to the signatory line. The payee's line is
  // read again for its value below: the pieces of this read are kept for it.
  const CCA_GRect payeeLine(2.6f, 120.6f, 46, 145.6f);
  TextItemList payeeItems;
  bool payeeRead = false;
  {
    read(CCA_GRect(110, totalRegion.bottom, 205.6f, 123.6f));
    CCA_GRect r2;
    // The label is a piece of its own ("备", or "备注" printed as one vertical piece); a note
    // that holds 备 itself (设备, 备案) is no label.
    int n = -1;
    for (const TextRectItem& item : items)
      if (item.text == "备" || item.text == "备注" || item.text == "备注：") {
        r2 = item.rect;
        n = std::max(1, item.text.GetLength() / 2);
      }
    float left = 125, bottom = 123.6f;
    if (n >= 0) {
      read(payeeLine);
      CCA_GRect r3 = payeeLine;
      FindTextItemRect(items, CCA_String("收款人"), r3);
      left = r2.left + (r2.right - r2.left) / static_cast<float>(n);
      bottom = r3.top;
      payeeItems.swap(items);
      payeeRead = true;
    }
    read(CCA_GRect(left, totalRegion.bottom, 205.6f, bottom));
    // The window starts inside the label (a third of the way into "备注"), and region reads take
    // every glyph whose centre lies in the window, so glyphs of the label itself come back with
    // the note: a vertical "备注" printed as one piece gives "注" or "备注" in front of the text.
    // Pieces that end at or before the label's right edge belong to the label, not the note.
    if (n >= 0)
      items.erase(std::remove_if(items.begin(), items.end(),
                                 [&](const TextRectItem& item) { return item.rect.right <= r2.right + 0.01f; }),
                  items.end());
    MergeTextRectValue(items, record->Note);
  }

  // Seller.
  G_SellerInfoData& seller = record->Seller;
  read(CCA_GRect(12.6f, 100.6f, 120.6f, 135.6f));
  if (canceled(1782)) return;
  taxId(seller.SellerTaxID);
  sticky("地址、电话：", 115, seller.SellerAddrTel);
  if (seller.SellerAddrTel.GetLength() == 0) sticky("话：", 115, seller.SellerAddrTel);
  sticky("开户行及账号：", 115, seller.SellerFinancialAccount);
  sticky("称：", 115, seller.SellerName);
  if (canceled(1814)) return;

  // Cipher area, below the check-code line when the search finds it.
  {
    CCA_GRect area(124.2f, 28.2f, 220.6f, 52.6f);
    CCA_GRect found;
    if (SearchInvoiceStrGRect(context, CCA_String("校验码："), found, CCA_GRect(124.2f, 10.2f, 220.6f, 52.6f)) == 1)
      area.top = found.bottom;
    read(area);
    MergeTextRectValue(items, record->TaxControlCode);
    // The characters of the area's vertical label 密码区.
    record->TaxControlCode.Replace(CCA_String("密"), CCA_String(""));
    record->TaxControlCode.Replace(CCA_String("码"), CCA_String(""));
    record->TaxControlCode.Replace(CCA_String("区"), CCA_String(""));
  }

  // Signatories.
  if (payeeRead)
    items.swap(payeeItems);
  else
    read(payeeLine);
  sticky("收款人：", 46, record->Payee);
  if (canceled(1850)) return;
  read(CCA_GRect(2.6f, 120.6f, 105, 145.6f));
  sticky("复核：", 105, record->Checker);
  if (canceled(1866)) return;
  read(CCA_GRect(2.6f, 120.6f, 140.6f, 145.6f));
  sticky("开票人：", 140, record->InvoiceClerk);

  // Toll invoices are marked in the first free special-mark field.
  if (context.pageType == 3) {
    if (record->InvoiceSIA1.IsEmpty())
      record->InvoiceSIA1 = "通行费";
    else if (record->InvoiceSIA2.IsEmpty())
      record->InvoiceSIA2 = "通行费";
    else
      record->InvoiceSIA1 = "通行费";
  }
}

void OFDInvoice::StepBasicInvoiceProgress(InvoicePageContext& context) {
  for (int checkPoint : {1611, 1643, 1669, 1690, 1718, 1739, 1782, 1814, 1850, 1866}) {
    if (StepInvoiceProgress(context)) {
      BT_LOG_INFO("OFDInvoice::GetBasicInvoiceData is canceled %d. LINE:", checkPoint);
      return;
    }
  }
}

void OFDInvoice::GetInvoiceTitle(IG_Document* document, G_InvoiceInfoData* record) {
  if (!document || !record) return;
  int pageCount = document->GetPageCount();
  for (int index = 0; index < pageCount; ++index) {
    IG_PageManager pm(document, index);
    IG_Page* page = pm.GetPage();
    if (!page || !page->IsValid()) continue;
    if (!page->IsParsed()) page->Parse();
    IG_TextPage* textPage = page->GetTextPage(billtally::MergeTextOptions());
    if (!textPage) continue;
    TQTextLoadOption block = billtally::TextLoadOption();
    textPage->LoadText(&block);
    textPage->SetTextMode(1);
    TextItemList own;
    const TextItemList* items = nullptr;
    bool embedded = false;
    if (ClassifyPageText(textPage, document, index, true, embedded, items, own) == 1) {
      GetInvoiceTitleFromPage(page, record, document);
      return;
    }
  }
}

void OFDInvoice::GetInvoiceTitleFromPage(IG_Page* page, G_InvoiceInfoData* record, IG_Document* document) {
  if (!page || !record) return;
  IG_TextPage* textPage = page->GetTextPage(nullptr);
  if (!textPage) return;
  if (!textPage->IsTextLoaded()) textPage->LoadText(nullptr);
  billtally::ReadingMemo* memo = billtally::ReadingScope::Current(document);
  const int pageIndex = memo ? page->GetPageIndex() : 0;
  billtally::PageTextMemo* remembered = memo ? &memo->Page(pageIndex, false) : nullptr;
  // The title joins the pieces to what the record holds already (a piece may go in front of
  // it), so only a title read into an empty one is taken again.
  const bool fresh = record->InvoiceTitle.IsEmpty();
  if (remembered && remembered->titleRead && fresh) {
    record->InvoiceTitle = remembered->title;
    return;
  }
  TextItemList own;
  const TextItemList& items = PageTextItems(textPage, document, pageIndex, false, own);
  CCA_GRect r;
  bool found = FindTextItemRect(items, CCA_String("发票代码"), r) != -1;
  // The title band: left of the invoice-code label.
  TextItemList band;
  GetRectTextItems(textPage, CCA_GRect(37, 3, found ? r.left : 150, 18), band);
  if (remembered && fresh) {
    MergeSameFontText(band, CCA_String("发票"), remembered->title);
    remembered->titleRead = true;
    record->InvoiceTitle = remembered->title;
  } else {
    MergeSameFontText(band, CCA_String("发票"), record->InvoiceTitle);
  }
}
