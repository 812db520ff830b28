// The goods table of an invoice page or goods-list page: column layout from the headers the
// search finds, then rows on the grid of the amount column.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "invoice/ofd_invoice.h"
#include "plugin/plugin_log.h"
#include "textpage/amount.h"

namespace {

// Reads the goods table of one page into lines on the invoice record. GetExtraInvoiceData locates
// the header labels, keeps fixed coordinates for those it cannot find, and passes eight named
// column windows to GetGoodsInfosFromColumns. That method collects the text of each window and
// uses the amount cells as the row grid, with the last one as the table total. Page types 3 and 4
// look for other labels in three columns, while types 2 and 4 take the table's lower edge from a
// subtotal. StepExtraInvoiceProgress runs the progress checks of the layout stage without its
// searches.
bool IsTollPage(int pageType) { return pageType == 3 || pageType == 4; }

// Removes the invoice-page lines (ExtraJson "Type" 1) whose item refers to the goods list.
void DropGoodsListReference(G_InvoiceInfoData* record) {
  // Runs from the end so that RemoveAt shifts only lines that have already been looked at.
  for (int i = record->GoodsInfos.GetSize() - 1; i >= 0; --i) {
    const G_GoodsInfosData& line = record->GoodsInfos[i];
    if (line.Item.Find(CCA_String("详见")) < 0 || line.Item.Find(CCA_String("清单")) < 0) continue;
    TQSharedPtr<TQJson> extra = TQJsonFactory::ParseJsonString(line.ExtraJson.c_str());
    // The default of 0 keeps a line whose ExtraJson has no "Type"; text that does not parse to an
    // object keeps its line too.
    if (extra && extra->IsObject() && extra->GetInt("Type", 0) == 1) record->GoodsInfos.RemoveAt(i);
  }
}

TextRectItem Column(const char* name, float left, float top, float right, float bottom) {
  return TextRectItem{CCA_String(name), CCA_GRect(left, top, right, bottom), 0.0f};
}

}  // namespace

