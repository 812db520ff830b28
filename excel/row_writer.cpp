// Writing of invoice rows and of the blank and totals rows under every worksheet.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "excel/excel_report.h"

namespace {

int TemplateRowHeight(xlsWorkSheet* sheet, int row) {
  if (xlsRow* r = xls_row(sheet, static_cast<WORD>(row))) return r->height;
  return sheet->defrowheight;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Number formats a data cell can end with; the index is part of the format cache key.
enum NumFormat { kNumNone = 0, kNumText, kNumFixed, kNumPercent };
const char* const kNumFormatText[] = {nullptr, "@", "0.00", "0.00%"};

// One planned cell write of a column.
struct CellWrite {
  int row;
  enum { kString, kNumber, kNothing } what;
  CCA_String text;
  double number = 0;
};

// Plans the single-cell write of one value as the column's value kind requires and returns the
// number format that write sets (kNumNone when it sets none).
NumFormat PlanValueCell(int row, int valueKind, const TQSharedPtr<TQJson>& value, std::vector<CellWrite>& writes) {
  if (valueKind == 1) {
    writes.push_back({row, CellWrite::kString, ReportValueText(value)});
    return kNumText;
  }
  if (valueKind != 2) return kNumNone;
  // A JSON number is read as its own value: its text reads back to the same double and never
  // ends in "%".
  if (value && value->IsNumber()) {
    writes.push_back({row, CellWrite::kNumber, CCA_String(), value->AsDouble(0)});
    return kNumFixed;
  }
  CCA_String text = ReportValueText(value);
  double number = 0;
  if (!ReadReportNumber(text, number)) {
    writes.push_back({row, CellWrite::kString, text});
    return kNumNone;
  }
  const bool percent = !text.IsEmpty() && text.str().back() == '%';
  writes.push_back({row, CellWrite::kNumber, CCA_String(), percent ? number / 100 : number});
  return percent ? kNumPercent : kNumFixed;
}

// The format of the data cells of one invoice in column col. Every cell of an invoice in a
// column shares one format, whose number format is the one the last written value set; the
// font, fill, border and alignment come from template cell (2, col).
//
// Formats with equal properties are made once per workbook and shared: the writer looks up the
// style index of a format that duplicates another one again for every cell it is used in,
// which made saving large lists several times slower. The cells come out the same.
lxw_format* DataFormat(ExcelReport& report, ReportTemplate& t, int col, NumFormat num) {
  lxw_format*& cached = t.dataFormats[{col, static_cast<int>(num)}];
  if (cached) return cached;
  TemplateCellStyle style = GetTemplateCellStyle(t, 2, col);
  const lxw_color_t fill = xls_getColor(style.fill & 127, 1);
  std::string key = std::to_string(num) + "|" + std::to_string(fill);
  if (style.font) {
    key += "|" + TemplateTextToUtf8(style.font->name).str() + "|" + std::to_string(style.font->height / 20) + "|" +
           std::to_string(style.font->charset) + "|" + std::to_string(xls_getColor(style.font->color, 0)) + "|" +
           std::to_string(style.font->bold > 400) + "|" + std::to_string(style.font->family);
  }
  lxw_format*& fmt = report.dataFormats[key];
  if (!fmt) {
    fmt = workbook_add_format(report.workbook);
    ApplyTemplateFont(fmt, style.font);
    format_set_align(fmt, LXW_ALIGN_VERTICAL_CENTER);
    format_set_align(fmt, LXW_ALIGN_LEFT);
    format_set_bg_color(fmt, fill);
    format_set_border(fmt, LXW_BORDER_THIN);
    format_set_text_wrap(fmt);
    if (kNumFormatText[num]) format_set_num_format(fmt, kNumFormatText[num]);
  }
  cached = fmt;
  return fmt;
}

}  // namespace

TQSharedPtr<TQJson> GetJsonByPath(const TQSharedPtr<TQJson>& value, const std::vector<CCA_String>& path, int index) {
  TQSharedPtr<TQJson> current = value;
  for (const CCA_String& name : path) {
    if (!current) return nullptr;
    current = current->GetArray(name.c_str());
    if (!current) return nullptr;
    if (index != -1 && current->GetType() == TQJson::kArray) {
      current = current->GetArrayItem(index);
      if (!current) return nullptr;
    }
  }
  return current;
}

CCA_String ReportValueText(const TQSharedPtr<TQJson>& value) {
  if (!value) return CCA_String();
  switch (value->GetType()) {
    case TQJson::kString: return value->AsString("");
    case TQJson::kNull: return CCA_String();  // a JSON null shows as nothing, like an absent value
    default: return TQJsonHelper::ToString(value, 2);
  }
}

bool ReadReportNumber(const CCA_String& text, double& number) {
  // Thousands separators ("1,234.00") are dropped before reading, so that such an amount reads
  // as 1234 and not as 1; a comma counts as a separator only between two digits.
  const std::string& in = text.str();
  std::string clean;
  clean.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == ',' && i > 0 && IsDigit(in[i - 1]) && i + 1 < in.size() && IsDigit(in[i + 1])) continue;
    clean += in[i];
  }
  const char* start = clean.c_str();
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(start, &end);
  if (end == start || errno == ERANGE) return false;
  // "inf" and "nan" would make a cell that spreadsheet programs reject; such texts stay text.
  if (!std::isfinite(v)) return false;
  number = v;
  return true;
}

