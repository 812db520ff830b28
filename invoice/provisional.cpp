// Members whose subsystems are still being built. Each answers the way its subsystem answers
// when it finds nothing, so that every operation already takes its real error and fallback
// paths. A subsystem that lands removes its entries from this file.
#include "invoice/ofd_invoice.h"
#include "host/tq_util.h"
#include "plugin/billtally_plugin.h"

// ---- Structured sources ------------------------------------------------------------------
bool OFDInvoice::GetStructuredInvoiceData(ITQApiContext*, G_InvoiceInfoData*) { return false; }
TQSharedPtr<TQJson> OFDInvoice::GetCustomTagInvoiceJson(ITQApiContext*, IG_Document*) { return nullptr; }
void OFDInvoice::CustomTagTreeToJson(G_TreeNode*, TQSharedPtr<TQJson>) {}
void OFDInvoice::StampAttachmentGoods(IG_Document*, G_InvoiceInfoData*, ITQApiContext*) {}

// ---- Page-text engine --------------------------------------------------------------------
void OFDInvoice::GetPageTextItems(IG_TextPage*, TextItemList&) {}
int OFDInvoice::CheckInvoice(IG_TextPage*, TextItemList&, IG_Document*, bool&) { return 0; }
bool OFDInvoice::GetInvoiceDataFromTextPage(ITQApiContext*, IG_Document*, G_InvoiceInfoData*) { return false; }
void OFDInvoice::GetInvoiceTitle(IG_Document*, G_InvoiceInfoData*) {}

// ---- Templates ---------------------------------------------------------------------------
bool OFDInvoice::InitTemplate() {
  pluginFolder = GetDllPath("tqofdapi");
  pluginFolder += "plugins/";
  CCA_String path = pluginFolder;
  path += "invoice/FDEITemplate.ini";
  ICA_StreamReader* reader = ICA_StreamReader::CreateFileStreamReader(path.c_str(), 0);
  if (!reader) {
    BT_LOG_ERROR("OFDInvoice::InitTemplate init templateFile not found. LINE:%d", 5145);
    return false;
  }
  delete reader;
  return false;
}
InvoiceTypeInfo OFDInvoice::GetTemplateInvoiceType(const TQApiCtxConditionGetData&, IG_Page* page) {
  if (!page) BT_LOG_ERROR("OFDInvoice::GetInvoiceType page is null,LINE:%d", 4709);
  return {};
}
void OFDInvoice::GetPageInvoiceData(ITQApiContext*, IG_Page*, const TQApiCtxConditionGetData&, InvoiceRunState&,
                                    TQSharedPtr<TQJson>, TQSharedPtr<TQJson>&) {}

// ---- Excel invoice list ------------------------------------------------------------------
ExcelReport* OFDInvoice::CreateExcelReport(ITQApiContext* ctx, const char* templateSpec, const char* outputPath) {
  if (!ctx) return nullptr;
  if (!outputPath) {
    ctx->SetErrorInfo(TQ_ERR_WORKBOOK, "The output document is not created");
    return nullptr;
  }
  if (!templateSpec || !*templateSpec) {
    ctx->SetErrorInfo(TQ_ERR_INVALID, "The templete document param error");
    return nullptr;
  }
  ctx->SetErrorInfo(TQ_ERR_WORKBOOK, "The templete document is not open");
  return nullptr;
}
bool OFDInvoice::WriteExcelReportJson(ITQApiContext* ctx, ExcelReport* report, TQSharedPtr<TQJson>) {
  if (!report && ctx) ctx->SetErrorInfo(TQ_ERR_INVALID, "No Template founded");
  return false;
}
bool OFDInvoice::WriteExcelReportInvoice(ITQApiContext* ctx, ExcelReport* report, const G_InvoiceInfoData*,
                                         TQSharedPtr<TQJson>) {
  if (!report && ctx) ctx->SetErrorInfo(TQ_ERR_INVALID, "No Template founded");
  return false;
}
bool OFDInvoice::CloseExcelReport(ITQApiContext* ctx, ExcelReport* report) {
  if (!report && ctx) ctx->SetErrorInfo(TQ_ERR_INVALID, "No Template founded");
  return false;
}

// ---- Merging -----------------------------------------------------------------------------
IG_Document* OFDInvoice::MergeInvoices(ITQApiContext*, const CCA_ArrayTemplate<CCA_WString>&, const char*,
                                       TQSharedPtr<TQJson>) {
  BT_LOG_DEBUG("OFDInvoice::MergeInvoices");
  return nullptr;
}
