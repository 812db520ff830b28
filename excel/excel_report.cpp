// The report: output workbook, the JSON entry of the row writer, saving and release, and the
// four report operations of OFDInvoice.
#include "excel/excel_report.h"
#include "invoice/ofd_invoice.h"

ExcelReport::~ExcelReport() {
  reportTemplates.clear();
  // A report released without saving leaves no file behind.
  if (workbook) lxw_workbook_free(workbook);
}

bool CreateReportWorkbook(ExcelReport& report, const char* outputPath) {
  if (!outputPath) return false;
  if (report.workbook) {
    lxw_workbook_free(report.workbook);
    report.workbook = nullptr;
    report.dataFormats.clear();
    for (auto& [kind, t] : report.reportTemplates) t->dataFormats.clear();
  }
  std::string path(outputPath);
  size_t cut = path.rfind('\\');
  if (cut == std::string::npos) cut = path.rfind('/');
  std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut);
  if (!folder.empty()) {
    lxw_workbook_options options = {};
    options.constant_memory = LXW_FALSE;
    options.tmpdir = folder.data();
    options.use_zip64 = LXW_FALSE;
    report.workbook = workbook_new_opt(outputPath, &options);
  } else {
    // No folder, or the root folder ("/report.xlsx"): the library's default temporary folder.
    report.workbook = workbook_new(outputPath);
  }
  return report.workbook != nullptr;
}

bool WriteReportJson(ExcelReport& report, const char* jsonText) {
  if (!jsonText) return false;
  return WriteReportJson(report, TQJsonFactory::ParseJsonString(jsonText, -1, nullptr));
}

bool WriteReportJson(ExcelReport& report, const TQSharedPtr<TQJson>& root) {
  if (!root) return false;
  if (TQSharedPtr<TQJson> invoices = root->GetArray("Invoices")) {
    if (invoices->GetType() != TQJson::kArray) return false;
    for (int i = 0; i < invoices->GetArraySize(); ++i) {
      TQSharedPtr<TQJson> invoice = invoices->GetArrayItem(i);
      if (!invoice) continue;
      int kind = MainTypeFromName(invoice->GetString("InvoiceMainType", ""));
      if (kind != 0) WriteInvoiceRows(report, invoice, kind);
    }
    return false;
  }
  if (root->HasMember("GoodsInfos")) {
    WriteInvoiceRows(report, root, 1);
    return true;
  }
  return false;
}

bool SaveReportWorkbook(ExcelReport& report) {
  if (!report.workbook) return false;
  lxw_error error = workbook_close(report.workbook);  // frees the workbook in every case
  report.workbook = nullptr;
  report.dataFormats.clear();
  for (auto& [kind, t] : report.reportTemplates) t->dataFormats.clear();
  return error == LXW_NO_ERROR;
}

// ---- OFDInvoice operations -----------------------------------------------------------------

ExcelReport* OFDInvoice::CreateExcelReport(ITQApiContext* ctx, const char* templateSpec, const char* outputPath) {
  auto report = std::make_unique<ExcelReport>();
  if (!CreateReportWorkbook(*report, outputPath)) {
    if (ctx) ctx->SetErrorInfo(TQ_ERR_WORKBOOK, "The output document is not created");
    return nullptr;
  }
  if (!templateSpec || !*templateSpec) {
    if (ctx) ctx->SetErrorInfo(TQ_ERR_INVALID, "The templete document param error");
    return nullptr;
  }
  bool loaded =
      templateSpec[0] == '{' ? LoadJsonTemplates(*report, templateSpec) : LoadXlsTemplate(*report, templateSpec, 1);
  if (!loaded) {
    if (ctx) ctx->SetErrorInfo(TQ_ERR_WORKBOOK, "The templete document is not open");
    return nullptr;
  }
  return report.release();
}

bool OFDInvoice::WriteExcelReportJson(ITQApiContext* ctx, ExcelReport* report, TQSharedPtr<TQJson> invoices) {
  if (!report) {
    if (ctx) ctx->SetErrorInfo(TQ_ERR_INVALID, "No Template founded");
    return false;
  }
  // The tree is read as it stands: its text form would parse back to the same tree, and writing
  // and parsing it again cost as much as writing the rows.
  WriteReportJson(*report, invoices);
  return true;
}

bool OFDInvoice::WriteExcelReportInvoice(ITQApiContext* ctx, ExcelReport* report, const G_InvoiceInfoData* invoice,
                                         TQSharedPtr<TQJson> options) {
  if (!report) {
    if (ctx) ctx->SetErrorInfo(TQ_ERR_INVALID, "No Template founded");
    return false;
  }
  if (!invoice) return true;  // no record: nothing to list
  G_InvoiceInfoData copy = *invoice;
  WriteReportJson(*report, InvoiceInfoToJson(ctx, copy, options));
  return true;
}

bool OFDInvoice::CloseExcelReport(ITQApiContext* ctx, ExcelReport* report) {
  if (!report) {
    if (ctx) ctx->SetErrorInfo(TQ_ERR_INVALID, "No Template founded");
    return false;
  }
  std::unique_ptr<ExcelReport> owned(report);
  if (!WriteReportFooters(*owned)) {
    if (ctx) ctx->SetErrorInfo(TQ_ERR_INVALID, "Failed write table footer");
    return false;
  }
  if (!SaveReportWorkbook(*owned)) {
    if (ctx) ctx->SetErrorInfo(TQ_ERR_INVALID, "The output document is not saved");
    return false;
  }
  return true;
}
