// The Excel invoice list: report records, the column catalogue, the .xls template reader and
// the row writer. The four report operations of OFDInvoice (excel/excel_operations.cpp) are
// built from these free functions.
//
// A report owns one output workbook (libxlsxwriter) and, per invoice kind that has a template,
// one ReportTemplate holding the open .xls template (billtally_xls), the output worksheet, the
// header columns read from the template and the kind's column catalogue.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <xlsxwriter.h>

#include "host/ca_string.h"
#include "host/tq_json.h"
#include "xls/xls.h"

// One entry of a kind's column catalogue, keyed by header key ("商品信息-单价").
struct ColumnSpec {
  int valueKind = 0;             // 1 text, 2 number; 0 for a spec that was never filled
  bool perLine = false;          // read once per goods line instead of once per invoice
  std::vector<CCA_String> path;  // JSON member names from the invoice object to the value
  int column = 0;                // zero-based worksheet column named by the template header
};

// Everything the report keeps for one invoice kind.
struct ReportTemplate {
  ReportTemplate() = default;
  ReportTemplate(const ReportTemplate&) = delete;
  ReportTemplate& operator=(const ReportTemplate&) = delete;
  ~ReportTemplate();  // closes the template worksheet and workbook

  int mainType = 0;
  xlsWorkBook* xlsWorkbook = nullptr;        // the template workbook, open for the report's life
  xlsWorkSheet* xlsSheet = nullptr;          // its first plain worksheet, parsed
  lxw_worksheet* sheet = nullptr;            // the output worksheet of this kind
  CCA_String sheetName;                      // UTF-8 name of the template worksheet
  std::map<int, CCA_String> columnHeaders;   // column -> header key read from the template
  std::map<CCA_String, ColumnSpec> columns;  // the kind's catalogue by header key
  std::vector<CCA_String> linesPath;         // array whose length gives the invoice's rows
  // Every per-line array the catalogue reads ("GoodsInfos", "FreightServices",
  // "PassengerTransportations"); an invoice takes as many rows as the longest of them.
  std::vector<std::vector<CCA_String>> lineArrays;
  int nextRow = 0;                       // next free zero-based output row
  std::vector<CCA_String> totalColumns;  // header keys summed in the totals row
  std::vector<CCA_String> totalLabels;   // text written before each sum
  std::vector<CCA_String> totalFormats;  // Excel number format of each sum
  // Sum of the numbers written in each column's data rows, for the totals row's stored result.
  std::map<int, double> columnSums;
  // Formats of the data cells, by (column, number format), made on first use.
  std::map<std::pair<int, int>, lxw_format*> dataFormats;

  // The header columns in ascending order with their catalogue entries (null: not a catalogue
  // key), made on the first invoice, when the header has been read (a header without columns
  // gives an empty plan, remade for nothing); and the cell writes of the invoice being written,
  // kept between invoices for their storage.
  struct PlannedColumn {
    int column = 0;
    const ColumnSpec* spec = nullptr;
  };
  std::vector<PlannedColumn> columnPlan;
  struct PlannedCell {
    int row = 0;
    enum Kind { kString, kNumber } what = kString;
    CCA_String text;
    double number = 0;
  };
  std::vector<PlannedCell> plannedCells;
};

// The report handle handed out by CreateExcelReport.
struct ExcelReport {
  ExcelReport() = default;
  ExcelReport(const ExcelReport&) = delete;
  ExcelReport& operator=(const ExcelReport&) = delete;
  // Releases the templates and, when it was never saved, the output workbook without writing it.
  ~ExcelReport();

  lxw_workbook* workbook = nullptr;
  std::map<int, std::unique_ptr<ReportTemplate>> reportTemplates;
  std::map<std::string, lxw_format*> dataFormats;  // data cell formats by their properties
};

// Font record and fill colour index of a template cell.
struct TemplateCellStyle {
  const xlsFont* font = nullptr;  // null when the cell or its XF is missing
  int fill = 0;                   // pattern colour index of the XF (low seven bits)
};

// ---- Kind names --------------------------------------------------------------------------
// "Standard" 1 ... "MotorVehicle" 10, compared without regard to ASCII letter case; 0 otherwise.
int MainTypeFromName(const CCA_String& name);
// The name of a kind code, "Unknown" outside 1 to 10.
CCA_String ReportTypeName(int mainType);

// ---- Column catalogue --------------------------------------------------------------------
// flags: low eight bits the value kind, 0x100 per line; pathText split at every ":".
ColumnSpec MakeColumnSpec(int flags, const char* pathText);
// Fills columns, linesPath, lineArrays and the three totals lists for reportTemplate.mainType.
void BuildColumnCatalogue(ReportTemplate& reportTemplate);

// ---- Template workbook -------------------------------------------------------------------
bool LoadJsonTemplates(ExcelReport& report, const char* text);
bool LoadXlsTemplate(ExcelReport& report, const char* path, int mainType);
bool AddTemplateSheet(ExcelReport& report, int mainType);
bool WriteTemplateHeader(ExcelReport& report, int mainType);
TemplateCellStyle GetTemplateCellStyle(const ReportTemplate& reportTemplate, int row, int col);
void ApplyTemplateFont(lxw_format* format, const xlsFont* font);
// A text of the template (read in the GB2312 family) as UTF-8.
CCA_String TemplateTextToUtf8(const char* text);

// ---- Rows and footers --------------------------------------------------------------------
// The value at the end of path, taking element index of every array on the way (-1: none).
TQSharedPtr<TQJson> GetJsonByPath(const TQSharedPtr<TQJson>& value, const std::vector<CCA_String>& path, int index);
// The text a cell shows for a JSON value: a string's own text, a number's text, "" when absent.
CCA_String ReportValueText(const TQSharedPtr<TQJson>& value);
// Reads text as a number column does: leading white space skipped, the longest numeric prefix
// taken, thousands separators between digits ignored. False when no finite number is read.
bool ReadReportNumber(const CCA_String& text, double& number);
// Number of rows the invoice takes on its kind's worksheet.
int InvoiceRowCount(const ReportTemplate& reportTemplate, const TQSharedPtr<TQJson>& invoice);
void WriteInvoiceRows(ExcelReport& report, const TQSharedPtr<TQJson>& invoice, int mainType);
bool WriteReportFooters(ExcelReport& report);
// The text of the totals formula of a kind whose data rows end at zero-based row lastRow;
// totals whose column the template lacks are left out, and with none left the text is empty.
CCA_String BuildTotalsFormula(ReportTemplate& reportTemplate, int lastRow);
// The text that formula computes over the rows written so far (as TEXT(SUM(...),"0.00") shows).
CCA_String BuildTotalsText(const ReportTemplate& reportTemplate);
// Whether one of the template's header columns carries the key.
bool TemplateHasHeader(const ReportTemplate& reportTemplate, const CCA_String& key);

// ---- Report --------------------------------------------------------------------------------
bool CreateReportWorkbook(ExcelReport& report, const char* outputPath);
// Writes the invoices of a JSON text: the elements of "Invoices" by their "InvoiceMainType", or
// a root invoice with "GoodsInfos" as kind 1 (the only case that gives true).
bool WriteReportJson(ExcelReport& report, const char* jsonText);
// The same for the parsed tree.
bool WriteReportJson(ExcelReport& report, const TQSharedPtr<TQJson>& root);
bool SaveReportWorkbook(ExcelReport& report);