int InvoiceRowCount(const ReportTemplate& t, const TQSharedPtr<TQJson>& invoice) {
  // A kind without catalogue reads no per-line array, so its invoices take no row.
  if (t.linesPath.empty() && t.lineArrays.empty()) return 0;
  int n = 0;
  if (auto lines = GetJsonByPath(invoice, t.linesPath, -1)) n = lines->GetArraySize();
  // Every per-line array the catalogue reads counts, not only "GoodsInfos": freight and
  // passenger entries beyond the goods lines would otherwise be lost.
  for (const auto& array : t.lineArrays) {
    auto lines = GetJsonByPath(invoice, array, -1);
    if (lines && lines->GetType() == TQJson::kArray && lines->GetArraySize() > n) n = lines->GetArraySize();
  }
  return n;
}

void WriteInvoiceRows(ExcelReport& report, const TQSharedPtr<TQJson>& invoice, int mainType) {
  auto found = report.reportTemplates.find(mainType);
  if (found == report.reportTemplates.end() || !invoice) return;
  ReportTemplate& t = *found->second;
  if (!t.xlsSheet || !t.sheet) return;
  const int n = InvoiceRowCount(t, invoice);
  if (n <= 0) return;

  const int r0 = t.nextRow;
  const int height = TemplateRowHeight(t.xlsSheet, 2) / 20;
  // Rows get the height only: an empty format is the workbook's default one, and a row given
  // none is written the same.
  for (int r = r0; r < r0 + n; ++r) worksheet_set_row(t.sheet, r, height, nullptr);

  std::vector<CellWrite> writes;
  for (const auto& [col, key] : t.columnHeaders) {
    writes.clear();
    auto specIt = t.columns.find(key);
    if (specIt == t.columns.end()) {
      // Not a catalogue key: a formatted empty cell in every row of the invoice.
      lxw_format* fmt = DataFormat(report, t, col, kNumNone);
      for (int r = r0; r < r0 + n; ++r) worksheet_write_string(t.sheet, r, col, "", fmt);
      continue;
    }
    const ColumnSpec& spec = specIt->second;
    NumFormat last = kNumNone;
    auto plan = [&](int row, const TQSharedPtr<TQJson>& value) {
      NumFormat set = PlanValueCell(row, spec.valueKind, value, writes);
      if (set != kNumNone) last = set;
    };
    if (!spec.perLine) {
      plan(r0, GetJsonByPath(invoice, spec.path, -1));
    } else {
      for (int i = 0; i < n; ++i) plan(r0 + i, GetJsonByPath(invoice, spec.path, i));
    }
    if (writes.empty()) continue;  // a value kind that writes nothing
    lxw_format* fmt = DataFormat(report, t, col, last);
    if (!spec.perLine && n > 1) {
      // One cell merged over the invoice's rows: the value itself for text, else an empty merge
      // that the value then fills.
      const CellWrite& w = writes.front();
      const bool text = spec.valueKind == 1;
      worksheet_merge_range(t.sheet, r0, col, r0 + n - 1, col, text ? w.text.c_str() : "", fmt);
      if (text) continue;
    }
    for (const CellWrite& w : writes) {
      if (w.what == CellWrite::kString)
        worksheet_write_string(t.sheet, w.row, col, w.text.c_str(), fmt);
      else if (w.what == CellWrite::kNumber)
        worksheet_write_number(t.sheet, w.row, col, w.number, fmt);
    }
  }
  t.nextRow += n;
}

