// Page classification by where the printed labels sit, with a digit-count fallback for pages
// whose labels cannot be read (embedded fonts).
#include <functional>
#include <memory>
#include <string_view>

#include "invoice/ofd_invoice.h"
#include "plugin/plugin_log.h"
#include "textpage/page_memo.h"
#include "textpage/wide_page.h"

namespace {

// A label window compared in double precision: lo < x < hi, lo < y < hi (the left bound may
// be inclusive).
struct Window {
  double xLo, xHi, yLo, yHi;
  bool xLoInclusive = false;
  bool Holds(const CCA_GRect& r) const {
    double x = r.left, y = r.top;
    bool xOk = (xLoInclusive ? x >= xLo : x > xLo) && x < xHi;
    return xOk && y > yLo && y < yHi;
  }
};

// The toll-column window, compared in single precision.
bool InTollWindow(const CCA_GRect& r) { return r.left > 24.0f && r.left < 200.0f && r.top > 40.0f && r.top < 91.0f; }

bool Contains(const CCA_String& text, std::string_view keyword) {
  return text.str().find(keyword) != std::string::npos;
}

struct LabelFlags {
  bool buyerName = false;      // A
  bool sellerName = false;     // B
  bool listCode = false;       // C
  bool listNumber = false;     // D
  bool invoiceCode = false;    // E
  bool machineNumber = false;  // F
  bool invoiceNumber = false;  // G
  bool plate = false;          // H
  bool vehicleType = false;    // I
  bool tollFrom = false;       // J
  bool tollTo = false;         // K

  bool Toll() const { return plate && vehicleType && tollFrom && tollTo; }

  void FirstLook(const TextRectItem& item) {
    static const Window kA{5.09, 34.09, 30.42, 48.42};
    static const Window kB{5.09, 34.09, 38.42, 58.42};
    static const Window kC{5.09, 76.09, 40.42, 66.42};
    static const Window kD{70.09, 118.09, 40.42, 66.42};
    static const Window kE{146.27, 168.27, 0.0, 38.72};
    static const Window kF{0.0, 16.12, 20.26, 36.26, true};
    static const Window kG{146.27, 168.27, 3.22, 36.22};
    const CCA_String& t = item.text;
    const CCA_GRect& r = item.rect;
    // Windows first: they are cheaper than the text tests and rule out most pieces.
    if (kA.Holds(r) && (Contains(t, "购买方名称") || Contains(t, "购购买买方方名名称称"))) buyerName = true;
    if (kB.Holds(r) && (Contains(t, "销售方名称") || Contains(t, "销销售售方方名名称称"))) sellerName = true;
    if (kC.Holds(r) && (Contains(t, "发票代码") || Contains(t, "发发票票代代码码"))) listCode = true;
    if (kD.Holds(r) && (Contains(t, "号码") || Contains(t, "号号码码"))) listNumber = true;
    if (kE.Holds(r) && Contains(t, "发票代码")) invoiceCode = true;
    if (kF.Holds(r) && Contains(t, "机器编号")) machineNumber = true;
    if (kG.Holds(r) && Contains(t, "发票号码")) invoiceNumber = true;
    if (InTollWindow(r)) {
      if (Contains(t, "车牌号")) plate = true;
      if (Contains(t, "类型")) vehicleType = true;
      if (Contains(t, "通行日期起")) tollFrom = true;
      if (Contains(t, "通行日期止")) tollTo = true;
    }
  }

