/*
 * Gives the Excel tests their files and their view of the results. A single scratch folder per
 * process, created on first use, holds the generated templates and the output workbooks, and is
 * removed at exit unless an environment variable keeps it. Templates are made by a Perl script and
 * workbooks are read by a Python script, both run through the same pipe helper, which turns a
 * failing command into an exception. The JSON builders need neither the folder nor the scripts.
 */
#include "tests/excel/excel_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace xltest {
namespace {

// Collects standard output until end of file and only then calls pclose, which waits for the
// command. The number in the error text is the raw wait status, so an exit code of 1 shows as 256
// on Linux.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  int rc = pclose(pipe);
  if (rc != 0) throw std::runtime_error("command failed (" + std::to_string(rc) + "): " + command);
  return out;
}

struct Scratch {
  std::string root;
  std::string templates;
  int counter = 0;
  Scratch() {
    // mkdtemp writes the chosen name over the X characters, so the pattern must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/billtally-excel-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) throw std::runtime_error("mkdtemp failed");
    root = made;
    templates = root + "/templates";
    fs::create_directories(templates);
    RunCommand("/usr/bin/perl " EXCEL_TEST_DIR "/make_test_templates.pl '" + templates + "' 2>&1");
  }
  // The variable counts as set even when its value is empty. The error_code form of remove_all
  // reports a failed removal without throwing from the destructor.
  ~Scratch() {
    std::error_code ec;
    if (!std::getenv("BILLTALLY_KEEP_EXCEL_OUTPUT")) fs::remove_all(root, ec);
  }
};

// The local static is built on the first call and destroyed at normal exit, so the Perl script
// runs once however many tests ask for a path.
Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

}  // namespace

const std::string& TemplateDir() { return TheScratch().templates; }
std::string TemplatePath(const std::string& name) { return TemplateDir() + "/" + name; }
std::string DefaultTemplateDir() { return EXCEL_DEFAULT_TEMPLATE_DIR; }

std::string OutputPath(const std::string& name) {
  Scratch& s = TheScratch();
  // The counter keeps repeated names apart: asking twice for "a.xlsx" gives "1-a.xlsx" and then
  // "2-a.xlsx" if no other path was requested.
  return s.root + "/" + std::to_string(++s.counter) + "-" + name;
}

std::string TemplateList(const std::vector<std::pair<std::string, std::string>>& entries) {
  nlohmann::json list = {{"Templates", nlohmann::json::array()}};
  for (const auto& [path, kind] : entries) list["Templates"].push_back({{"FilePath", path}, {"InvoiceMainType", kind}});
  return list.dump();
}

nlohmann::json ReadXlsx(const std::string& path) {
  return nlohmann::json::parse(RunCommand("/usr/bin/python3 " EXCEL_TEST_DIR "/read_xlsx.py '" + path + "'"));
}

nlohmann::json Sheet(const nlohmann::json& book, const std::string& name) {
  for (const auto& s : book["sheets"])
    if (s["name"] == name) return s;
  return nlohmann::json();
}

std::vector<std::string> SheetNames(const nlohmann::json& book) {
  std::vector<std::string> names;
  for (const auto& s : book["sheets"]) names.push_back(s["name"]);
  return names;
}

TQSharedPtr<TQJson> ToTQJson(const nlohmann::json& j) { return TQJsonFactory::ParseJsonString(j.dump().c_str()); }

// The total is stored as given and not derived from the lines. For count 3 the amounts are 10, 20
// and 30 and the taxes 1, 2 and 3, so a caller wanting a consistent invoice passes 66.
nlohmann::json StandardInvoice(const std::string& number, int count, double total) {
  nlohmann::json inv = {{"InvoiceMainType", "Standard"},        {"IssueDate", "2024年01月02日"},
                        {"InvoiceCode", "011002300111"},        {"InvoiceNo", number},
                        {"InvoiceCheckCode", "12345 67890"},    {"TaxInclusiveTotalAmount", total},
                        {"Buyer", {{"BuyerName", "甲公司"}}},   {"Seller", {{"SellerName", "乙公司"}}},
                        {"GoodsInfos", nlohmann::json::array()}};
  for (int i = 0; i < count; ++i)
    inv["GoodsInfos"].push_back({{"Item", "item" + std::to_string(i)},
                                 {"Quantity", std::to_string(i + 1)},
                                 {"Price", "10"},
                                 {"Amount", 10.0 * (i + 1)},
                                 {"TaxAmount", 1.0 * (i + 1)},
                                 {"TaxScheme", "13%"}});
  return inv;
}

}  // namespace xltest
