// The report operations end to end: templates written by Spreadsheet::WriteExcel, workbooks
// read back with openpyxl.
#include <filesystem>

#include <gtest/gtest.h>

#include "excel/excel_report.h"
#include "runtime/tq_host.h"
#include "invoice/ofd_invoice.h"
#include "tests/excel/excel_test_support.h"

namespace fs = std::filesystem;
using nlohmann::json;
using xltest::TemplatePath;

namespace {

// One report from creation to the workbook read back.
struct ReportRun {
  // A test returns early when an ASSERT fails, so the destructor takes over closing whenever the
  // report is still set. Members are initialised in this order, so path is ready before the
  // constructor body passes it on.
  OFDInvoice invoice{TQ_DOC_OFD};
  TQContext ctx{nullptr};
  // Null when creation was refused and again after Close, which is how the destructor knows there
  // is nothing left to close.
  ExcelReport* report = nullptr;
  std::string path;

  // The spec is either the path of one template or the JSON list that TemplateList builds; both go
  // through the same parameter of CreateExcelReport.
  explicit ReportRun(const std::string& spec, const std::string& name = "out.xlsx") : path(xltest::OutputPath(name)) {
    report = invoice.CreateExcelReport(&ctx, spec.c_str(), path.c_str());
  }
  ~ReportRun() {
    if (report) invoice.CloseExcelReport(&ctx, report);
  }
  // Looks the kind up with at(), so a kind the report does not hold throws instead of adding an
  // empty entry. It dereferences report, so it has to be used before Close.
  ReportTemplate& Kind(int k) { return *report->reportTemplates.at(k); }
  // A true result does not mean that rows were added: a text whose invoices are all skipped gives
  // true as well. Tests that care about rows look at nextRow or at the sheet.
  bool Write(const json& j) { return invoice.WriteExcelReportJson(&ctx, report, xltest::ToTQJson(j)); }
  // Closing is what puts the workbook on disk, so the file can be read back only afterwards. The
  // pointer is cleared whatever the result, which keeps the destructor from closing the same
  // report twice.
  json Close() {
    bool ok = invoice.CloseExcelReport(&ctx, report);
    report = nullptr;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(ok) << ctx.LastErrorMessage();
    return xltest::ReadXlsx(path);
  }
};

// The pair in double braces becomes an object with one member, and the vector becomes its array,
// also when it is empty or has one element.
json Invoices(std::vector<json> list) { return {{"Invoices", list}}; }

// Looks a cell up by its reference, such as "A1". A null result means the sheet has no such cell,
// while a formatted blank is an object whose "v" is null; many checks rely on that difference. The
// result points into the sheet, so the sheet must outlive it.
const json& Cell(const json& sheet, const std::string& ref) {
  // Static, so that the reference returned for an absent cell stays valid after the call.
  static const json none;
  auto it = sheet["cells"].find(ref);
  return it == sheet["cells"].end() ? none : *it;
}

// Compares the whole text of the range, so "A3:A5" is not found inside a larger merge such as
// "A3:B5".
bool HasMerge(const json& sheet, const std::string& range) {
  for (const auto& m : sheet["merges"])
    if (m == range) return true;
  return false;
}

// A bare template path with no kind name; the report made from it has its template under kind 1.
std::string Kind1Spec() { return TemplatePath("kind1.xls"); }

// ---- Failures -------------------------------------------------------------------------------

TEST(CreateExcelReport, FailuresReportTheirCodeAndMessage) {
  struct Case {
    const char* what;
    // No value is passed on as a null pointer, which is a different input from the empty string
    // even though both end in the same error.
    std::optional<std::string> spec;
    bool nullOutput;
    TQErrorCode code;
    const char* message;
  };
  // A null or empty spec is a parameter error, 0x2000002; a spec that names nothing usable is
  // 0x200000A. The null output path comes with a good template, so that the path is the one thing
  // wrong. A list is refused here for its shape, whereas a well-formed list whose files fail to
  // load is accepted.
  const Case cases[] = {
      {"output path null", Kind1Spec(), true, 0x200000A, "The output document is not created"},
      {"template null", std::nullopt, false, 0x2000002, "The templete document param error"},
      {"template empty", std::string(), false, 0x2000002, "The templete document param error"},
      {"list without Templates", std::string("{\"Other\": 1}"), false, 0x200000A, "The templete document is not open"},
      {"list with empty Templates", std::string("{\"Templates\": []}"), false, 0x200000A,
       "The templete document is not open"},
      {"Templates not an array", std::string("{\"Templates\": {\"FilePath\": \"x\"}}"), false, 0x200000A,
       "The templete document is not open"},
      {"list not JSON", std::string("{Templates"), false, 0x200000A, "The templete document is not open"},
      {"missing file", TemplatePath("no-such-file.xls"), false, 0x200000A, "The templete document is not open"},
      {"not a workbook", TemplatePath("not_xls.xls"), false, 0x200000A, "The templete document is not open"},
      {"chart sheet only", TemplatePath("chart_only.xls"), false, 0x200000A, "The templete document is not open"},
  };
  for (const Case& c : cases) {
    // A new context for each case, so that the count of one report below belongs to this case
    // alone.
    OFDInvoice invoice(TQ_DOC_OFD);
    TQContext ctx(nullptr);
    std::string out = xltest::OutputPath("fail.xlsx");
    ExcelReport* report =
        invoice.CreateExcelReport(&ctx, c.spec ? c.spec->c_str() : nullptr, c.nullOutput ? nullptr : out.c_str());
    EXPECT_EQ(report, nullptr) << c.what;
    // Fatal, because the lines below index the first entry.
    ASSERT_EQ(ctx.Reports().size(), 1u) << c.what;
    EXPECT_EQ(ctx.Reports()[0].via, "SetErrorInfo") << c.what;
    EXPECT_EQ(ctx.Reports()[0].code, c.code) << c.what;
    EXPECT_EQ(ctx.Reports()[0].message, c.message) << c.what;
    // A refused creation must not leave an output file behind.
    EXPECT_FALSE(fs::exists(out)) << c.what;
  }
}

TEST(ExcelReportOperations, NullReportIsRefusedWithNoTemplateFounded) {
  OFDInvoice invoice(TQ_DOC_OFD);
  TQContext ctx(nullptr);
  // A real record, so that the null report is the one thing missing from the second call.
  G_InvoiceInfoData record;
  EXPECT_FALSE(invoice.WriteExcelReportJson(&ctx, nullptr, xltest::ToTQJson(xltest::StandardInvoice("1", 1, 1))));
  EXPECT_FALSE(invoice.WriteExcelReportInvoice(&ctx, nullptr, &record, nullptr));
  EXPECT_FALSE(invoice.CloseExcelReport(&ctx, nullptr));
  // One entry per call: each operation reports the error once, and the context gathers them in
  // order.
  ASSERT_EQ(ctx.Reports().size(), 3u);
  for (const auto& r : ctx.Reports()) {
    EXPECT_EQ(r.via, "SetErrorInfo");
    EXPECT_EQ(r.code, 0x2000002u);
    EXPECT_EQ(r.message, "No Template founded");
  }
}

TEST(CloseExcelReport, AnOutputFolderThatDoesNotExistFailsToSave) {
  OFDInvoice invoice(TQ_DOC_OFD);
  TQContext ctx(nullptr);
  // The folder is not created here. Creation does not notice that, since the path first matters
  // when the workbook is saved, so the error appears at the close.
  std::string out = xltest::OutputPath("missing-folder") + "/out.xlsx";
  ExcelReport* report = invoice.CreateExcelReport(&ctx, Kind1Spec().c_str(), out.c_str());
  ASSERT_NE(report, nullptr) << ctx.LastErrorMessage();
  EXPECT_FALSE(invoice.CloseExcelReport(&ctx, report));
  ASSERT_EQ(ctx.Reports().size(), 1u);
  EXPECT_EQ(ctx.Reports()[0].code, 0x2000002u);
  EXPECT_EQ(ctx.Reports()[0].message, "The output document is not saved");
}

TEST(CreateExcelReport, NothingIsWrittenBeforeCloseAndAPathWithoutFolderWorks) {
  ReportRun run(Kind1Spec());
  ASSERT_NE(run.report, nullptr);
  run.Write(Invoices({xltest::StandardInvoice("1", 2, 22)}));
  // The row is held in the report at this point; the file appears with the close.
  EXPECT_FALSE(fs::exists(run.path));
  run.Close();
  EXPECT_TRUE(fs::exists(run.path));

  // A bare file name: the workbook uses the library's temporary folder and lands in the
  // current folder.
  fs::path cwd = fs::current_path();
  fs::path folder = fs::path(xltest::OutputPath("cwd"));
  fs::create_directories(folder);
  // The working folder has to stay changed from creation to close, because the relative name is
  // resolved against it.
  fs::current_path(folder);
  OFDInvoice invoice(TQ_DOC_OFD);
  TQContext ctx(nullptr);
  ExcelReport* bare = invoice.CreateExcelReport(&ctx, Kind1Spec().c_str(), "bare.xlsx");
  // The close is skipped when creation failed, so closed is false in both cases and the message
  // below tells why.
  bool closed = bare && invoice.CloseExcelReport(&ctx, bare);
  // Restored before the checks, because the working folder belongs to the whole process and later
  // tests would otherwise resolve relative paths in the wrong place.
  fs::current_path(cwd);
  EXPECT_TRUE(closed) << ctx.LastErrorMessage();
  EXPECT_TRUE(fs::exists(folder / "bare.xlsx"));
}

TEST(CreateExcelReport, AListWhoseFilesAllFailStillMakesAReport) {
  ReportRun run(
      xltest::TemplateList({{TemplatePath("no-such.xls"), "Standard"}, {TemplatePath("not_xls.xls"), "Toll"}}));
  ASSERT_NE(run.report, nullptr) << run.ctx.LastErrorMessage();
  // A file that fails inside a list is passed over quietly. The same file given alone is an error,
  // as the failure cases above show.
  EXPECT_TRUE(run.ctx.Reports().empty());
  EXPECT_EQ(run.report->reportTemplates.size(), 2u);
  // The entry for the kind remains, and its null sheet marks that no template was loaded. Writing
  // an invoice of that kind then succeeds without adding a row.
  EXPECT_EQ(run.Kind(1).sheet, nullptr);
  EXPECT_EQ(run.Kind(2).sheet, nullptr);
  EXPECT_TRUE(run.Write(Invoices({xltest::StandardInvoice("1", 2, 22)})));
  json book = run.Close();
  // Neither kind has a worksheet of its own.
  for (const auto& s : book["sheets"]) EXPECT_TRUE(s["cells"].empty()) << s["name"];
}

// ---- Template header ------------------------------------------------------------------------

TEST(TemplateHeader, GroupHeadersAreCarriedAndMergedAndWidthsScaled) {
  ReportRun run(Kind1Spec());
  ASSERT_NE(run.report, nullptr);
  ReportTemplate& t = run.Kind(1);
  // Copied into standard types, so that the whole table is compared at once and a failure prints
  // it readably.
  std::map<int, std::string> keys;
  for (const auto& [c, k] : t.columnHeaders) keys[c] = k.str();
  // A key is the group header of row 1, a dash and the field header of row 2. The group carries to
  // the right until the next one starts: columns 0 to 3 share the first, 4 to 10 the second.
  // Column 11 has a group and no field, so its key is the group text without a dash.
  EXPECT_EQ(keys, (std::map<int, std::string>{{0, "发票基本信息-开票日期"},
                                              {1, "发票基本信息-发票代码"},
                                              {2, "发票基本信息-发票号码"},
                                              {3, "发票基本信息-校验码"},
                                              {4, "商品信息-商品名称"},
                                              {5, "商品信息-数量"},
                                              {6, "商品信息-单价"},
                                              {7, "商品信息-金额"},
                                              {8, "商品信息-税额"},
                                              {9, "商品信息-税率"},
                                              {10, "商品信息-价税合计"},
                                              {11, "其他信息"},
                                              {12, "购方信息-购方信息（购买方）"}}));
  // The reverse lookup, from key to column, counted from 0: column 5 is F on the sheet.
  EXPECT_EQ(t.columns.at(CCA_String("商品信息-数量")).column, 5);
  EXPECT_EQ(t.columns.at(CCA_String("购方信息-购方信息（购买方）")).column, 12);
  // Zero is also the index of column A, so a zero by itself does not tell a missing field from one
  // in the first column.
  EXPECT_EQ(t.columns.at(CCA_String("销方信息-纳税人识别号")).column, 0);  // not in the template
  // Rows are counted from 0 here and from 1 in the workbook, so 2 means that the first data row is
  // row 3.
  EXPECT_EQ(t.nextRow, 2);

  json sheet = xltest::Sheet(run.Close(), "Sheet1");
  ASSERT_FALSE(sheet.is_null());
  // The merges cover exactly the columns that share a carried group: 0 to 3 are A to D, 4 to 10
  // are E to K.
  EXPECT_TRUE(HasMerge(sheet, "A1:D1"));
  EXPECT_TRUE(HasMerge(sheet, "E1:K1"));
  for (const char* ref : {"A2", "B2", "C2", "D2"}) EXPECT_FALSE(Cell(sheet, ref).is_null()) << ref;
  EXPECT_EQ(Cell(sheet, "A1")["v"], "发票基本信息");
  EXPECT_EQ(Cell(sheet, "L1")["v"], "其他信息");
  EXPECT_EQ(Cell(sheet, "D2")["v"], "校验码");
  EXPECT_EQ(Cell(sheet, "A1")["fill"], "F2F2F2");
  EXPECT_EQ(Cell(sheet, "A2")["fill"], "F2F2F2");
  EXPECT_EQ(Cell(sheet, "A1")["font"]["name"], "宋体");
  EXPECT_EQ(Cell(sheet, "A1")["font"]["size"], 14.0);
  EXPECT_EQ(Cell(sheet, "A1")["font"]["bold"], true);  // weight 700
  EXPECT_EQ(Cell(sheet, "A2")["font"]["name"], "Arial");
  EXPECT_EQ(Cell(sheet, "A2")["halign"], "center");
  // The pane is frozen at A3, so the two header rows stay in view while the data scrolls.
  EXPECT_EQ(sheet["freeze"], "A3");
  EXPECT_EQ(sheet["rows"]["1"], 30.0);
  EXPECT_EQ(sheet["rows"]["2"], 20.0);
  // 2,560 units (ten characters) become 8 characters (openpyxl shows them with the cell
  // padding the writer adds); 292 units become 0.
  EXPECT_NEAR(sheet["cols"]["A"].get<double>(), 8.71, 0.01);
  // An exact zero: the padding seen in the widths of A and C is not added to a column of no width.
  EXPECT_EQ(sheet["cols"]["B"].get<double>(), 0.0);
  EXPECT_NEAR(sheet["cols"]["C"].get<double>(), 10.71, 0.01);  // 12 characters: 3254 units
}

TEST(TemplateHeader, AFieldOutsideTheGroupRowGetsAKeyStartingWithDash) {
  ReportRun run(TemplatePath("dash.xls"));
  ASSERT_NE(run.report, nullptr);
  std::map<int, std::string> keys;
  for (const auto& [c, k] : run.Kind(1).columnHeaders) keys[c] = k.str();
  // Column 0 has no group above it, so the group part of its key is empty and the dash comes
  // first. The next two columns share the group that starts at column 1.
  EXPECT_EQ(keys, (std::map<int, std::string>{{0, "-备注"}, {1, "商品信息-商品名称"}, {2, "商品信息-金额"}}));
  run.Write(Invoices({xltest::StandardInvoice("1", 1, 11)}));
  json sheet = xltest::Sheet(run.Close(), "Dash");
  EXPECT_EQ(Cell(sheet, "B1")["font"]["bold"], false);  // weight 400 stays normal
  EXPECT_EQ(Cell(sheet, "B1")["font"]["name"], "Arial");
  EXPECT_TRUE(HasMerge(sheet, "B1:C1"));
  EXPECT_EQ(Cell(sheet, "A2")["v"], "备注");
  // "-备注" is no catalogue key: a formatted empty cell.
  EXPECT_FALSE(Cell(sheet, "A3").is_null());
  EXPECT_TRUE(Cell(sheet, "A3")["v"].is_null());
  EXPECT_EQ(Cell(sheet, "B3")["v"], "item0");
}

TEST(TemplateSheets, DuplicateNamesGetTheKindAndChartsArePassedOver) {
  // Two of these templates name their worksheet Sheet1. The first keeps the name and the later one
  // gets its kind name in brackets.
  ReportRun run(xltest::TemplateList({{TemplatePath("kind1.xls"), "Standard"},
                                      {TemplatePath("sheet1_kind3.xls"), "Conventional"},
                                      {TemplatePath("chart_first.xls"), "Toll"}}));
  ASSERT_NE(run.report, nullptr);
  EXPECT_EQ(run.Kind(3).sheetName.str(), "Sheet1(Conventional)");
  // "商品信息-税率" belongs to kinds 1 and 2 only: the kind-3 column stays empty.
  json conventional = xltest::StandardInvoice("3", 1, 11);
  conventional["InvoiceMainType"] = "Conventional";
  run.Write(Invoices({conventional}));
  json book = run.Close();
  // The sheets follow the order of the list, not the kind numbers: Toll is kind 2 and still comes
  // after Conventional, kind 3.
  EXPECT_EQ(xltest::SheetNames(book), (std::vector<std::string>{"Sheet1", "Sheet1(Conventional)", "Data"}));
  json sheet = xltest::Sheet(book, "Sheet1(Conventional)");
  EXPECT_EQ(Cell(sheet, "A3")["v"], "3");
  EXPECT_EQ(Cell(sheet, "C3")["v"], 10);
  EXPECT_TRUE(Cell(sheet, "D3")["v"].is_null());
  EXPECT_FALSE(Cell(sheet, "D3").is_null());
  EXPECT_DOUBLE_EQ(Cell(sheet, "E3")["v"].get<double>(), 0.13);
  EXPECT_EQ(Cell(sheet, "E3")["fmt"], "0.00%");
}

TEST(TemplateSheets, ALaterTemplateForTheSameKindWins) {
  // The two kind names differ only in case and resolve to the same kind, so the second entry
  // replaces the first in the map.
  ReportRun run(
      xltest::TemplateList({{TemplatePath("kind1.xls"), "Standard"}, {TemplatePath("chart_first.xls"), "standard"}}));
  ASSERT_NE(run.report, nullptr);
  EXPECT_EQ(run.report->reportTemplates.size(), 1u);
  EXPECT_EQ(run.Kind(1).sheetName.str(), "Data");
  run.Write(Invoices({xltest::StandardInvoice("1", 2, 22)}));
  json book = run.Close();
  // The replaced template's sheet stays in the workbook, but rows and totals go to the sheet that
  // the kind now points to.
  EXPECT_EQ(xltest::SheetNames(book), (std::vector<std::string>{"Sheet1", "Data"}));
  json first = xltest::Sheet(book, "Sheet1");
  EXPECT_EQ(first["max_row"], 2);  // header only: no rows, no totals
  json data = xltest::Sheet(book, "Data");
  EXPECT_EQ(Cell(data, "A3")["v"], "item0");
  EXPECT_EQ(Cell(data, "A4")["v"], "item1");
  EXPECT_EQ(Cell(data, "B4")["v"], 20);
  // Two header rows, data in rows 3 and 4, a blank row 5, then the totals in row 6.
  EXPECT_EQ(Cell(data, "A6")["t"], "f");
}

TEST(TemplateSheets, AnUnknownKindNameGetsHeaderAndAnEmptyTotalsRow) {
  ReportRun run(xltest::TemplateList({{TemplatePath("kind8.xls"), "Nonsense"}}));
  ASSERT_NE(run.report, nullptr);
  // A name that is not recognised is stored under kind 0 rather than dropped, so its sheet still
  // gets a header.
  ASSERT_EQ(run.report->reportTemplates.count(0), 1u);
  json inv = xltest::StandardInvoice("1", 2, 22);
  inv["InvoiceMainType"] = "Nonsense";
  run.Write(Invoices({inv}));
  json sheet = xltest::Sheet(run.Close(), "Medical");
  // The invoice has two goods lines under the same unknown name, yet no data row is written: rows
  // 1 and 2 are the header, 3 is blank and 4 holds the totals cells without a formula.
  EXPECT_EQ(sheet["max_row"], 4);
  EXPECT_TRUE(HasMerge(sheet, "A4:B4"));
  EXPECT_NE(Cell(sheet, "A4")["t"], "f");
}

// ---- Rows -----------------------------------------------------------------------------------

TEST(InvoiceRows, OneRowPerGoodsLineWithPerInvoiceCellsMerged) {
  ReportRun run(Kind1Spec());
  ASSERT_NE(run.report, nullptr);
  // Three goods lines, with the odd values spread over the second and third so that each parsing
  // rule shows in a cell of its own.
  json three = xltest::StandardInvoice("11111111", 3, 66);
  three["GoodsInfos"][1]["TaxScheme"] = "免税";
  three["GoodsInfos"][1]["Quantity"] = "1,234.00";
  three["GoodsInfos"][2]["TaxScheme"] = "";
  // The unit after the number is dropped when the value is read, so this cell is expected as the
  // number 12.5.
  three["GoodsInfos"][2]["Price"] = "12.5元";
  json one = xltest::StandardInvoice("22222222", 1, 11.3);
  json none = xltest::StandardInvoice("33333333", 0, 5);
  json missing = xltest::StandardInvoice("44444444", 0, 5);
  // An absent array and an empty one are separate inputs; neither adds a row.
  missing.erase("GoodsInfos");
  EXPECT_TRUE(run.Write(Invoices({three, one, none, missing})));
  // Starts at 2 and grows by the rows written: 3 for the first invoice, 1 for the second and 0 for
  // the last two, which gives 6.
  EXPECT_EQ(run.Kind(1).nextRow, 6);
  json sheet = xltest::Sheet(run.Close(), "Sheet1");

  // Per-invoice columns: one cell merged over the invoice's three rows.
  for (const char* range : {"A3:A5", "B3:B5", "C3:C5", "D3:D5", "K3:K5", "M3:M5"})
    EXPECT_TRUE(HasMerge(sheet, range)) << range;
  EXPECT_EQ(Cell(sheet, "C3")["v"], "11111111");
  // The text format goes with a string value, so the digits of an invoice number are not turned
  // into a quantity.
  EXPECT_EQ(Cell(sheet, "C3")["fmt"], "@");
  EXPECT_EQ(Cell(sheet, "K3")["v"], 66);
  EXPECT_EQ(Cell(sheet, "K3")["fmt"], "0.00");
  EXPECT_EQ(Cell(sheet, "M3")["v"], "甲公司");
  // Per-line columns: one value per row.
  EXPECT_EQ(Cell(sheet, "E3")["v"], "item0");
  EXPECT_EQ(Cell(sheet, "E4")["v"], "item1");
  EXPECT_EQ(Cell(sheet, "E5")["v"], "item2");
  EXPECT_EQ(Cell(sheet, "F3")["v"], 1);
  EXPECT_EQ(Cell(sheet, "F4")["v"], 1234);  // thousands separator dropped
  EXPECT_EQ(Cell(sheet, "G5")["v"], 12.5);
  EXPECT_EQ(Cell(sheet, "H5")["v"], 30);
  // Tax rates: 13% is 0.13 shown as a percentage, 免税 stays text, "" a formatted blank; the
  // column of one invoice shares one format.
  EXPECT_DOUBLE_EQ(Cell(sheet, "J3")["v"].get<double>(), 0.13);
  EXPECT_EQ(Cell(sheet, "J3")["fmt"], "0.00%");
  EXPECT_EQ(Cell(sheet, "J4")["v"], "免税");
  EXPECT_EQ(Cell(sheet, "J4")["t"], "s");
  EXPECT_FALSE(Cell(sheet, "J5").is_null());
  EXPECT_TRUE(Cell(sheet, "J5")["v"].is_null());
  // A column whose key is not in the catalogue: formatted empty cells in every row.
  for (const char* ref : {"L3", "L4", "L5", "L6"}) {
    EXPECT_FALSE(Cell(sheet, ref).is_null()) << ref;
    EXPECT_TRUE(Cell(sheet, ref)["v"].is_null()) << ref;
    EXPECT_EQ(Cell(sheet, ref)["fill"], "CCFFCC") << ref;
  }
  // The one-line invoice takes row 6 and merges nothing; the invoices without lines add no row.
  EXPECT_EQ(Cell(sheet, "C6")["v"], "22222222");
  // A merge that begins in row 6 would have "6:" in its range, as in "C6:C7".
  for (const auto& m : sheet["merges"]) EXPECT_EQ(m.get<std::string>().find("6:"), std::string::npos) << m;
  // Row 7 is the blank row before the totals, and it has a height but no cell in this column.
  EXPECT_TRUE(Cell(sheet, "C7").is_null());
  // Look of the data cells: template row 2.
  const json& e3 = Cell(sheet, "E3");
  EXPECT_EQ(e3["font"]["name"], "Courier New");
  EXPECT_EQ(e3["font"]["size"], 12.0);
  EXPECT_EQ(e3["font"]["color"], "0000FF");
  EXPECT_EQ(e3["fill"], "CCFFCC");
  EXPECT_EQ(e3["wrap"], true);
  EXPECT_EQ(e3["halign"], "left");
  EXPECT_EQ(e3["valign"], "center");
  EXPECT_EQ(sheet["rows"]["3"], 25.0);
  EXPECT_EQ(sheet["rows"]["6"], 25.0);
  // Blank row 7 and totals row 8 from template rows 3 and 4.
  EXPECT_EQ(sheet["rows"]["7"], 7.0);
  EXPECT_EQ(sheet["rows"]["8"], 40.0);
  EXPECT_TRUE(HasMerge(sheet, "A8:M8"));
  const json& total = Cell(sheet, "A8");
  EXPECT_EQ(total["t"], "f");
  // The sum runs from the first data row to the last, rows 3 to 6, and leaves out the blank row 7.
  EXPECT_NE(total["v"].get<std::string>().find("Text(Sum(F3:F6),\"0.00\")"), std::string::npos);
  EXPECT_EQ(total["font"]["name"], "Times New Roman");
  EXPECT_EQ(total["font"]["bold"], true);
  EXPECT_EQ(total["font"]["color"], "FF0000");
  EXPECT_EQ(total["fill"], "FFFF99");
  // Two header rows, four data rows, one blank and one totals row.
  EXPECT_EQ(sheet["max_row"], 8);
}

// Every cell of an invoice in a column shares one format, whose number format the last value
// that sets one decides, whatever row that value is in; the next invoice starts afresh.
TEST(InvoiceRows, TheLastValueOfAColumnDecidesTheNumberFormatOfTheInvoicesCells) {
  struct Case {
    std::vector<std::string> rates;  // TaxScheme of the goods lines
    std::vector<json> values;        // what each row shows
    std::string format;              // the number format every row shows it with
  };
  // In the first case "13%" sets a percentage, the text sets nothing and "6" sets "0.00", so all
  // three rows show "0.00", even the 0.13. In the second the percentage is the last to be set and
  // the plain 6 takes it too. The third sets none and gets General, which also shows that the
  // format of the invoice before it is not kept.
  const std::vector<Case> cases = {
      {{"13%", "免税", "6"}, {0.13, "免税", 6}, "0.00"},
      {{"6", "13%", "免税"}, {6, 0.13, "免税"}, "0.00%"},
      {{"免税", "", "免税"}, {"免税", nullptr, "免税"}, "General"},
      {{"5%"}, {0.05}, "0.00%"},
  };
  ReportRun run(Kind1Spec());
  ASSERT_NE(run.report, nullptr);
  std::vector<json> invoices;
  for (size_t c = 0; c < cases.size(); ++c) {
    // The case index serves as the invoice number, so the number read back from column C tells
    // which case a row belongs to.
    json inv = xltest::StandardInvoice(std::to_string(c), static_cast<int>(cases[c].rates.size()), 1);
    for (size_t i = 0; i < cases[c].rates.size(); ++i) inv["GoodsInfos"][i]["TaxScheme"] = cases[c].rates[i];
    invoices.push_back(inv);
  }
  run.Write(Invoices(invoices));
  json sheet = xltest::Sheet(run.Close(), "Sheet1");
  // Runs on through all the invoices, since they are written one below the other: the cases take
  // rows 3 to 5, 6 to 8, 9 to 11 and 12.
  int row = 3;
  for (size_t c = 0; c < cases.size(); ++c) {
    const int first = row;
    for (size_t i = 0; i < cases[c].values.size(); ++i, ++row) {
      const json& cell = Cell(sheet, "J" + std::to_string(row));
      SCOPED_TRACE("case " + std::to_string(c) + " row " + std::to_string(row));
      ASSERT_FALSE(cell.is_null());
      // Numbers are compared as doubles, because a decimal fraction such as 0.13 need not read
      // back bit for bit the same.
      if (cases[c].values[i].is_number())
        EXPECT_DOUBLE_EQ(cell["v"].get<double>(), cases[c].values[i].get<double>());
      else
        EXPECT_EQ(cell["v"], cases[c].values[i]);
      EXPECT_EQ(cell["fmt"], cases[c].format);
      // The goods line's own values sit in the same row.
      EXPECT_EQ(Cell(sheet, "E" + std::to_string(row))["v"], "item" + std::to_string(i));
    }
    // The invoice's own values: one cell merged over its rows when it has several.
    EXPECT_EQ(Cell(sheet, "C" + std::to_string(first))["v"], std::to_string(c));
    const std::string range = "C" + std::to_string(first) + ":C" + std::to_string(row - 1);
    // The last case has one row, so its range would be "C12:C12" and no merge is expected; the
    // first has "C3:C5".
    EXPECT_EQ(HasMerge(sheet, range), row - 1 > first) << range;
  }
}

TEST(InvoiceRows, TotalsFormulaOverTenDataRows) {
  ReportRun run(Kind1Spec());
  ASSERT_NE(run.report, nullptr);
  std::vector<json> list;
  // Five invoices of two lines fill rows 3 to 12, which puts the blank row at 13 and the totals at
  // 14.
  for (int i = 0; i < 5; ++i) list.push_back(xltest::StandardInvoice(std::to_string(i), 2, 33));
  run.Write(Invoices(list));
  json sheet = xltest::Sheet(run.Close(), "Sheet1");
  EXPECT_EQ(Cell(sheet, "A14")["v"],
            "=CONCATENATE(\"总计：数量：\",Text(Sum(F3:F12),\"0.00\"),\"    总金额：\",Text(Sum(H3:H12),\"0.00\"),"
            "\"    总税额：\",Text(Sum(I3:I12),\"0.00\"),\"    价税合计：\",Text(Sum(K3:K12),\"0.00\"))");
  EXPECT_TRUE(Cell(sheet, "A13").is_null());  // the blank row
  // A reader of stored results (openpyxl data_only, Calc without recalculation) sees the totals
  // the formula computes, worked out here from the data cells as read back.
  double sums[4] = {0, 0, 0, 0};
  // Same order as sums and as the labels in the text: quantity, amount, tax, total with tax.
  const char* cols[4] = {"F", "H", "I", "K"};
  for (int row = 3; row <= 12; ++row)
    for (int k = 0; k < 4; ++k) {
      const std::string at = cols[k] + std::to_string(row);
      // The invoice total is one cell merged over two rows, so the lower row holds no number in K
      // and is passed over. Each invoice's 33 is counted once, five times in all, which makes
      // 165.00.
      if (!sheet["cells"].contains(at)) continue;
      const json& v = sheet["cells"][at]["v"];
      if (v.is_number()) sums[k] += v.get<double>();
    }
  char expected[256];
  std::snprintf(expected, sizeof expected, "总计：数量：%.2f    总金额：%.2f    总税额：%.2f    价税合计：%.2f",
                sums[0], sums[1], sums[2], sums[3]);
  // Guards against a comparison that would pass on zeros alone, with no data cell found.
  EXPECT_GT(sums[1], 0);
  EXPECT_EQ(Cell(sheet, "A14")["cached"], expected);
  // Page setup: A4 landscape, one page wide, the header rows on every page.
  EXPECT_EQ(sheet["page"]["orientation"], "landscape");
  EXPECT_EQ(sheet["page"]["paper"], 9);
  EXPECT_EQ(sheet["page"]["fit"], true);
  // fitToWidth 1 is the format's default, which the writer leaves unwritten.
  EXPECT_TRUE(sheet["page"]["fit_width"].is_null() || sheet["page"]["fit_width"] == 1) << sheet["page"];
  // Zero leaves the number of pages in height open, so a long list runs over as many pages as it
  // needs.
  EXPECT_EQ(sheet["page"]["fit_height"], 0);
  EXPECT_EQ(sheet["page"]["title_rows"], "$1:$2");
}

TEST(InvoiceRows, AnEmptyReportStillGetsBlankAndTotalsRows) {
  ReportRun run(Kind1Spec());
  ASSERT_NE(run.report, nullptr);
  json sheet = xltest::Sheet(run.Close(), "Sheet1");
  // Without data the blank row follows the header directly: row 3 is blank and row 4 holds the
  // totals.
  EXPECT_EQ(sheet["max_row"], 4);
  EXPECT_EQ(sheet["rows"]["3"], 7.0);
  EXPECT_EQ(sheet["rows"]["4"], 40.0);
  // The last data row lies before the first, so the ranges read F3:F2. A spreadsheet takes that as
  // rows 2 and 3, a header text and a blank, and Sum counts neither.
  EXPECT_EQ(Cell(sheet, "A4")["v"],
            "=CONCATENATE(\"总计：数量：\",Text(Sum(F3:F2),\"0.00\"),\"    总金额：\",Text(Sum(H3:H2),\"0.00\"),"
            "\"    总税额：\",Text(Sum(I3:I2),\"0.00\"),\"    价税合计：\",Text(Sum(K3:K2),\"0.00\"))");
}

TEST(InvoiceRows, TheLongestPerLineArrayDecidesTheRows) {
  ReportRun run(xltest::TemplateList({{TemplatePath("kind7.xls"), "Passenger"}}));
  ASSERT_NE(run.report, nullptr);
  // Two goods lines and three travellers, so the travellers decide and the invoice takes three
  // rows. The second invoice has the same goods and one traveller, so there the goods decide and
  // it takes two.
  json moreTravellers = {
      {"InvoiceMainType", "Passenger"},
      {"InvoiceNo", "70000001"},
      {"TaxInclusiveTotalAmount", "300.00"},
      {"GoodsInfos", {{{"Item", "机票"}, {"Amount", "100"}}, {{"Item", "燃油"}, {"Amount", "20"}}}},
      {"PassengerTransportations",
       {{{"NameOfPassenger", "张三"}}, {{"NameOfPassenger", "李四"}}, {{"NameOfPassenger", "王五"}}}}};
  json fewerTravellers = moreTravellers;
  fewerTravellers["InvoiceNo"] = "70000002";
  // The outermost braces make an array of one object; with one pair fewer it would be a plain
  // object.
  fewerTravellers["PassengerTransportations"] = {{{"NameOfPassenger", "赵六"}}};
  run.Write(Invoices({moreTravellers, fewerTravellers}));
  // Two header rows, then 3 and 2 data rows: 2 + 3 + 2 = 7.
  EXPECT_EQ(run.Kind(7).nextRow, 7);
  json sheet = xltest::Sheet(run.Close(), "Passenger");
  EXPECT_TRUE(HasMerge(sheet, "A3:A5"));
  EXPECT_TRUE(HasMerge(sheet, "F3:F5"));
  EXPECT_EQ(Cell(sheet, "F3")["v"], 300);
  EXPECT_EQ(Cell(sheet, "G3")["v"], "张三");
  EXPECT_EQ(Cell(sheet, "G5")["v"], "王五");
  EXPECT_EQ(Cell(sheet, "B4")["v"], "燃油");
  EXPECT_TRUE(Cell(sheet, "B5")["v"].is_null());  // two goods lines: the third row has none
  EXPECT_TRUE(Cell(sheet, "D5")["v"].is_null());
  EXPECT_TRUE(HasMerge(sheet, "A6:A7"));
  EXPECT_EQ(Cell(sheet, "G6")["v"], "赵六");
  // Where the shorter array has run out, the cell is still written with its format and stays
  // empty.
  EXPECT_FALSE(Cell(sheet, "G7").is_null());
  EXPECT_TRUE(Cell(sheet, "G7")["v"].is_null());
  // The data ends in row 7 and row 8 is blank, so the totals are in row 9 and sum rows 3 to 7.
  EXPECT_NE(Cell(sheet, "A9")["v"].get<std::string>().find("\"    金额：\",Text(Sum(D3:D7)"), std::string::npos);
}

TEST(InvoiceRows, KindSixTotalsLeaveOutTheQuantityItsTemplateLacks) {
  ReportRun run(xltest::TemplateList({{TemplatePath("kind6.xls"), "Architectural"}}));
  ASSERT_NE(run.report, nullptr);
  json inv = xltest::StandardInvoice("6", 1, 11);
  inv["InvoiceMainType"] = "Architectural";
  run.Write(Invoices({inv}));
  json sheet = xltest::Sheet(run.Close(), "Building");
  const std::string formula = Cell(sheet, "A5")["v"];
  // With a single data row the reference is the cell C3 and not a range. The label keeps the
  // spaces that would set it off from a quantity before it. A search that may match only at
  // position 0 works as a test for the beginning of the text.
  EXPECT_EQ(formula.rfind("=CONCATENATE(\"    金额：\",Text(Sum(C3),\"0.00\")", 0), 0u) << formula;
  EXPECT_EQ(formula.find("数量"), std::string::npos) << formula;
}

TEST(InvoiceRows, KindsWithoutCatalogueGetNoRowsAndNoFormula) {
  ReportRun run(
      xltest::TemplateList({{TemplatePath("kind8.xls"), "Medical"}, {TemplatePath("kind1.xls"), "Standard"}}));
  ASSERT_NE(run.report, nullptr);
  json medical = xltest::StandardInvoice("8", 3, 33);
  medical["InvoiceMainType"] = "Medical";
  run.Write(Invoices({medical, xltest::StandardInvoice("1", 1, 11)}));
  // Three goods lines were offered and none was written, so the row has not moved from its start
  // below the header.
  EXPECT_EQ(run.Kind(8).nextRow, 2);
  json book = run.Close();
  json sheet = xltest::Sheet(book, "Medical");
  EXPECT_EQ(sheet["max_row"], 4);
  EXPECT_TRUE(HasMerge(sheet, "A4:B4"));
  EXPECT_TRUE(Cell(sheet, "A3").is_null());
  EXPECT_TRUE(Cell(sheet, "A4")["v"].is_null());
  EXPECT_EQ(Cell(sheet, "A4")["fill"], "FFFF99");
  // The other sheet is not affected: one data row in 3, a blank 4 and the formula in row 5.
  EXPECT_EQ(Cell(xltest::Sheet(book, "Sheet1"), "A5")["t"], "f");
}

TEST(InvoiceRows, AKeyInTwoColumnsFillsBothAndTheTotalsUseTheRightOne) {
  ReportRun run(TemplatePath("dup_key.xls"));
  ASSERT_NE(run.report, nullptr);
  // The lookup from key to column holds one column per key, and here it is the right one, D. The
  // data cells are filled in both columns that carry the key, while the totals take their column
  // from this lookup.
  EXPECT_EQ(run.Kind(1).columns.at(CCA_String("商品信息-金额")).column, 3);
  run.Write(Invoices({xltest::StandardInvoice("1", 2, 33)}));
  json sheet = xltest::Sheet(run.Close(), "Twice");
  EXPECT_EQ(Cell(sheet, "B3")["v"], 10);
  EXPECT_EQ(Cell(sheet, "D3")["v"], 10);
  EXPECT_EQ(Cell(sheet, "D4")["v"], 20);
  const std::string formula = Cell(sheet, "A6")["v"];
  EXPECT_NE(formula.find("总金额：\",Text(Sum(D3:D4)"), std::string::npos) << formula;
  EXPECT_NE(formula.find("总计：数量：\",Text(Sum(C3:C4)"), std::string::npos) << formula;
}

TEST(InvoiceRows, ATotalsModelOfOneCellGivesNoMerge) {
  ReportRun run(TemplatePath("one_total_cell.xls"));
  ASSERT_NE(run.report, nullptr);
  run.Write(Invoices({xltest::StandardInvoice("1", 1, 11)}));
  json sheet = xltest::Sheet(run.Close(), "One");
  EXPECT_EQ(Cell(sheet, "A5")["t"], "f");
  // The totals row is row 5, so no merge may begin at A5. The search gives 0 only when the range
  // starts with that text.
  for (const auto& m : sheet["merges"]) EXPECT_NE(m.get<std::string>().rfind("A5", 0), 0u) << m;
}

// ---- JSON shapes ----------------------------------------------------------------------------

TEST(WriteReportJson, ShapesOfTheInvoiceText) {
  struct Case {
    const char* what;
    json text;
    std::vector<std::string> numbers;  // invoice numbers written, in row order
  };
  json a = xltest::StandardInvoice("A", 1, 1);
  json lower = xltest::StandardInvoice("B", 1, 1);
  lower["InvoiceMainType"] = "standard";
  json unknown = xltest::StandardInvoice("C", 1, 1);
  unknown["InvoiceMainType"] = "Unknown";
  json nameless = xltest::StandardInvoice("D", 1, 1);
  nameless.erase("InvoiceMainType");
  // Has no kind name, like the invoice before it. Inside the Invoices array that gets it skipped,
  // while as the root object it is written as kind 1.
  json rootOnly = xltest::StandardInvoice("E", 1, 1);
  rootOnly.erase("InvoiceMainType");
  json both = Invoices({a});
  both["GoodsInfos"] = rootOnly["GoodsInfos"];
  // Once an Invoices member is there, the goods lines at the root are not used, even though this
  // member is an object and gives no invoice itself.
  json invoicesObject = {{"Invoices", a}, {"GoodsInfos", rootOnly["GoodsInfos"]}};
  json toll = xltest::StandardInvoice("F", 1, 1);
  toll["InvoiceMainType"] = "Toll";

  // Each invoice has one goods line and a letter as its number, so the letters read back tell
  // which invoices were written and in what order.
  const Case cases[] = {
      {"kind names without case; unknown and missing names skipped",
       Invoices({a, lower, unknown, nameless}),
       {"A", "B"}},
      {"Invoices and a root GoodsInfos: only the elements", both, {"A"}},
      {"Invoices as an object writes nothing", invoicesObject, {}},
      {"a single root invoice is kind 1", rootOnly, {"E"}},
      {"a kind without template is skipped", Invoices({toll, a}), {"A"}},
      {"an object without either member", json{{"Other", 1}}, {}},
  };
  for (const Case& c : cases) {
    ReportRun run(Kind1Spec());
    ASSERT_NE(run.report, nullptr);
    EXPECT_TRUE(run.Write(c.text)) << c.what;
    json sheet = xltest::Sheet(run.Close(), "Sheet1");
    std::vector<std::string> numbers;
    // Reads down column C from the first data row. It stops at the blank row, where C has no cell,
    // or at the totals, where A holds a formula; with nothing written it stops at row 3 at once.
    for (int row = 3;
         !Cell(sheet, "C" + std::to_string(row)).is_null() && Cell(sheet, "A" + std::to_string(row))["t"] != "f"; ++row)
      numbers.push_back(Cell(sheet, "C" + std::to_string(row))["v"]);
    EXPECT_EQ(numbers, c.numbers) << c.what;
  }
  // Text that is not JSON writes nothing and fails quietly.
  ReportRun run(Kind1Spec());
  EXPECT_FALSE(WriteReportJson(*run.report, "{not json"));
  EXPECT_TRUE(WriteReportJson(*run.report, rootOnly.dump().c_str()));
  // This row is written even though the call returns false, so the result does not tell whether
  // rows were added. The bad text adds none, then the root invoice and this list add one each,
  // taking nextRow from 2 to 4.
  EXPECT_FALSE(WriteReportJson(*run.report, Invoices({a}).dump().c_str()));
  EXPECT_EQ(run.Kind(1).nextRow, 4);
}

// Builds one goods line with the given amount and 13% tax on it. The type goes into the extra JSON
// text, where the report finds it when it chooses which lines to list.
G_GoodsInfosData Line(const char* item, double amount, int type) {
  G_GoodsInfosData g;
  g.Item = item;
  g.Quantity = "2";
  g.Price = "5";
  g.Amount = amount;
  g.TaxAmount = amount * 0.13;
  g.TaxScheme = "13%";
  g.ExtraJson.Format("{\"Type\":%d}", type);
  g.ExtraJsonType = "string";
  return g;
}

TEST(WriteExcelReportInvoice, ARecordIsListedAsKindOne) {
  G_InvoiceInfoData record;
  record.InvoiceCode = "044001900111";
  record.InvoiceNo = "55555555";
  record.IssueDate = "2024年03月04日";
  record.TaxInclusiveTotalAmount = 33.9;
  record.Buyer.BuyerName = "丙公司";
  // The types run 1, 2, 1, so picking the lines of type 1 has to skip the one in the middle.
  record.GoodsInfos.Add(Line("办公用品", 10, 1));
  record.GoodsInfos.Add(Line("清单商品", 20, 2));
  record.GoodsInfos.Add(Line("纸张", 20, 1));
  {
    ReportRun run(Kind1Spec());
    ASSERT_NE(run.report, nullptr);
    // Without options the lines of type 1 are listed: two rows, 3 and 4. The second call takes the
    // same record with type 2 and adds row 5.
    EXPECT_TRUE(run.invoice.WriteExcelReportInvoice(&run.ctx, run.report, &record, nullptr));
    // Goods-list lines are chosen through the options.
    EXPECT_TRUE(
        run.invoice.WriteExcelReportInvoice(&run.ctx, run.report, &record, xltest::ToTQJson({{"GoodsInfosType", 2}})));
    json sheet = xltest::Sheet(run.Close(), "Sheet1");
    EXPECT_EQ(Cell(sheet, "C3")["v"], "55555555");
    // The merge ends at row 4, because the second call counts as a separate invoice although it
    // comes from the same record.
    EXPECT_TRUE(HasMerge(sheet, "C3:C4"));
    EXPECT_EQ(Cell(sheet, "E3")["v"], "办公用品");
    EXPECT_EQ(Cell(sheet, "E4")["v"], "纸张");
    EXPECT_EQ(Cell(sheet, "E5")["v"], "清单商品");
    EXPECT_DOUBLE_EQ(Cell(sheet, "K3")["v"].get<double>(), 33.9);
    EXPECT_EQ(Cell(sheet, "M3")["v"], "丙公司");
    EXPECT_EQ(record.GoodsInfos.GetSize(), 3);  // the caller's record is unchanged
  }
  {
    ReportRun run(xltest::TemplateList({{TemplatePath("kind7.xls"), "Passenger"}}));
    ASSERT_NE(run.report, nullptr);
    // A record is written as kind 1 and this report has a template for kind 7 alone, so no row is
    // added. The call still returns true and reports no error.
    EXPECT_TRUE(run.invoice.WriteExcelReportInvoice(&run.ctx, run.report, &record, nullptr));
    EXPECT_EQ(run.Kind(7).nextRow, 2);
    EXPECT_TRUE(run.ctx.Reports().empty());
  }
}

}  // namespace