  // The header labels once more, with the windows of headers drawn outside the text blocks.
  void SecondLook(const TextRectItem& item) {
    static const Window kE{130.27, 160.27, 3.72, 38.72};
    static const Window kF{5.12, 25.12, 15.26, 48.26};
    static const Window kG{130.27, 168.27, 10.22, 36.22};
    const CCA_String& t = item.text;
    if (kE.Holds(item.rect) && Contains(t, "发票代码")) invoiceCode = true;
    if (kF.Holds(item.rect) && Contains(t, "机器编号")) machineNumber = true;
    if (kG.Holds(item.rect) && Contains(t, "发票号码")) invoiceNumber = true;
  }
};

// Appends the pieces of a region to a list, as GetRectTextItems does.
using RegionRead = std::function<void(const CCA_GRect&, TextItemList&)>;

int CountDigits(const CCA_String& text) {
  int n = 0;
  for (char c : text.str())
    if (c >= '0' && c <= '9') ++n;
  return n;
}

// The digit fallback; read gives the pieces of a region.
int ClassByDigits(OFDInvoice& self, const RegionRead& read) {
  auto regionText = [&](const CCA_GRect& region) {
    TextItemList items;
    read(region, items);
    CCA_String text;
    self.MergeTextRectValue(items, text);
    return text;
  };
  CCA_String d1 = regionText(CCA_GRect(5.0f, 48.0f, 95.0f, 63.0f));
  int d1Digits = d1.IsEmpty() ? -1 : CountDigits(d1);
  CCA_String d2 = regionText(CCA_GRect(95.0f, 48.0f, 137.0f, 63.0f));
  // A 12-digit code and an 8-digit number in the header rows of a goods list.
  if (!d2.IsEmpty() && CountDigits(d2) == 8 && d1Digits == 12) return 2;
  CCA_String d3 = regionText(CCA_GRect(0.0f, 15.26f, 45.0f, 32.0f));  // machine number
  if (d3.IsEmpty() || CountDigits(d3) < 12) return 0;
  CCA_String d4 = regionText(CCA_GRect(149.0f, 3.72f, 194.0f, 15.72f));  // invoice code
  if (d4.IsEmpty() || CountDigits(d4) < 12) return 0;
  CCA_String d5 = regionText(CCA_GRect(120.0f, 27.0f, 200.0f, 54.0f));  // cipher area
  return d5.GetLength() >= 12 ? 1 : 0;
}

bool PrintsTotalLabel(const TextItemList& items) {
  for (const TextRectItem& item : items)
    if (Contains(item.text, "价税合计")) return true;
  return false;
}

// The classifier proper: reads pageItems only; the header items a page of the second look
// adds to its page items are handed out in added.
int ClassifyItems(OFDInvoice& self, const RegionRead& read, const TextItemList& pageItems, TextItemList& added,
                  bool& embedded) {
  billtally::LogLine(ITQLogger::kInfo, "OFDInvoice::CheckInvoice Enter.%d", 862);
  LabelFlags flags;
  for (const TextRectItem& item : pageItems) flags.FirstLook(item);

  auto blockHasCheckCode = [&](const CCA_GRect& region) {
    TextItemList items;
    read(region, items);
    CCA_String text;
    self.MergeTextRectValue(items, text);
    return Contains(text, "校验码");
  };

  bool found1 = blockHasCheckCode(CCA_GRect(146.09f, 10.42f, 180.0f, 54.0f));
  if (flags.invoiceCode && flags.invoiceNumber && found1 && flags.machineNumber) return flags.Toll() ? 3 : 1;

  TextItemList header;
  read(CCA_GRect(1.0f, 3.0f, 220.0f, 40.1f), header);
  for (const TextRectItem& item : header) flags.SecondLook(item);
  bool found3 = blockHasCheckCode(CCA_GRect(130.09f, 20.42f, 180.0f, 64.0f));
  if (flags.invoiceCode && flags.invoiceNumber && (found3 || found1) && flags.machineNumber) {
    added = std::move(header);
    return flags.Toll() ? 3 : 1;
  }

  if (flags.buyerName && flags.sellerName && flags.listCode && flags.listNumber) return flags.Toll() ? 4 : 2;

  // A standard form issued without a tax-control device prints no machine number; its header
  // labels and check code in their windows and the total line's label still make it one.
  if (flags.invoiceCode && flags.invoiceNumber && (found3 || found1) && PrintsTotalLabel(pageItems)) {
    added = std::move(header);
    return flags.Toll() ? 3 : 1;
  }

  int result = ClassByDigits(self, read);
  if (result == 1 || result == 2) embedded = true;
  billtally::LogLine(ITQLogger::kInfo, "OFDInvoice::CheckInvoice return %d linenum.%d", result, 1108);
  return result;
}

}  // namespace

int OFDInvoice::CheckInvoice(IG_TextPage* textPage, TextItemList& pageItems, IG_Document*, bool& embedded) {
  TextItemList added;
  int result = ClassifyItems(
      *this, [&](const CCA_GRect& region, TextItemList& items) { GetRectTextItems(textPage, region, items); },
      pageItems, added, embedded);
  pageItems.insert(pageItems.end(), added.begin(), added.end());
  return result;
}

int OFDInvoice::CheckInvoiceByDigits(IG_TextPage* textPage) {
  return ClassByDigits(
      *this, [&](const CCA_GRect& region, TextItemList& items) { GetRectTextItems(textPage, region, items); });
}

const TextItemList& OFDInvoice::PageTextItems(IG_TextPage* textPage, IG_Document* document, int pageIndex, bool merged,
                                              TextItemList& own) {
  billtally::ReadingMemo* memo = billtally::ReadingScope::Current(document);
  if (!memo) {
    GetPageTextItems(textPage, own);
    return own;
  }
  billtally::PageTextMemo& page = memo->Page(pageIndex, merged);
  if (!page.itemsRead) {
    GetPageTextItems(textPage, page.items);
    page.itemsRead = true;
  }
  return page.items;
}

