// Reading of the .xls template workbooks: the JSON template list, the template worksheet of a
// kind, its output worksheet and header rows, and the cell styles the row writer copies.
#include "excel/excel_report.h"

namespace {

constexpr int kHeaderFill = 0xF2F2F2;

ReportTemplate* FindTemplate(ExcelReport& report, int mainType) {
  auto it = report.reportTemplates.find(mainType);
  return it == report.reportTemplates.end() ? nullptr : it->second.get();
}

// Height of a template row in twips; a row the template lacks has the sheet's default height.
int TemplateRowHeight(xlsWorkSheet* sheet, int row) {
  if (xlsRow* r = xls_row(sheet, static_cast<WORD>(row))) return r->height;
  return sheet->defrowheight;
}

// A run of header cells that becomes one output cell, merged when it spans several columns.
struct HeaderGroup {
  bool open = false;
  int start = 0;
  int end = 0;
  CCA_String text;
  lxw_format* format = nullptr;
};

void WriteHeaderGroup(lxw_worksheet* sheet, int row, const HeaderGroup& g) {
  if (!g.open) return;
  if (g.end > g.start)
    worksheet_merge_range(sheet, row, g.start, row, g.end, g.text.c_str(), g.format);
  else
    worksheet_write_string(sheet, row, g.start, g.text.c_str(), g.format);
}

}  // namespace

ReportTemplate::~ReportTemplate() {
  if (xlsSheet) xls_close_WS(xlsSheet);
  if (xlsWorkbook) xls_close_WB(xlsWorkbook);
}

CCA_String TemplateTextToUtf8(const char* text) {
  if (!text || !*text) return CCA_String();
  return CCA_StringConverter::unicode_to_utf8(
      CCA_StringConverter::mbs_to_unicode(CCA_StringConverter::kEncodingGB, text));
}

bool LoadJsonTemplates(ExcelReport& report, const char* text) {
  if (!text) return false;
  TQSharedPtr<TQJson> root = TQJsonFactory::ParseJsonString(text, -1, nullptr);
  if (!root) return false;
  TQSharedPtr<TQJson> list = root->GetArray("Templates");
  if (!list || list->GetType() != TQJson::kArray || list->GetArraySize() == 0) return false;
  for (int i = 0; i < list->GetArraySize(); ++i) {
    TQSharedPtr<TQJson> entry = list->GetArrayItem(i);
    CCA_String filePath = entry ? entry->GetString("FilePath", "") : CCA_String();
    CCA_String kindName = entry ? entry->GetString("InvoiceMainType", "") : CCA_String();
    LoadXlsTemplate(report, filePath.c_str(), MainTypeFromName(kindName));
  }
  return true;
}

bool LoadXlsTemplate(ExcelReport& report, const char* path, int mainType) {
  auto fresh = std::make_unique<ReportTemplate>();
  fresh->mainType = mainType;
  BuildColumnCatalogue(*fresh);
  // A later template of the same kind replaces the earlier record; the earlier output
  // worksheet stays in the workbook with its header and receives nothing more.
  ReportTemplate& t = *(report.reportTemplates[mainType] = std::move(fresh));

  CCA_String localPath = CCA_StringConverter::Utf82Local(path ? path : "", -1);
  xls_error_t error = LIBXLS_OK;
  t.xlsWorkbook = localPath.IsEmpty() ? nullptr : xls_open_file(localPath.c_str(), "gb2312", &error);
  if (t.xlsWorkbook) {
    xls_parseWorkBook(t.xlsWorkbook);
    int index = -1;
    for (DWORD i = 0; i < t.xlsWorkbook->sheets.count; ++i) {
      if (t.xlsWorkbook->sheets.sheet[i].type == XLS_SHEET_WORKSHEET) {
        index = static_cast<int>(i);
        break;
      }
    }
    if (index >= 0) {
      t.xlsSheet = xls_getWorkSheet(t.xlsWorkbook, index);
      if (t.xlsSheet) {
        const char* name = t.xlsWorkbook->sheets.sheet[index].name;
        if (name && *name) t.sheetName = TemplateTextToUtf8(name);
        xls_parseWorkSheet(t.xlsSheet);
      }
    }
  }
  AddTemplateSheet(report, mainType);
  WriteTemplateHeader(report, mainType);
  return t.xlsSheet != nullptr;
}

