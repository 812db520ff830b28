// Throughput of the Excel invoice list, and memory across many reports opened and closed.
//
// BM_ListInvoices: one report over the shipped standard template; N invoices of three goods
// lines each are written one call at a time through WriteExcelReportJson, then the report is
// closed (totals row, .xlsx saved). Counter rows_per_second covers the whole run.
// BM_ReportsInARow: reports over the full shipped template list (7 kinds), one invoice each,
// opened and closed in a row; rss_growth_kb is the growth of the resident set between the
// first tenth of the reports and the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "excel/excel_report.h"
#include "host/tq_host.h"
#include "invoice/ofd_invoice.h"

namespace {

std::string ScratchDir() {
  static std::string dir = [] {
    char pattern[] = "/tmp/billtally-excel-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

std::string DefaultTemplateList() {
  const std::string dir = EXCEL_DEFAULT_TEMPLATE_DIR;
  std::ifstream in(dir + "/templates.json");
  std::stringstream text;
  text << in.rdbuf();
  TQSharedPtr<TQJson> list = TQJsonFactory::ParseJsonString(text.str().c_str());
  auto entries = list->GetMember("Templates");
  for (int i = 0; i < entries->GetArraySize(); ++i) {
    auto e = entries->GetArrayItem(i);
    e->SetString("FilePath", CCA_String(dir + "/" + e->GetString("FilePath", "").str()));
  }
  return TQJsonFactory::BuildJsonString(list).str();
}

TQSharedPtr<TQJson> Invoice(int number) {
  char text[2048];
  std::snprintf(text, sizeof text,
                "{\"Invoices\":[{\"InvoiceMainType\":\"Standard\",\"TypeCode\":\"10\",\"IssueDate\":\"2024年01月02日\","
                "\"InvoiceCode\":\"044001900111\",\"InvoiceNo\":\"%08d\",\"InvoiceCheckCode\":\"12345 67890 12345 67890\","
                "\"TaxInclusiveTotalAmount\":339.00,\"Note\":\"\","
                "\"Buyer\":{\"BuyerName\":\"某某科技有限公司\",\"BuyerTaxID\":\"91110000000000000X\","
                "\"BuyerAddrTel\":\"北京市海淀区 010-12345678\",\"BuyerFinancialAccount\":\"工商银行 0200000000000000000\"},"
                "\"Seller\":{\"SellerName\":\"某某商贸有限公司\",\"SellerTaxID\":\"91440000000000000Y\","
                "\"SellerAddrTel\":\"广州市天河区 020-87654321\",\"SellerFinancialAccount\":\"建设银行 4400000000000000000\"},"
                "\"GoodsInfos\":["
                "{\"Item\":\"*纸制品*A4复印纸\",\"Specification\":\"70g\",\"MeasurementDimension\":\"箱\",\"Quantity\":\"2\","
                "\"Price\":\"50.00\",\"Amount\":100.00,\"TaxScheme\":\"13%%\",\"TaxAmount\":13.00},"
                "{\"Item\":\"*文具*签字笔\",\"Specification\":\"0.5mm\",\"MeasurementDimension\":\"盒\",\"Quantity\":\"10\","
                "\"Price\":\"10.00\",\"Amount\":100.00,\"TaxScheme\":\"13%%\",\"TaxAmount\":13.00},"
                "{\"Item\":\"*运输服务*运费\",\"Specification\":\"\",\"MeasurementDimension\":\"次\",\"Quantity\":\"1\","
                "\"Price\":\"100.00\",\"Amount\":100.00,\"TaxScheme\":\"13%%\",\"TaxAmount\":13.00}]}]}",
                number);
  return TQJsonFactory::ParseJsonString(text);
}

long ResidentKb() {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_ListInvoices(benchmark::State& state) {
  const int invoices = static_cast<int>(state.range(0));
  const std::string spec = std::string(EXCEL_DEFAULT_TEMPLATE_DIR) + "/standard.xls";
  const std::string out = ScratchDir() + "/list.xlsx";
  std::vector<TQSharedPtr<TQJson>> data;
  for (int i = 0; i < invoices; ++i) data.push_back(Invoice(i));
  OFDInvoice invoice(TQ_DOC_OFD);
  TQContext ctx(nullptr);
  for (auto _ : state) {
    ExcelReport* report = invoice.CreateExcelReport(&ctx, spec.c_str(), out.c_str());
    if (!report) {
      state.SkipWithError("report not created");
      break;
    }
    for (const auto& d : data) invoice.WriteExcelReportJson(&ctx, report, d);
    if (!invoice.CloseExcelReport(&ctx, report)) {
      state.SkipWithError("report not saved");
      break;
    }
  }
  const double rows = 3.0 * invoices;
  state.SetItemsProcessed(static_cast<int64_t>(rows) * state.iterations());
  state.counters["rows_per_second"] = benchmark::Counter(rows * state.iterations(), benchmark::Counter::kIsRate);
}
// Rates are per CPU second of the one thread: the build machine is shared, and wall time there
// mostly measures the other jobs.
BENCHMARK(BM_ListInvoices)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ReportsInARow(benchmark::State& state) {
  const int reports = static_cast<int>(state.range(0));
  const std::string spec = DefaultTemplateList();
  const std::string out = ScratchDir() + "/row.xlsx";
  auto data = Invoice(1);
  OFDInvoice invoice(TQ_DOC_OFD);
  TQContext ctx(nullptr);
  long growth = 0;
  for (auto _ : state) {
    long early = 0;
    for (int i = 0; i < reports; ++i) {
      ExcelReport* report = invoice.CreateExcelReport(&ctx, spec.c_str(), out.c_str());
      if (!report) {
        state.SkipWithError("report not created");
        return;
      }
      invoice.WriteExcelReportJson(&ctx, report, data);
      invoice.CloseExcelReport(&ctx, report);
      if (i == reports / 10) early = ResidentKb();
    }
    growth = ResidentKb() - early;
  }
  state.counters["rss_growth_kb"] = static_cast<double>(growth);
  state.counters["reports"] = reports;
}
BENCHMARK(BM_ReportsInARow)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
