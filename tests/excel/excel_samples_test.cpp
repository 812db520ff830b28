// The shipped default templates, and the invoices of the real samples written with them.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "excel/excel_report.h"
#include "runtime/tq_host.h"
#include "invoice/ofd_invoice.h"
#include "tests/excel/excel_test_support.h"
#include "tests/support/samples.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The shipped list with its file names made absolute against its folder, as the command line
// passes it.
std::string DefaultTemplateList() {
  std::ifstream in(xltest::DefaultTemplateDir() + "/templates.json");
  std::stringstream text;
  text << in.rdbuf();
  // A list file that cannot be opened leaves the text empty, and json::parse throws on empty text,
  // so the test stops here and does not go on with a list of no templates.
  json list = json::parse(text.str());
  for (auto& e : list["Templates"])
    e["FilePath"] = xltest::DefaultTemplateDir() + "/" + e["FilePath"].get<std::string>();
  return list.dump();
}

// Loads the shipped list into a new workbook and compares two maps of a loaded template: columns,
// keyed by catalogue key, and columnHeaders, keyed by column and holding the key found there. No
// invoice is written, so the state checked is what loading alone leaves behind.
TEST(DefaultTemplates, EveryKindSpellsEveryHeaderKeyOfItsCatalogue) {
  ExcelReport report;
  std::string out = xltest::OutputPath("defaults.xlsx");
  ASSERT_TRUE(CreateReportWorkbook(report, out.c_str()));
  ASSERT_TRUE(LoadJsonTemplates(report, DefaultTemplateList().c_str()));
  std::set<int> kinds;
  std::set<std::string> names;
  for (const auto& [kind, t] : report.reportTemplates) {
    kinds.insert(kind);
    ASSERT_NE(t->sheet, nullptr) << kind;
    names.insert(t->sheetName.str());
    // Comparing the two as sets works in both directions: a catalogue key with no header and a
    // header the catalogue does not know both fail.
    std::set<std::string> catalogue, header;
    for (const auto& [key, spec] : t->columns) catalogue.insert(key.str());
    for (const auto& [col, key] : t->columnHeaders) header.insert(key.str());
    EXPECT_EQ(header, catalogue) << "kind " << kind;
    // Every catalogue key sits in its own column.
    std::set<int> columns;
    // Two keys that share a column collapse into one set element, which makes the set smaller than
    // the map.
    for (const auto& [key, spec] : t->columns) columns.insert(spec.column);
    EXPECT_EQ(columns.size(), t->columns.size()) << "kind " << kind;
    // Rows count from 0 here, so 2 is the third sheet row, directly below the two header rows.
    EXPECT_EQ(t->nextRow, 2);
    // The model rows are there: data row 2 under every header column, totals row 4.
    for (const auto& [col, key] : t->columnHeaders)
      EXPECT_NE(GetTemplateCellStyle(*t, 2, col).font, nullptr) << kind << " " << col;
    // This has to be an ASSERT because the next line dereferences the row.
    ASSERT_NE(xls_row(t->xlsSheet, 4), nullptr);
    EXPECT_EQ(xls_row(t->xlsSheet, 4)->lcell, t->columnHeaders.size());
  }
  // Kinds 8 to 10 have no shipped template. Shipping another kind means extending this set and
  // raising the sheet counts of 8 in both tests.
  EXPECT_EQ(kinds, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 11}));
  EXPECT_EQ(names.size(), 8u);  // distinct worksheet names: no kind suffix needed
  // Footers go in before the save, and the save must come before ReadXlsx, which reads the file
  // from disk. The sheets are kept even though they received no data rows.
  EXPECT_TRUE(WriteReportFooters(report));
  EXPECT_TRUE(SaveReportWorkbook(report));
  EXPECT_EQ(xltest::ReadXlsx(out)["sheets"].size(), 8u);
}

using billtally_test::SamplesDir;