bool AddTemplateSheet(ExcelReport& report, int mainType) {
  ReportTemplate* t = FindTemplate(report, mainType);
  if (!t || t->sheetName.IsEmpty() || !report.workbook) return false;
  t->sheet = workbook_add_worksheet(report.workbook, t->sheetName.c_str());
  if (!t->sheet) {
    // The name is taken or breaks the naming rules: try once more with the kind's name.
    t->sheetName += "(";
    t->sheetName += ReportTypeName(mainType);
    t->sheetName += ")";
    t->sheet = workbook_add_worksheet(report.workbook, t->sheetName.c_str());
  }
  return true;
}

TemplateCellStyle GetTemplateCellStyle(const ReportTemplate& t, int row, int col) {
  TemplateCellStyle style;
  if (!t.xlsSheet || !t.xlsWorkbook || row < 0 || col < 0) return style;
  xlsCell* cell = xls_cell(t.xlsSheet, static_cast<WORD>(row), static_cast<WORD>(col));
  if (!cell || cell->xf >= t.xlsWorkbook->xfs.count) return style;
  const xlsXF& xf = t.xlsWorkbook->xfs.xf[cell->xf];
  style.font = xls_font(t.xlsWorkbook, xf.font);
  style.fill = xf.groundcolor & 127;
  return style;
}

void ApplyTemplateFont(lxw_format* format, const xlsFont* font) {
  if (!format || !font) return;
  format_set_font_name(format, TemplateTextToUtf8(font->name).c_str());
  format_set_font_size(format, font->height / 20);
  format_set_font_charset(format, font->charset);
  format_set_font_color(format, xls_getColor(font->color, 0));
  if (font->bold > 400) format_set_bold(format);
  format_set_font_family(format, font->family);
}

bool WriteTemplateHeader(ExcelReport& report, int mainType) {
  ReportTemplate* t = FindTemplate(report, mainType);
  if (!t || !t->xlsSheet || !t->sheet) return false;
  xlsWorkSheet* xs = t->xlsSheet;

  for (DWORD i = 0; i < xs->colinfo.count; ++i) {
    const st_colinfo_data& info = xs->colinfo.col[i];
    worksheet_set_column(t->sheet, info.first, info.last, info.width / 296, nullptr);
  }

  for (int r = 0; r <= 1; ++r) {
    worksheet_set_row(t->sheet, r, TemplateRowHeight(xs, r) / 20, workbook_add_format(report.workbook));
    CCA_String carried;
    HeaderGroup group;
    xlsRow* row = xls_row(xs, static_cast<WORD>(r));
    const int first = row ? row->fcell : 0;
    const int last = row ? static_cast<int>(row->lcell) - 1 : -1;
    for (int col = first; col <= last; ++col) {
      xlsCell* cell = xls_cell(xs, static_cast<WORD>(r), static_cast<WORD>(col));
      CCA_String text = cell ? TemplateTextToUtf8(cell->str) : CCA_String();
      if (r == 0) {
        if (!text.IsEmpty()) carried = text;
        t->columnHeaders[col] = carried;
      } else if (!text.IsEmpty()) {
        CCA_String& key = t->columnHeaders[col];
        key += "-";
        key += text;
        auto spec = t->columns.find(key);
        if (spec != t->columns.end()) spec->second.column = col;
      }
      if (!text.IsEmpty()) {
        WriteHeaderGroup(t->sheet, r, group);
        group.open = true;
        group.start = group.end = col;
        group.text = text;
        group.format = workbook_add_format(report.workbook);
        format_set_align(group.format, LXW_ALIGN_CENTER);
        format_set_align(group.format, LXW_ALIGN_VERTICAL_CENTER);
        ApplyTemplateFont(group.format, GetTemplateCellStyle(*t, r, col).font);
        format_set_bg_color(group.format, kHeaderFill);
        format_set_border(group.format, LXW_BORDER_THIN);
      } else {
        group.end = col;
      }
    }
    group.end = last;
    WriteHeaderGroup(t->sheet, r, group);
  }

  t->nextRow = 2;
  worksheet_freeze_panes(t->sheet, 2, 0);
  // Printed on A4 landscape, all columns fitted to one page wide (as many pages down as the
  // rows need), the two header rows repeated on every page.
  worksheet_set_paper(t->sheet, 9);
  worksheet_set_landscape(t->sheet);
  worksheet_fit_to_pages(t->sheet, 1, 0);
  worksheet_repeat_rows(t->sheet, 0, 1);
  return true;
}
