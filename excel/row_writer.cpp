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

using PlannedCell = ReportTemplate::PlannedCell;

// The member slot at the end of path, as GetJsonByPath finds it, but pointing into the tree
// instead of copying a shared pointer at every step. An array element taken on the way is
// held in holder. Null when GetJsonByPath gives an empty result.
const TQSharedPtr<TQJson>* LookUpPath(const TQSharedPtr<TQJson>& value, const std::vector<CCA_String>& path, int index,
                                      TQSharedPtr<TQJson>& holder) {
  const TQSharedPtr<TQJson>* current = &value;
  for (const CCA_String& name : path) {
    if (!*current) return nullptr;
    const TQSharedPtr<TQJson>* member = nullptr;
    for (const auto& m : (*current)->Members()) {
      if (m.first == name.str()) {  // the first member of that name, as GetMember takes it
        member = &m.second;
        break;
      }
    }
    if (!member || !*member) return nullptr;
    current = member;
    if (index != -1 && (*current)->GetType() == TQJson::kArray) {
      TQSharedPtr<TQJson> item = (*current)->GetArrayItem(index);
      if (!item) return nullptr;
      holder = std::move(item);
      current = &holder;
    }
  }
  return current;
}

// Plans the single-cell write of one value as the column's value kind requires and returns the
// number format that write sets (kNumNone when it sets none).
NumFormat PlanValueCell(int row, int valueKind, const TQSharedPtr<TQJson>* found, std::vector<PlannedCell>& writes) {
  static const TQSharedPtr<TQJson> kAbsent;
  const TQSharedPtr<TQJson>& value = found ? *found : kAbsent;
  if (valueKind == 1) {
    writes.push_back({row, PlannedCell::kString, ReportValueText(value)});
    return kNumText;
  }
  if (valueKind != 2) return kNumNone;
  // A JSON number is read as its own value: its text reads back to the same double and never
  // ends in "%".
  if (value && value->IsNumber()) {
    writes.push_back({row, PlannedCell::kNumber, CCA_String(), value->AsDouble(0)});
    return kNumFixed;
  }
  CCA_String text = ReportValueText(value);
  double number = 0;
  if (!ReadReportNumber(text, number)) {
    writes.push_back({row, PlannedCell::kString, std::move(text)});
    return kNumNone;
  }
  const bool percent = !text.IsEmpty() && text.str().back() == '%';
  writes.push_back({row, PlannedCell::kNumber, CCA_String(), percent ? number / 100 : number});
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
    case TQJson::kString:
      return value->AsString("");
    case TQJson::kNull:
      return CCA_String();  // a JSON null shows as nothing, like an absent value
    default:
      return TQJsonHelper::ToString(value, 2);
  }
}

bool ReadReportNumber(const CCA_String& text, double& number) {
  // Thousands separators ("1,234.00") are dropped before reading, so that such an amount reads
  // as 1234 and not as 1; a comma counts as a separator only between two digits.
  // A text without a comma is read where it stands.
  const std::string& in = text.str();
  std::string clean;
  const char* start = in.c_str();
  if (in.find(',') != std::string::npos) {
    clean.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] == ',' && i > 0 && IsDigit(in[i - 1]) && i + 1 < in.size() && IsDigit(in[i + 1])) continue;
      clean += in[i];
    }
    start = clean.c_str();
  }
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

  if (t.columnPlan.empty()) {
    for (const auto& [col, key] : t.columnHeaders) {
      auto specIt = t.columns.find(key);
      t.columnPlan.push_back({col, specIt == t.columns.end() ? nullptr : &specIt->second});
    }
  }

  const int r0 = t.nextRow;
  const int height = TemplateRowHeight(t.xlsSheet, 2) / 20;
  // Rows get the height only: an empty format is the workbook's default one, and a row given
  // none is written the same.
  for (int r = r0; r < r0 + n; ++r) worksheet_set_row(t.sheet, r, height, nullptr);

  // First every column's values are read and its format chosen (the format depends on the last
  // value of the column). The cells are then written merges first and row by row: the writer
  // keeps the row it wrote last at hand, and going back and forth between rows for every cell
  // made it look the row up and allocate a row record for each cell. The cells come out the
  // same as column by column.
  struct ColumnWrites {
    int column;
    lxw_format* fmt;    // null: nothing is written in this column
    bool blank;         // not a catalogue key: a formatted empty cell in every row
    size_t first, end;  // its cells in t.plannedCells, in row order
  };
  std::vector<PlannedCell>& cells = t.plannedCells;
  cells.clear();
  std::vector<ColumnWrites> columns(t.columnPlan.size());
  TQSharedPtr<TQJson> holder;
  for (size_t k = 0; k < t.columnPlan.size(); ++k) {
    const int col = t.columnPlan[k].column;
    const ColumnSpec* spec = t.columnPlan[k].spec;
    ColumnWrites& cw = columns[k];
    cw = {col, nullptr, false, cells.size(), cells.size()};
    if (!spec) {
      cw.fmt = DataFormat(report, t, col, kNumNone);
      cw.blank = true;
      continue;
    }
    NumFormat last = kNumNone;
    auto plan = [&](int row, int index) {
      NumFormat set = PlanValueCell(row, spec->valueKind, LookUpPath(invoice, spec->path, index, holder), cells);
      if (set != kNumNone) last = set;
    };
    if (!spec->perLine) {
      plan(r0, -1);
    } else {
      for (int i = 0; i < n; ++i) plan(r0 + i, i);
    }
    cw.end = cells.size();
    if (cw.first == cw.end) continue;  // a value kind that writes nothing
    cw.fmt = DataFormat(report, t, col, last);
    if (!spec->perLine && n > 1) {
      // One cell merged over the invoice's rows: the value itself for text, else an empty merge
      // that the value then fills.
      const bool text = spec->valueKind == 1;
      worksheet_merge_range(t.sheet, r0, col, r0 + n - 1, col, text ? cells[cw.first].text.c_str() : "", cw.fmt);
      if (text) cw.first = cw.end;
    }
  }
  const size_t count = t.columnPlan.size();
  for (int r = r0; r < r0 + n; ++r) {
    for (size_t k = 0; k < count; ++k) {
      ColumnWrites& cw = columns[k];
      if (cw.blank) {
        worksheet_write_string(t.sheet, r, cw.column, "", cw.fmt);
        continue;
      }
      for (; cw.first < cw.end && cells[cw.first].row == r; ++cw.first) {
        const PlannedCell& w = cells[cw.first];
        if (w.what == PlannedCell::kString)
          worksheet_write_string(t.sheet, r, cw.column, w.text.c_str(), cw.fmt);
        else {
          worksheet_write_number(t.sheet, r, cw.column, w.number, cw.fmt);
          t.columnSums[cw.column] += w.number;
        }
      }
    }
  }
  t.nextRow += n;
}