// Opens the samples one after another and tallies rows and amounts from the same JSON tree that is
// then handed to the report. After closing the report it reads the workbook back and compares it
// with those tallies.
TEST(SampleInvoices, EveryRealSampleIsListedWithTheDefaultTemplates) {
  const std::string dir = SamplesDir();
  ASSERT_TRUE(fs::is_directory(dir)) << "samples missing: " << dir;
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".ofd") files.push_back(e.path().string());
  // directory_iterator gives no fixed order; sorting makes the order of the written rows
  // repeatable.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  TQHost host;
  OFDInvoice invoice(TQ_DOC_OFD);
  // This context serves the report from creation to close and carries its error messages, while
  // the loop gives each document a context of its own.
  TQContext reportCtx(&host);
  std::string out = xltest::OutputPath("samples.xlsx");
  ExcelReport* report = invoice.CreateExcelReport(&reportCtx, DefaultTemplateList().c_str(), out.c_str());
  ASSERT_NE(report, nullptr) << reportCtx.LastErrorMessage();

  // Expected rows per kind, from the invoice data itself.
  std::map<std::string, int> rowsPerKind;
  std::map<std::string, double> amountPerKind;
  std::map<std::string, int> invoicesPerFile;
  std::map<std::string, int> linesPerFile;
  for (const std::string& file : files) {
    // The document is closed and its context released before the data is used; the shared pointer
    // keeps the JSON tree alive past that point.
    ITQApiContext* ctx = host.CreateContext(0);
    ASSERT_NE(host.GetDocumentManager(), nullptr);
    IG_Document* doc = host.GetDocumentManager()->OpenDocument(ctx, CCA_WString(Utf8ToUtf16(file)), nullptr);
    ASSERT_NE(doc, nullptr) << file;
    TQSharedPtr<TQJson> data = invoice.GetInvoiceData(ctx, nullptr);
    host.GetDocumentManager()->CloseDocument(ctx);
    host.ReleaseContext(&ctx);
    // A skipped file gets no map entry, so operator[] yields 0 for it in the checks after the
    // loop.
    if (!data) continue;  // not an invoice
    json j = json::parse(TQJsonFactory::BuildJsonString(data).str());
    for (const auto& inv : j.value("Invoices", json::array())) {
      std::string kind = inv.value("InvoiceMainType", "");
      // An invoice without GoodsInfos adds no rows but still counts as an invoice of its file.
      int lines = inv.contains("GoodsInfos") ? static_cast<int>(inv["GoodsInfos"].size()) : 0;
      rowsPerKind[kind] += lines;
      // Amount can be a JSON number or a string such as "10.5", and both forms must enter the
      // expected sum.
      for (const auto& g : inv.value("GoodsInfos", json::array()))
        if (g.contains("Amount"))
          amountPerKind[kind] +=
              g["Amount"].is_number() ? g["Amount"].get<double>() : std::stod(g["Amount"].get<std::string>());
      ++invoicesPerFile[fs::path(file).filename().string()];
      linesPerFile[fs::path(file).filename().string()] += lines;
    }
    EXPECT_TRUE(invoice.WriteExcelReportJson(&reportCtx, report, data));
  }
  EXPECT_TRUE(invoice.CloseExcelReport(&reportCtx, report)) << reportCtx.LastErrorMessage();
  EXPECT_EQ(invoicesPerFile["standard-goodslist-5p.ofd"], 1);
  EXPECT_EQ(invoicesPerFile["standard-1p.ofd"], 1);
  EXPECT_EQ(invoicesPerFile["not-invoice-bank-receipt.ofd"], 0);
  EXPECT_EQ(invoicesPerFile["not-invoice-attachment.ofd"], 0);
  EXPECT_EQ(linesPerFile["standard-goodslist-5p.ofd"], 100);
  // One sample alone brings 100 lines and other Standard invoices add theirs, hence a lower bound
  // and not an exact count.
  ASSERT_GE(rowsPerKind["Standard"], 100);

  json book = xltest::ReadXlsx(out);
  EXPECT_EQ(book["sheets"].size(), 8u);
  json sheet = xltest::Sheet(book, "增值税发票");
  ASSERT_FALSE(sheet.is_null());
  const int rows = rowsPerKind["Standard"];
  // Header rows 1-2, data rows 3 .. rows+2, blank row, totals row.
  const int totalsRow = rows + 4;
  // With 100 rows the data fills rows 3 to 102, row 103 stays blank and the totals land in row
  // 104, which must be the last row used.
  EXPECT_EQ(sheet["max_row"], totalsRow);
  std::string formula = sheet["cells"]["A" + std::to_string(totalsRow)]["v"];
  const std::string last = std::to_string(rows + 2);
  // Columns of the shipped standard template: 数量 I, 金额 K, 税额 L, 价税合计 N.
  for (const char* col : {"I", "K", "L", "N"})
    EXPECT_NE(formula.find(std::string("Sum(") + col + "3:" + col + last + ")"), std::string::npos) << formula;
  // The written amounts add up to what the invoices carry.
  double sum = 0;
  for (int r = 3; r <= rows + 2; ++r) {
    const json& c = sheet["cells"]["K" + std::to_string(r)];
    if (c["v"].is_number()) sum += c["v"].get<double>();
  }
  // Half a hundredth absorbs the rounding of many double additions, yet a difference of 0.01 still
  // fails.
  EXPECT_NEAR(sum, amountPerKind["Standard"], 0.005);
}

}  // namespace