void OFDInvoice::GetExtraInvoiceData(InvoicePageContext& context, TextItemList& columns, G_InvoiceInfoData* record) {
  if (!record) return;
  const int type = context.pageType;
  const bool toll = IsTollPage(type);
  const CCA_GRect table(20, 40, 240, 129);
  // A true result from StepInvoiceProgress means stop. Each caller returns at once, and since rows
  // are written only after the last check, a canceled run adds no goods lines.
  auto canceled = [&](int checkPoint) {
    if (!StepInvoiceProgress(context)) return false;
    BT_LOG_INFO("OFDInvoice::GetExtraInvoiceData is canceled %d. LINE:", checkPoint);
    return true;
  };
  // A header in its plain form, else in the doubled-glyph form.
  auto search = [&](const char* plain, const char* doubled, CCA_GRect& found, const CCA_GRect& region) {
    if (SearchInvoiceStrGRect(context, CCA_String(plain), found, region) == 1) return true;
    return doubled && SearchInvoiceStrGRect(context, CCA_String(doubled), found, region) == 1;
  };

  // A column header as the search finds it, else printed one character per object ("金" and
  // "额" apart, without a space between them for the search to skip).
  TextItemList tablePieces;
  // A flag, not a test for an empty list, so a table area without text is also read just once for
  // all headers.
  bool tableRead = false;
  auto header = [&](const char* plain, const char* doubled, CCA_GRect& found) {
    if (search(plain, doubled, found, table)) return true;
    if (!tableRead) {
      GetRectTextItems(context.textPage, table, tablePieces);
      tableRead = true;
    }
    std::vector<size_t> pieces;
    if (!billtally::FindLabelPieces(tablePieces, CCA_String(plain), 8.0f, pieces)) return false;
    // The union starts from the first piece because found may still hold the rectangle of an
    // earlier header, which would stretch the result.
    found = tablePieces[pieces[0]].rect;
    for (size_t i : pieces) {
      const CCA_GRect& r = tablePieces[i].rect;
      found = CCA_GRect(std::min(found.left, r.left), std::min(found.top, r.top), std::max(found.right, r.right),
                        std::max(found.bottom, r.bottom));
    }
    return true;
  };

  if (canceled(2466)) return;
  CCA_GRect found;

  float top = (type == 2 || type == 4) ? 62.0f : 56.6f;
  float rateL = 165.5f, rateR = 181.5f;
  if (header("税率", "税税率率", found)) {
    rateR = found.right + 6;
    rateL = found.left - 2;
    top = found.bottom - 1;
  }
  if (canceled(2504)) return;

  float bottom = 97;
  if (search("小写", nullptr, found, table)) bottom = found.top;

  float unitL = 77.5f, unitR = 97.5f;
  if (toll ? header("类型", "类类型型", found) : header("单位", "单单位位", found)) {
    unitL = found.left - 6;
    unitR = found.right + 6;
  }
  if (canceled(2555)) return;

  float amountL = 137.8f;
  if (header("金额", "金金额额", found)) amountL = found.left;
  if (canceled(2585)) return;

  float priceL = 114.5f, priceR = 137.79f;
  if (toll ? header("通行日期止", "通通行行日日期期止止", found) : header("单价", "单单价价", found)) {
    priceL = found.left;
    priceR = found.right;
  }
  if (canceled(2629)) return;

  float qtyR = 120;
  // The quantity column ends 2 past the middle of the gap before the price header: a quantity
  // header ending at 110 and a price header starting at 120 give 110 + 5 + 2 = 117. This needs
  // priceL, so the price header is searched first.
  if (toll ? header("通行日期起", "通通行行日日期期起起", found) : header("数量", "数数量量", found))
    qtyR = found.right + (priceL - found.right) * 0.5f + 2;
  if (canceled(2675)) return;

  if (type == 2 || type == 4) {
    // A goods-list page (a toll invoice's too) ends one line below its subtotal label.
    if (search("小计", "小小计计", found, CCA_GRect(0, 0, 100, 291)))
      bottom = found.bottom + (found.bottom - found.top);
    else
      bottom = 248.6f;
  }

  float nameL = 4.5f, nameR = 56.5f;
  if (type == 2) {
    nameL = search("序号", "序序号号", found, CCA_GRect(0, 47, 30, 68)) ? found.right : 12.6f;
    nameR = 65.5f;
  }
  // Halfway between the price header's right edge and the amount header's left edge; 130 and 140
  // give 135. Prices end and amounts begin at this line.
  float mid = amountL - (amountL - priceR) * 0.5f;
  // The names are keys that GetGoodsInfosFromColumns compares, so toll pages use the same ones
  // although their printed headers differ.
  columns.push_back(Column("项目名称", nameL, top, nameR, bottom));
  columns.push_back(Column("规格型号", 52.5f, top, unitL + 5, bottom));
  columns.push_back(Column("单位", unitL, top, unitR, bottom));
  columns.push_back(Column("数量", unitR, top, qtyR, bottom));
  columns.push_back(Column("单价", qtyR, top, mid, bottom));
  // When the rate header is found, rateL is 2 left of it, so rateL + 2 puts the amount column's
  // end exactly at that header's left edge.
  columns.push_back(Column("金额", mid, top, rateL + 2, bottom));
  columns.push_back(Column("税率", rateL, top, rateR, bottom));
  columns.push_back(Column("税额", 178.5f, top, 220.5f, bottom));
  if (canceled(2779)) return;

  GetGoodsInfosFromColumns(context.textPage, columns, record, type);
}

void OFDInvoice::StepExtraInvoiceProgress(InvoicePageContext& context) {
  for (int checkPoint : {2466, 2504, 2555, 2585, 2629, 2675, 2779}) {
    if (StepInvoiceProgress(context)) {
      BT_LOG_INFO("OFDInvoice::GetExtraInvoiceData is canceled %d. LINE:", checkPoint);
      return;
    }
  }
}