bool TemplateHasHeader(const ReportTemplate& t, const CCA_String& key) {
  for (const auto& [col, header] : t.columnHeaders)
    if (header == key) return true;
  return false;
}

namespace {

// A sum as Excel's TEXT shows it with format: the number of decimals after the format's ".",
// rounded half away from zero as Excel rounds.
std::string TotalText(double sum, const CCA_String& format) {
  const std::string f = format.str();
  const std::size_t dot = f.find('.');
  int decimals = 0;
  if (dot != std::string::npos)
    while (dot + 1 + decimals < f.size() && f[dot + 1 + decimals] == '0') ++decimals;
  const double scale = std::pow(10.0, decimals);
  // The sum of two-decimal amounts lies a few ulps beside its decimal value: nudge it there first.
  double scaled = sum * scale;
  scaled = std::round(scaled + std::copysign(1e-11 * std::max(1.0, std::fabs(scaled)), scaled));
  double v = scaled / scale;
  if (v == 0) v = 0;  // no "-0.00"
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

CCA_String BuildTotalsFormula(ReportTemplate& t, int lastRow) {
  CCA_String formula("=CONCATENATE(\"");
  bool first = true;
  for (size_t i = 0; i < t.totalColumns.size(); ++i) {
    // A total whose column the template does not have is left out: a sum over another column
    // would show a wrong number under its label.
    if (!TemplateHasHeader(t, t.totalColumns[i])) continue;
    CCA_String label = i < t.totalLabels.size() ? t.totalLabels[i] : CCA_String();
    if (first && i > 0) {
      // The labels after the first open a new text argument (","    金额"); as the first part
      // that opening is already written.
      std::string l = label.str();
      if (l.rfind(",\"", 0) == 0) l = l.substr(2);
      label = CCA_String(l);
    }
    first = false;
    formula += label;
    const int c = t.columns[t.totalColumns[i]].column;
    formula += "：\",Text(Sum(";
    char range[LXW_MAX_CELL_RANGE_LENGTH];
    lxw_rowcol_to_range(range, 2, static_cast<lxw_col_t>(c), static_cast<lxw_row_t>(lastRow),
                        static_cast<lxw_col_t>(c));
    formula += range;
    formula += "),\"";
    formula += i < t.totalFormats.size() ? t.totalFormats[i] : CCA_String();
    formula += "\")";
  }
  if (first) return CCA_String();  // no total the template can show
  formula += ")";
  return formula;
}

CCA_String BuildTotalsText(const ReportTemplate& t) {
  std::string text;
  for (size_t i = 0; i < t.totalColumns.size(); ++i) {
    if (!TemplateHasHeader(t, t.totalColumns[i])) continue;
    std::string label = i < t.totalLabels.size() ? t.totalLabels[i].str() : std::string();
    // The label as the formula's text argument shows it: without the ',"' that opens it.
    if (label.rfind(",\"", 0) == 0) label = label.substr(2);
    auto spec = t.columns.find(t.totalColumns[i]);
    const int c = spec == t.columns.end() ? 0 : spec->second.column;
    auto sum = t.columnSums.find(c);
    text += label + "：" +
            TotalText(sum == t.columnSums.end() ? 0 : sum->second,
                      i < t.totalFormats.size() ? t.totalFormats[i] : CCA_String());
  }
  return CCA_String(text);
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

    if (end - 1 > first) worksheet_merge_range(t.sheet, totalsRow, first, totalsRow, end - 1, "", fmt);
    // A kind without catalogue has nothing to add up: its totals row stays an empty formatted
    // cell instead of a formula without arguments, which spreadsheet programs reject.
    const CCA_String formula = t.totalColumns.empty() ? CCA_String() : BuildTotalsFormula(t, totalsRow - 2);
    if (formula.str().empty()) {
      if (end - 1 <= first) worksheet_write_string(t.sheet, totalsRow, first, "", fmt);
      continue;
    }
    // The formula is stored with the text it computes, so that every reader shows the totals
    // without recalculating (the file says Excel wrote it, so Calc trusts the stored result).
    worksheet_write_formula_str(t.sheet, totalsRow, first, formula.c_str(), fmt, BuildTotalsText(t).c_str());
  }
  return true;
}
