// Every interface operation called with a context that holds no document.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "host/ca_xml.h"
#include "runtime/tq_host.h"
#include "invoice/ofd_invoice.h"
#include "plugin/plugin_log.h"

namespace {

// Runs a table of OFDInvoice calls, each on a new invoice object and a new context without a
// document, and checks what comes back. A case is judged on three things: the operation's result,
// the exact sequence of errors the context received, and optionally one line in the plugin log.
// Each expected error names the setter it came through as well as its code and message. The
// plugin's global logger is replaced by a local one that keeps its lines while the table runs, and
// is put back afterwards.
struct Report {
  std::string via;
  TQErrorCode code;
  std::string message;
};

// An empty reports list is itself an expectation: the context must receive nothing. A null logLine
// only skips the log check.
struct Case {
  const char* name;
  // Runs the operation; returns whether its result is the expected one.
  std::function<bool(OFDInvoice&, TQContext&)> run;
  std::vector<Report> reports;  // exactly what the context receives
  const char* logLine = nullptr;
};

// These three share one code, so the setter name and the message are what tell them apart.
// Messages are compared exactly, including the full-width "！" in the second.
const Report kNotOpen{"SetError", 0x2000002, "The document is not open"};
const Report kInvalidParam{"SetErrorInfo", 0x2000002, "ErrorMessage:Invalid param！"};
const Report kNoTemplate{"SetErrorInfo", 0x2000002, "No Template founded"};

// The process id keeps test processes running at the same time from using the same output file.
std::string TempXlsx() { return "/tmp/billtally-nodoc-" + std::to_string(getpid()) + ".xlsx"; }

TEST(OperationsWithoutDocument, EachReportsWhatItSaysAndReturnsItsFailureValue) {
  const std::string output = TempXlsx();
  std::vector<Case> cases = {
      {"EnableAllOperations",
       [](OFDInvoice& o, TQContext&) {
         o.EnableAllOperations();
         const uint8_t* flags = o.OperationFlags();
         // Flags 1 to 15 must be set, while the neighbours 0 and 16 must stay 0, which catches a
         // fill that starts too early or runs too far.
         for (int i = 1; i <= 15; ++i)
           if (flags[i] != 1) return false;
         return flags[0] == 0 && flags[16] == 0;
       },
       {}},
      {"IsInvoice",
       [](OFDInvoice& o, TQContext& c) { return !o.IsInvoice(&c); },
       {kNotOpen},
       "error: OFDInvoice::IsInvoice the docment is not open return false.47"},
      {"GetInvoiceData",
       [](OFDInvoice& o, TQContext& c) { return o.GetInvoiceData(&c, nullptr) == nullptr; },
       {kInvalidParam},
       "error: OFDInvoice::GetInvoiceData ctx get doc is null, error,LINE:4650"},
      {"GetInvoiceData with parameters",
       [](OFDInvoice& o, TQContext& c) {
         // Valid parameters change nothing: the result and the report are the same as with null.
         return o.GetInvoiceData(&c, TQJsonFactory::ParseJsonString(R"({"IndexRange":"0"})")) == nullptr;
       },
       {kInvalidParam}},
      {"GetInvoiceInfoFromDom",
       [](OFDInvoice& o, TQContext& c) {
         G_InvoiceInfoData r;
         // Comparing with a fresh record shows that the failed call filled in no field.
         return !o.GetInvoiceInfoFromDom(&c, nullptr, &r) && r == G_InvoiceInfoData();
       },
       {{"SetError", 0x2000002, "GetInvoiceData get IG_Docment error!"}}},
      {"GetInvoiceInfo",
       [](OFDInvoice& o, TQContext& c) {
         G_InvoiceInfoData r;
         return !o.GetInvoiceInfo(&c, &r) && r == G_InvoiceInfoData();
       },
       {kNotOpen}},
      {"GetInvoiceXmlFromDom",
       [](OFDInvoice& o, TQContext& c) {
         // Unlike the record call, the XML call still returns a document when it fails. The
         // searched tag has no closing bracket, so it matches whether the empty element is written
         // as a pair or self-closed.
         std::string xml = o.GetInvoiceXmlFromDom(&c, nullptr).str();
         return xml.find("eInvoice") != std::string::npos && xml.find("<fp:InvoiceCode") != std::string::npos;
       },
       {{"SetError", 0x2000002, "GetInvoiceData get IG_Docment error!"}}},
      {"GetInvoiceXml",
       [](OFDInvoice& o, TQContext& c) {
         std::string xml = o.GetInvoiceXml(&c).str();
         return xml.find("eInvoice") != std::string::npos && xml.find("<fp:InvoiceCode") != std::string::npos;
       },
       {kNotOpen}},
      {"CreateExcelReport without template",
       [output](OFDInvoice& o, TQContext& c) { return o.CreateExcelReport(&c, nullptr, output.c_str()) == nullptr; },
       {{"SetErrorInfo", 0x2000002, "The templete document param error"}}},
      {"CreateExcelReport with empty template",
       [output](OFDInvoice& o, TQContext& c) { return o.CreateExcelReport(&c, "", output.c_str()) == nullptr; },
       {{"SetErrorInfo", 0x2000002, "The templete document param error"}}},
      {"CreateExcelReport without output",
       [](OFDInvoice& o, TQContext& c) { return o.CreateExcelReport(&c, "/nonexistent/t.xls", nullptr) == nullptr; },
       {{"SetErrorInfo", 0x200000A, "The output document is not created"}}},
      {"CreateExcelReport with a missing template",
       [output](OFDInvoice& o, TQContext& c) {
         // A non-empty path passes the parameter check that rejects null and "" with 0x2000002,
         // and fails on opening with 0x200000A instead. The preceding case also names a
         // nonexistent template but expects the output message, so a null output is reported
         // first.
         return o.CreateExcelReport(&c, "/nonexistent/template.xls", output.c_str()) == nullptr;
       },
       {{"SetErrorInfo", 0x200000A, "The templete document is not open"}}},
      {"ReservedOperation", [](OFDInvoice& o, TQContext& c) { return !o.ReservedOperation(&c, nullptr); }, {}},
      {"WriteExcelReportJson",
       [](OFDInvoice& o, TQContext& c) {
         // The missing template decides the outcome whatever the invoices argument holds; the next
         // case passes null there and expects the same report.
         return !o.WriteExcelReportJson(&c, nullptr, TQJsonFactory::ParseJsonString(R"({"Invoices":[]})"));
       },
       {kNoTemplate}},
      {"WriteExcelReportJson without invoices",
       [](OFDInvoice& o, TQContext& c) { return !o.WriteExcelReportJson(&c, nullptr, nullptr); },
       {kNoTemplate}},
      {"WriteExcelReportInvoice",
       [](OFDInvoice& o, TQContext& c) {
         G_InvoiceInfoData r;
         return !o.WriteExcelReportInvoice(&c, nullptr, &r, nullptr);
       },
       {kNoTemplate}},
      {"WriteExcelReportInvoice without record",
       [](OFDInvoice& o, TQContext& c) { return !o.WriteExcelReportInvoice(&c, nullptr, nullptr, nullptr); },
       {kNoTemplate}},
      {"CloseExcelReport", [](OFDInvoice& o, TQContext& c) { return !o.CloseExcelReport(&c, nullptr); }, {kNoTemplate}},
      {"MergeInvoices without files",
       [](OFDInvoice& o, TQContext& c) {
         // With an empty list the merge returns null without reporting an error, and it must not
         // leave a new document in the context.
         CCA_ArrayTemplate<CCA_WString> files;
         return o.MergeInvoices(&c, files, "/tmp/billtally-nodoc-merge.ofd", nullptr) == nullptr &&
                c.GetDocument() == nullptr;
       },
       {}},
      {"InvoiceInfoToJson",
       [](OFDInvoice& o, TQContext& c) {
         // Rendering needs only the record, so it succeeds here and gives all 25 members with an
         // empty goods array.
         TQSharedPtr<TQJson> json = o.InvoiceInfoToJson(&c, G_InvoiceInfoData(), nullptr);
         return json && json->IsObject() && json->MemberCount() == 25 &&
                json->GetMember("GoodsInfos")->GetArraySize() == 0;
       },
       {}},
      {"CheckInvoice",
       [](OFDInvoice& o, TQContext& c) { return o.CheckInvoice(&c, nullptr) == 0; },
       {kNotOpen},
       "info: OFDInvoice::CheckInvoice return G_InvoiceInfoData:0.line:832"},
      {"GetInvoiceMetaData",
       [](OFDInvoice& o, TQContext& c) {
         // The preset note shows that a failed call leaves the caller's record alone; a blank
         // record could not reveal that it had been cleared.
         G_InvoiceInfoData r;
         r.Note = "kept";
         return !o.GetInvoiceMetaData(&c, &r) && r.Note.str() == "kept";
       },
       {kNotOpen}},
      {"GetInvoiceType",
       [](OFDInvoice& o, TQContext& c) { return o.GetInvoiceType(&c, 0, nullptr) == InvoiceTypeInfo{}; },
       {},
       "error: OFDInvoice::GetInvoiceType ctx get doc is null, error,LINE:4782"},
      {"GetInvoiceType out of range",
       [](OFDInvoice& o, TQContext& c) { return o.GetInvoiceType(&c, -5, nullptr) == InvoiceTypeInfo{}; },
       {}},
  };

  TQLogger logger;
  logger.SetLevel(-1);
  logger.SetKeepLines(true);
  // The previous logger is remembered because PluginLogger is global and the replacement lives
  // only as long as this test.
  ITQLogger* saved = PluginLogger;
  PluginLogger = &logger;
  // The process context exists whenever the plugin runs (the entry point makes it).
  const bool madeContext = CCA_Context::Get() == nullptr;
  // The context is created only if none exists, and madeContext makes sure that only one created
  // here is destroyed at the end.
  if (madeContext) CCA_Context::Create();
  TQHost host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a line logged by an earlier case could satisfy the search for a later one.
    logger.ClearLines();
    // A new object per case keeps state such as the flags set by EnableAllOperations from carrying
    // over.
    OFDInvoice invoice(TQ_DOC_OFD);
    TQContext ctx(&host);
    ASSERT_EQ(ctx.GetDocument(), nullptr);
    EXPECT_TRUE(c.run(invoice, ctx)) << "unexpected result";
    // The sizes must agree before the loop indexes both lists, and this also catches surplus
    // reports.
    ASSERT_EQ(ctx.Reports().size(), c.reports.size());
    for (size_t i = 0; i < c.reports.size(); ++i) {
      EXPECT_EQ(ctx.Reports()[i].via, c.reports[i].via);
      EXPECT_EQ(ctx.Reports()[i].code, c.reports[i].code);
      EXPECT_EQ(ctx.Reports()[i].message, c.reports[i].message);
    }
    if (c.logLine) {
      // The search compares whole lines, so the level prefix such as "error: " and the number at
      // the end are part of what is expected.
      auto lines = logger.Lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.logLine), lines.end()) << c.logLine;
    }
  }
  PluginLogger = saved;
  if (madeContext) CCA_Context::Destroy();
  // The cases expect no report to be produced, so the file may well not exist; the result of
  // remove is therefore ignored.
  std::remove(output.c_str());
}

}  // namespace