void OFDInvoice::GetGoodsInfosFromColumns(IG_TextPage* textPage, TextItemList& columns, G_InvoiceInfoData* record,
                                          int pageType) {
  if (!record) return;
  TextItemList names, models, units, quantities, prices, amounts, rates, taxes;
  float nameRight = 0, modelRight = 0;
  // The order of the columns matters: names set nameRight, which filters the models, and models
  // set modelRight, which filters the units. With units placed first, modelRight would still be 0
  // and would filter out nothing to the right of it.
  for (const TextRectItem& column : columns) {
    const CCA_String& name = column.text;
    if (name == "项目名称") {
      TextItemList pieces;
      GetRectTextItems(textPage, column.rect, pieces);
      for (TextRectItem& p : pieces) {
        if (!(p.rect.left < 50.0f)) continue;
        nameRight = std::max(nameRight, p.rect.right);
        names.push_back(std::move(p));
      }
    } else if (name == "规格型号") {
      TextItemList cells;
      GetColumnTextItems(textPage, column.rect, cells);
      for (TextRectItem& c : cells) {
        // The name and model windows overlap, so a long name can show up in both. Only a cell
        // starting beyond the right edge of the widest name counts as a model.
        if (!(c.rect.left > nameRight)) continue;
        modelRight = std::max(modelRight, c.rect.right);
        models.push_back(std::move(c));
      }
    } else if (name == "单位") {
      TextItemList cells;
      GetColumnTextItems(textPage, column.rect, cells);
      for (TextRectItem& c : cells)
        if (c.rect.left > modelRight) units.push_back(std::move(c));
    } else if (name == "数量") {
      GetColumnTextItems(textPage, column.rect, quantities);
    } else if (name == "单价") {
      GetColumnTextItems(textPage, column.rect, prices);
    } else if (name == "金额") {
      GetColumnTextItems(textPage, column.rect, amounts);
    } else if (name == "税率") {
      GetColumnTextItems(textPage, column.rect, rates);
    } else if (name == "税额") {
      GetColumnTextItems(textPage, column.rect, taxes);
    }
  }

  const int lineType = (pageType == 1 || pageType == 3) ? 1 : 2;
  CCA_String extraJson;
  {
    TQSharedPtr<TQJson> extra = TQJsonFactory::ParseJsonString("{}");
    extra->SetInt("Type", lineType);
    extraJson = TQJsonFactory::BuildJsonString(extra);
  }

  // Every amount cell but the last is a row; the last one is the table's total.
  const size_t n = amounts.size();
  // Written as i + 1 < n because n is unsigned: n - 1 would wrap around for an empty column. A
  // single amount cell gives no row, only a total.
  for (size_t i = 0; i + 1 < n; ++i) {
    const float rowTop = amounts[i].rect.top, rowBottom = amounts[i].rect.bottom;
    const float nextTop = amounts[i + 1].rect.top;
    // Catches wrapped text below the amount. With an amount from 70 to 73 and the next at 80, a
    // name piece ending at 78 still belongs to this row, though it may not overlap the amount
    // itself.
    auto inRowSpan = [&](const TextRectItem& c) { return rowTop <= c.rect.bottom && c.rect.bottom <= nextTop; };
    auto overlapsRow = [&](const TextRectItem& c) { return c.rect.bottom > rowTop && c.rect.top < rowBottom; };
    auto lastOverlapping = [&](const TextItemList& cells) -> const TextRectItem* {
      const TextRectItem* last = nullptr;
      for (const TextRectItem& c : cells)
        if (overlapsRow(c)) last = &c;
      return last;
    };

    G_GoodsInfosData line;
    // Amounts may group thousands with commas; ReadAmount reads "1,234.00" as 1234.00.
    line.Amount = billtally::ReadAmount(amounts[i].text.c_str());
    for (const TextRectItem& p : names)
      if (inRowSpan(p)) line.Item += p.text;
    for (const TextRectItem& c : models)
      if (inRowSpan(c)) line.Specification += c.text;
    for (const TextRectItem& c : units)
      if (overlapsRow(c)) line.MeasurementDimension += c.text;
    // Unlike names, models and units, which are joined, these fields take one cell: the last that
    // overlaps wins, and without one the field keeps its initial value.
    if (const TextRectItem* c = lastOverlapping(quantities)) line.Quantity = c->text;
    if (const TextRectItem* c = lastOverlapping(prices)) line.Price = c->text;
    if (const TextRectItem* c = lastOverlapping(rates)) line.TaxScheme = c->text;
    if (const TextRectItem* c = lastOverlapping(taxes)) line.TaxAmount = billtally::ReadAmount(c->text.c_str());
    line.ExtraJson = extraJson;
    line.ExtraJsonType = "string";
    record->GoodsInfos.Add(std::move(line));
  }
  // Lines of a goods list follow: the invoice page's line that only refers to the list ("（详见
  // 销货清单）", carrying the whole amount) is not a goods line, and would count that amount
  // twice in every sum over the lines.
  if (lineType == 2 && n > 1) DropGoodsListReference(record);

  if ((pageType == 1 || pageType == 3) && n > 0) {
    record->TaxExclusiveTotalAmount = billtally::AmountFromFirstDigit(amounts[n - 1].text.c_str());
    if (taxes.size() > n - 1) record->TaxTotalAmount = billtally::AmountFromFirstDigit(taxes[n - 1].text.c_str());
  }
}