namespace {

// Classifies pageItems into result once, recording what the classifier logs; later requests
// write the log again. read gives the pieces of a region.
void ClassifyOnce(OFDInvoice& self, const RegionRead& read, const TextItemList& pageItems, bool& embedded,
                  billtally::PageClass& result) {
  if (!result.done) {
    TextItemList added;
    bool flag = embedded;
    {
      billtally::TapeRecorder recorder(result.log);
      result.type = ClassifyItems(self, read, pageItems, added, flag);
    }
    result.embedded = flag;
    result.added = !added.empty();
    if (result.added) {
      result.items.reserve(pageItems.size() + added.size());
      result.items = pageItems;
      result.items.insert(result.items.end(), added.begin(), added.end());
    }
    result.done = true;
  } else {
    billtally::ReplayLog(result.log);
  }
  embedded = result.embedded;
}

// The page seen at the form's width, when the page is wider than the form; null otherwise.
// Only a page whose text reaches past the widest page read as printed can be one: the page
// itself is not opened for any other.
billtally::ScaledTextPage* FormFrame(billtally::PageTextMemo& memo, IG_TextPage* textPage, IG_Document* document,
                                     int pageIndex, const TextItemList& pageItems) {
  if (!memo.widthRead) {
    memo.widthRead = true;
    bool pastForm = false;
    for (const TextRectItem& item : pageItems) pastForm = pastForm || item.rect.right > billtally::kWidestPrintedPage;
    if (!pastForm) return nullptr;
    IG_PageManager pm(document, pageIndex);
    if (pm.GetPage()) {
      float scale = billtally::FormScaleForPage(pm->GetPageWidth(), pm->GetPageHeight());
      if (scale != 1.0f) memo.frame = std::make_unique<billtally::ScaledTextPage>(textPage, scale);
    }
  }
  if (memo.frame) memo.frame->Rebind(textPage);
  return memo.frame.get();
}

}  // namespace

int OFDInvoice::ClassifyPageText(IG_TextPage*& textPage, IG_Document* document, int pageIndex, bool merged,
                                 bool& embedded, const TextItemList*& items, TextItemList& own) {
  billtally::ReadingMemo* memo = billtally::ReadingScope::Current(document);
  if (!memo) {
    GetPageTextItems(textPage, own);
    items = &own;
    return CheckInvoice(textPage, own, document, embedded);
  }
  const TextItemList& pageItems = PageTextItems(textPage, document, pageIndex, merged, own);
  const bool preset = embedded;
  billtally::PageClass& result = memo->Page(pageIndex, merged).classes[preset ? 1 : 0];
  IG_TextPage* page = textPage;
  ClassifyOnce(
      *this,
      [&](const CCA_GRect& region, TextItemList& list) { ReadRegionItems(page, document, pageIndex, region, list); },
      pageItems, embedded, result);
  items = result.added ? &result.items : &pageItems;
  if (result.type != 0) return result.type;

  // Not an invoice as printed: a form stretched across a wider page is classified once more
  // at the form's width, and read through that view when it is an invoice there.
  billtally::PageTextMemo& pageMemo = memo->Page(pageIndex, merged);
  billtally::ScaledTextPage* frame = FormFrame(pageMemo, textPage, document, pageIndex, pageItems);
  if (!frame) return 0;
  if (!pageMemo.frameItemsRead) {
    GetPageTextItems(frame, pageMemo.frameItems);
    pageMemo.frameItemsRead = true;
  }
  bool frameEmbedded = preset;
  billtally::PageClass& framed = pageMemo.frameClasses[preset ? 1 : 0];
  // Regions of the view are read directly: the region memory holds the page's own coordinates.
  ClassifyOnce(
      *this, [&](const CCA_GRect& region, TextItemList& list) { GetRectTextItems(frame, region, list); },
      pageMemo.frameItems, frameEmbedded, framed);
  if (framed.type == 0) return 0;
  embedded = frameEmbedded;
  items = framed.added ? &framed.items : &pageMemo.frameItems;
  textPage = frame;
  return framed.type;
}

void OFDInvoice::ReadRegionItems(IG_TextPage* textPage, IG_Document* document, int pageIndex, const CCA_GRect& region,
                                 TextItemList& items) {
  billtally::ReadingMemo* memo = billtally::ReadingScope::Current(document);
  if (!memo || !items.empty()) {
    GetRectTextItems(textPage, region, items);
    return;
  }
  bool found = false;
  TextItemList& remembered = memo->Region(pageIndex, region, found);
  if (!found) GetRectTextItems(textPage, region, remembered);
  items = remembered;
}