CCA_String BuildTotalsFormula(ReportTemplate& t, int lastRow) {
  CCA_String formula("=CONCATENATE(\"");
  for (size_t i = 0; i < t.totalColumns.size(); ++i) {
    formula += i < t.totalLabels.size() ? t.totalLabels[i] : CCA_String();
    const int c = t.columns[t.totalColumns[i]].column;  // an absent entry is added empty: column 0
    formula += "：\",Text(Sum(";
    char range[LXW_MAX_CELL_RANGE_LENGTH];
    lxw_rowcol_to_range(range, 2, static_cast<lxw_col_t>(c), static_cast<lxw_row_t>(lastRow), static_cast<lxw_col_t>(c));
    formula += range;
    formula += "),\"";
    formula += i < t.totalFormats.size() ? t.totalFormats[i] : CCA_String();
    formula += "\")";
  }
  formula += ")";
  return formula;
}

bool WriteReportFooters(ExcelReport& report) {
  for (auto& [mainType, owned] : report.reportTemplates) {
    ReportTemplate& t = *owned;
    if (!t.xlsSheet || !t.sheet) continue;
    worksheet_set_row(t.sheet, t.nextRow, TemplateRowHeight(t.xlsSheet, 3) / 20, nullptr);
    t.nextRow += 1;
    const int totalsRow = t.nextRow;

    xlsRow* model = xls_row(t.xlsSheet, 4);
    const int first = model ? model->fcell : 0;
    const int end = model ? model->lcell : 0;
    TemplateCellStyle style = GetTemplateCellStyle(t, 4, first);
    lxw_format* fmt = workbook_add_format(report.workbook);
    format_set_align(fmt, LXW_ALIGN_LEFT);
    format_set_align(fmt, LXW_ALIGN_VERTICAL_CENTER);
    ApplyTemplateFont(fmt, style.font);
    format_set_bg_color(fmt, xls_getColor(style.fill & 127, 1));
    format_set_border(fmt, LXW_BORDER_THIN);
    worksheet_set_row(t.sheet, totalsRow, TemplateRowHeight(t.xlsSheet, 4) / 20, nullptr);

    if (end - 1 > first)
      worksheet_merge_range(t.sheet, totalsRow, first, totalsRow, end - 1, "", fmt);
    // A kind without catalogue has nothing to add up: its totals row stays an empty formatted
    // cell instead of a formula without arguments, which spreadsheet programs reject.
    if (t.totalColumns.empty()) {
      if (end - 1 <= first) worksheet_write_string(t.sheet, totalsRow, first, "", fmt);
      continue;
    }
    worksheet_write_formula(t.sheet, totalsRow, first, BuildTotalsFormula(t, totalsRow - 2).c_str(), fmt);
  }
  return true;
}
