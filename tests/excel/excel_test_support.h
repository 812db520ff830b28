// Shared helpers of the Excel list tests: the .xls templates made for the run, reading an
// .xlsx back with openpyxl, and invoice JSON builders.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/tq_json.h"

namespace xltest {

// Folder of the test templates written by make_test_templates.pl for this process.
const std::string& TemplateDir();
std::string TemplatePath(const std::string& name);
// Folder of the shipped default templates (data/templates in the source tree).
std::string DefaultTemplateDir();
// A fresh path for an output workbook inside this process's scratch folder.
std::string OutputPath(const std::string& name);
// A JSON template list naming (file path, kind name) pairs.
std::string TemplateList(const std::vector<std::pair<std::string, std::string>>& entries);
// The workbook as read by openpyxl (tests/excel/read_xlsx.py).
nlohmann::json ReadXlsx(const std::string& path);
// The sheet of that name in a ReadXlsx result; a null json when absent.
nlohmann::json Sheet(const nlohmann::json& book, const std::string& name);
// Names of the sheets in order.
std::vector<std::string> SheetNames(const nlohmann::json& book);
TQSharedPtr<TQJson> ToTQJson(const nlohmann::json& j);

// A kind-1 invoice with count goods lines; line i has Item "item<i>", Quantity "<i+1>",
// Price "10", Amount 10*(i+1), TaxAmount (i+1), TaxScheme "13%".
nlohmann::json StandardInvoice(const std::string& number, int count, double total);

}  // namespace xltest
