// Pages whose labels cannot be read (embedded fonts): every field from a fixed window, cleaned
// by a per-field rule.
#include "invoice/ofd_invoice.h"
#include "textpage/amount.h"

namespace {

struct BytePair {
  char a, b;
};
constexpr BytePair kCurrencySign{static_cast<char>(0xC2), static_cast<char>(0xA4)};  // U+00A4
constexpr BytePair kPair1E10{0x1E, 0x10};
constexpr BytePair kPair4610{0x46, 0x10};

}  // namespace

void OFDInvoice::GetBasicEmbedFontsInvoiceData(IG_TextPage* textPage, const TextItemList& pageItems,
                                               G_InvoiceInfoData* record) {
  (void)pageItems;
  if (!record) return;
  auto windowText = [&](const CCA_GRect& window) {
    TextItemList items;
    GetRectTextItems(textPage, window, items);
    CCA_String text;
    MergeTextRectValue(items, text);
    return text;
  };
  auto digits = [&](const CCA_GRect& window, CCA_String& field) {
    CCA_String text = windowText(window), out;
    if (TextFromFirstDigit(text.c_str(), out) == 0) field = out;
  };
  auto whole = [&](const CCA_GRect& window, CCA_String& field) { field = windowText(window); };
  // The text after the last first pair, else after the last fallback pair, else the whole
  // text. Returns the pair tried last.
  auto separator = [&](const CCA_GRect& window, CCA_String& field, BytePair first, BytePair fallback) {
    CCA_String text = windowText(window), out;
    if (TextAfterLastBytePair(text.c_str(), out, first.a, first.b) == 0) {
      field = out;
      return first;
    }
    if (TextAfterLastBytePair(text.c_str(), out, fallback.a, fallback.b) == 0)
      field = out;
    else
      field = text;
    return fallback;
  };

  digits(CCA_GRect(0, 15.26f, 45, 34), record->MachineNo);
  digits(CCA_GRect(149, 5, 210, 13), record->InvoiceCode);
  digits(CCA_GRect(149, 10.63f, 210, 18.82f), record->InvoiceNo);
  digits(CCA_GRect(149, 16.13f, 210, 24.82f), record->IssueDate);
  digits(CCA_GRect(149, 21.8f, 210, 30.82f), record->InvoiceCheckCode);
  whole(CCA_GRect(124, 28.2f, 220.6f, 51.6f), record->TaxControlCode);
  whole(CCA_GRect(125, 103.6f, 205.6f, 123.6f), record->Note);
  BytePair last = separator(CCA_GRect(2, 122, 63, 133), record->Payee, kCurrencySign, kPair1E10);
  last = separator(CCA_GRect(60, 122, 105, 133), record->Checker, last, kPair4610);
  separator(CCA_GRect(105, 122, 150, 133), record->InvoiceClerk, last, kPair1E10);
  {
    CCA_String text = windowText(CCA_GRect(130, 97, 240, 107)), number;
    // Thousands separators are read as part of the amount ("1,234.00" is 1234.00), and a
    // minus sign before the first digit (credit invoices) keeps it negative.
    if (TextFromFirstDigit(text.c_str(), number) == 0)
      record->TaxInclusiveTotalAmount = billtally::SignedAmount(text.c_str(), number.c_str());
  }

  const float x = GetEmbedFontsValueLeft(textPage);
  G_SellerInfoData& seller = record->Seller;
  whole(CCA_GRect(x, 108.51f, 120, 114.7f), seller.SellerTaxID);
  whole(CCA_GRect(x, 102, 120, 111), seller.SellerName);
  whole(CCA_GRect(x, 113.39f, 120, 119), seller.SellerAddrTel);
  whole(CCA_GRect(x, 118, 120, 125), seller.SellerFinancialAccount);
  G_BuyerInfoData& buyer = record->Buyer;
  whole(CCA_GRect(x, 34.5f, 120, 42), buyer.BuyerTaxID);
  whole(CCA_GRect(x, 28.11f, 120, 37.08f), buyer.BuyerName);
  whole(CCA_GRect(x, 40, 120, 47), buyer.BuyerAddrTel);
  whole(CCA_GRect(x, 45.5f, 120, 52), buyer.BuyerFinancialAccount);
}

float OFDInvoice::GetEmbedFontsValueLeft(IG_TextPage* textPage) {
  // Moves right from just before the labels until the seller's tax-number line starts with a
  // digit: there the label has been cut off and the value begins.
  float x = 30.23f;
  for (;;) {
    TextItemList items;
    GetRectTextItems(textPage, CCA_GRect(x, 108.51f, 120, 114.7f), items);
    CCA_String text;
    MergeTextRectValue(items, text);
    if (text.IsEmpty()) return -1.0f;
    if (text.c_str()[0] >= '0' && text.c_str()[0] <= '9') return x;
    x = x + 0.2f;
    if (x > 46.0f) return -1.0f;
  }
}
