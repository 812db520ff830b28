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
#include <vector>

#include "excel/excel_report.h"
#include "runtime/tq_host.h"
#include "invoice/ofd_invoice.h"

namespace {

// The folder the workbooks are written to: the folder named by env EXCEL_BENCH_OUT, kept
// afterwards (to compare the cells of two builds), or a fresh temporary folder removed at exit.
struct Scratch {
  std::string dir;
  bool owned = false;
  Scratch() {
    if (const char* keep = std::getenv("EXCEL_BENCH_OUT"); keep && *keep) {
      dir = keep;
      std::filesystem::create_directories(dir);
      return;
    }
    char pattern[] = "/tmp/billtally-excel-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    dir = made ? made : "/tmp";
    owned = made != nullptr;
  }
  ~Scratch() {
    std::error_code ignored;
    if (owned) std::filesystem::remove_all(dir, ignored);
  }
};

std::string ScratchDir() {
  static Scratch scratch;
  return scratch.dir;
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
  std::snprintf(
      text, sizeof text,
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
  const std::string templates = std::string(EXCEL_DEFAULT_TEMPLATE_DIR) + "/standard.xls";
  const std::string out = ScratchDir() + "/list.xlsx";
  std::vector<TQSharedPtr<TQJson>> data;
  for (int i = 0; i < invoices; ++i) data.push_back(Invoice(i));
  OFDInvoice invoice(TQ_DOC_OFD);
  TQContext ctx(nullptr);
  for (auto _ : state) {
    ExcelReport* report = invoice.CreateExcelReport(&ctx, templates.c_str(), out.c_str());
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
  const std::string templates = DefaultTemplateList();
  const std::string out = ScratchDir() + "/row.xlsx";
  auto data = Invoice(1);
  OFDInvoice invoice(TQ_DOC_OFD);
  TQContext ctx(nullptr);
  long growth = 0;
  for (auto _ : state) {
    long early = 0;
    for (int i = 0; i < reports; ++i) {
      ExcelReport* report = invoice.CreateExcelReport(&ctx, templates.c_str(), out.c_str());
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

// ---- The library's floor ------------------------------------------------------------------
// The cells BM_ListInvoices writes, written straight through libxlsxwriter: the same header,
// data and totals cells, formats, merges, row heights and column widths, with the texts already
// at hand (no template read, no JSON). Its time is what the writer costs on its own.
//
// Argument 1 picks the workbook options and the order of the data cells: 0 the report's
// options (temporary files in the output folder, strings in the shared table), cells column by
// column; 1 the same with temporary files in /dev/shm; 2 constant memory (rows written to the
// temporary file as they are left, strings inline), cells row by row with each merge
// registered after its last row, when the library has already written the cells it would pad;
// 3 the report's options, the goods lines row by row and then the merged columns.
struct FloorFormats {
  lxw_format* group;
  lxw_format* field;
  lxw_format* text;
  lxw_format* fixed;
  lxw_format* percent;
  lxw_format* totals;
};

lxw_format* FloorFormat(lxw_workbook* wb, bool header, bool bold, int size, lxw_color_t color, lxw_color_t fill) {
  lxw_format* f = workbook_add_format(wb);
  format_set_font_name(f, "宋体");
  format_set_font_size(f, size);
  format_set_font_charset(f, 0);
  format_set_font_color(f, color);
  if (bold) format_set_bold(f);
  format_set_font_family(f, 0);
  if (header) {
    format_set_align(f, LXW_ALIGN_CENTER);
    format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
  } else {
    format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    format_set_align(f, LXW_ALIGN_LEFT);
  }
  format_set_bg_color(f, fill);
  format_set_border(f, LXW_BORDER_THIN);
  return f;
}

void FloorHeader(lxw_workbook* wb, lxw_worksheet* ws, const FloorFormats& f) {
  static const double widths[23] = {9, 12, 12, 19, 21, 26, 12, 7,  9,  10, 10, 10,
                                    7, 12, 26, 19, 31, 31, 26, 19, 31, 31, 26};
  for (int c = 0; c < 23; ++c) worksheet_set_column(ws, c, c, widths[c], nullptr);
  worksheet_set_row(ws, 0, 22, workbook_add_format(wb));
  worksheet_merge_range(ws, 0, 0, 0, 4, "发票基本信息", f.group);
  worksheet_merge_range(ws, 0, 5, 0, 13, "商品信息", f.group);
  worksheet_merge_range(ws, 0, 14, 0, 17, "购方信息", f.group);
  worksheet_merge_range(ws, 0, 18, 0, 21, "销方信息", f.group);
  worksheet_write_string(ws, 0, 22, "其他信息", f.group);
  static const char* const fields[23] = {"发票类型",
                                         "开票日期",
                                         "发票代码",
                                         "发票号码",
                                         "校验码",
                                         "商品名称",
                                         "规格型号",
                                         "单位",
                                         "数量",
                                         "单价",
                                         "金额",
                                         "税额",
                                         "税率",
                                         "价税合计",
                                         "购方信息（购买方）",
                                         "纳税人识别号",
                                         "地址及电话",
                                         "开户行及账号",
                                         "销方信息（销售方）",
                                         "纳税人识别号",
                                         "地址及电话",
                                         "开户行及账号",
                                         "备注"};
  worksheet_set_row(ws, 1, 30, workbook_add_format(wb));
  for (int c = 0; c < 23; ++c) worksheet_write_string(ws, 1, c, fields[c], f.field);
  worksheet_freeze_panes(ws, 2, 0);
}

// The per-invoice columns, merged over the invoice's rows, with their texts.
struct FloorInvoice {
  const char* text[15];  // columns A-E, O-W and, at index 5, "" for the total of column N
};

void BM_LibraryFloor(benchmark::State& state) {
  const int invoices = static_cast<int>(state.range(0));
  const int variant = static_cast<int>(state.range(1));
  const std::string out = ScratchDir() + "/floor.xlsx";
  std::vector<std::string> numbers;
  for (int i = 0; i < invoices; ++i) {
    char n[16];
    std::snprintf(n, sizeof n, "%08d", i);
    numbers.push_back(n);
  }
  static const int mergedCols[15] = {0, 1, 2, 3, 4, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
  static const char* const items[3] = {"*纸制品*A4复印纸", "*文具*签字笔", "*运输服务*运费"};
  static const char* const specs[3] = {"70g", "0.5mm", ""};
  static const char* const units[3] = {"箱", "盒", "次"};
  static const double quantity[3] = {2, 10, 1};
  static const double price[3] = {50, 10, 100};
  char tmp[] = "/dev/shm";
  for (auto _ : state) {
    lxw_workbook_options options = {};
    std::string folder = ScratchDir();
    options.tmpdir = variant == 1 ? tmp : folder.data();
    options.constant_memory = variant == 2 ? LXW_TRUE : LXW_FALSE;
    lxw_workbook* wb = workbook_new_opt(out.c_str(), &options);
    lxw_worksheet* ws = workbook_add_worksheet(wb, "增值税发票");
    FloorFormats f{
        FloorFormat(wb, true, true, 11, 0, 0xF2F2F2),   FloorFormat(wb, true, true, 10, 0, 0xF2F2F2),
        FloorFormat(wb, false, false, 10, 0, 0xFFFFFF), FloorFormat(wb, false, false, 10, 0, 0xFFFFFF),
        FloorFormat(wb, false, false, 10, 0, 0xFFFFFF), FloorFormat(wb, false, true, 11, 0xFF0000, 0xFFFF99)};
    for (lxw_format* d : {f.text, f.fixed, f.percent}) format_set_text_wrap(d);
    format_set_num_format(f.text, "@");
    format_set_num_format(f.fixed, "0.00");
    format_set_num_format(f.percent, "0.00%");
    FloorHeader(wb, ws, f);
    int row = 2;
    for (int i = 0; i < invoices; ++i) {
      const char* merged[15] = {"10",
                                "2024年01月02日",
                                "044001900111",
                                numbers[i].c_str(),
                                "12345 67890 12345 67890",
                                "",
                                "某某科技有限公司",
                                "91110000000000000X",
                                "北京市海淀区 010-12345678",
                                "工商银行 0200000000000000000",
                                "某某商贸有限公司",
                                "91440000000000000Y",
                                "广州市天河区 020-87654321",
                                "建设银行 4400000000000000000",
                                ""};
      auto lineCells = [&](int k) {
        const int r = row + k;
        worksheet_write_string(ws, r, 5, items[k], f.text);
        worksheet_write_string(ws, r, 6, specs[k], f.text);
        worksheet_write_string(ws, r, 7, units[k], f.text);
        worksheet_write_number(ws, r, 8, quantity[k], f.fixed);
        worksheet_write_number(ws, r, 9, price[k], f.fixed);
        worksheet_write_number(ws, r, 10, 100, f.fixed);
        worksheet_write_number(ws, r, 11, 13, f.fixed);
        worksheet_write_number(ws, r, 12, 0.13, f.percent);
      };
      if (variant == 3) {
        // The goods lines row by row, then the merged columns.
        for (int r = row; r < row + 3; ++r) worksheet_set_row(ws, r, 18, nullptr);
        for (int k = 0; k < 3; ++k) lineCells(k);
        for (int m = 0; m < 15; ++m)
          worksheet_merge_range(ws, row, mergedCols[m], row + 2, mergedCols[m], merged[m], m == 5 ? f.fixed : f.text);
        worksheet_write_number(ws, row, 13, 339, f.fixed);
      } else if (variant != 2) {
        // Column by column.
        for (int r = row; r < row + 3; ++r) worksheet_set_row(ws, r, 18, nullptr);
        for (int m = 0; m < 5; ++m) worksheet_merge_range(ws, row, m, row + 2, m, merged[m], f.text);
        for (int k = 0; k < 3; ++k) worksheet_write_string(ws, row + k, 5, items[k], f.text);
        for (int k = 0; k < 3; ++k) worksheet_write_string(ws, row + k, 6, specs[k], f.text);
        for (int k = 0; k < 3; ++k) worksheet_write_string(ws, row + k, 7, units[k], f.text);
        for (int k = 0; k < 3; ++k) worksheet_write_number(ws, row + k, 8, quantity[k], f.fixed);
        for (int k = 0; k < 3; ++k) worksheet_write_number(ws, row + k, 9, price[k], f.fixed);
        for (int k = 0; k < 3; ++k) worksheet_write_number(ws, row + k, 10, 100, f.fixed);
        for (int k = 0; k < 3; ++k) worksheet_write_number(ws, row + k, 11, 13, f.fixed);
        for (int k = 0; k < 3; ++k) worksheet_write_number(ws, row + k, 12, 0.13, f.percent);
        worksheet_merge_range(ws, row, 13, row + 2, 13, "", f.fixed);
        worksheet_write_number(ws, row, 13, 339, f.fixed);
        for (int m = 6; m < 15; ++m)
          worksheet_merge_range(ws, row, mergedCols[m], row + 2, mergedCols[m], merged[m], f.text);
      } else {
        for (int k = 0; k < 3; ++k) {
          worksheet_set_row(ws, row + k, 18, nullptr);
          for (int m = 0; m < 5; ++m) {
            if (k == 0)
              worksheet_write_string(ws, row, m, merged[m], f.text);
            else
              worksheet_write_blank(ws, row + k, m, f.text);
          }
          lineCells(k);
          if (k == 0)
            worksheet_write_number(ws, row, 13, 339, f.fixed);
          else
            worksheet_write_blank(ws, row + k, 13, f.fixed);
          for (int m = 6; m < 15; ++m) {
            if (k == 0)
              worksheet_write_string(ws, row, mergedCols[m], merged[m], f.text);
            else
              worksheet_write_blank(ws, row + k, mergedCols[m], f.text);
          }
        }
        for (int m = 0; m < 15; ++m)
          worksheet_merge_range(ws, row, mergedCols[m], row + 2, mergedCols[m], "", m == 5 ? f.fixed : f.text);
      }
      row += 3;
    }
    worksheet_set_row(ws, row, 9, nullptr);
    ++row;
    worksheet_set_row(ws, row, 24, nullptr);
    worksheet_merge_range(ws, row, 0, row, 22, "", f.totals);
    char formula[512];
    std::snprintf(
        formula, sizeof formula,
        "=CONCATENATE(\"总计：数量：\",Text(Sum(I3:I%d),\"0.00\"),\"    总金额：\",Text(Sum(K3:K%d),\"0.00\"),"
        "\"    总税额：\",Text(Sum(L3:L%d),\"0.00\"),\"    价税合计：\",Text(Sum(N3:N%d),\"0.00\"))",
        row - 1, row - 1, row - 1, row - 1);
    worksheet_write_formula(ws, row, 0, formula, f.totals);
    if (workbook_close(wb) != LXW_NO_ERROR) {
      state.SkipWithError("workbook not saved");
      break;
    }
  }
  const double rows = 3.0 * invoices;
  state.SetItemsProcessed(static_cast<int64_t>(rows) * state.iterations());
  state.counters["rows_per_second"] = benchmark::Counter(rows * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LibraryFloor)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({10000, 2})
    ->Args({10000, 3})
    ->Unit(benchmark::kMillisecond);

}  // namespace
