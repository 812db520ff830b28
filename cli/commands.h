// The subcommands of billtally.
#pragma once

#include <string>
#include <vector>

#include "cli/app.h"

namespace cli {

struct ExtractOptions {
  std::vector<std::string> inputs;
  std::string pages;        // index range
  std::string pageNumbers;  // number range
  std::string format = "json";
  std::string output;
  bool verify = false;  // add each document's "Verification"
  std::string caFile;   // roots for the signers' chains
};

struct ExcelOptions {
  std::vector<std::string> inputs;
  std::string output;
  std::string templateSpec;
  bool verify = false;  // fill the "验证结果" column (VerificationSummary)
  std::string caFile;
};

struct MergeOptions {
  std::vector<std::string> inputs;
  std::string output;
  bool twoUp = false;
  bool firstPageOnly = false;
};

int RunPlugins(Session& session);
int RunExtract(Session& session, const ExtractOptions& options);
int RunInfo(Session& session, const std::string& file);
int RunXml(Session& session, const std::string& file);
int RunMeta(Session& session, const std::string& file);
int RunCheck(Session& session, const std::vector<std::string>& inputs);
int RunExcel(Session& session, const ExcelOptions& options);
int RunMerge(Session& session, const MergeOptions& options);

}  // namespace cli
