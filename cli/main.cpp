// billtally: reads Chinese e-invoices in OFD through the host library and the invoice plugin.
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/render.h"
#include "cli/verify_command.h"

// Parses the command line with CLI11 into one options struct or file variable per subcommand, then
// settles the global switches for progress and logging. It next starts a single cli::Session and
// hands that session and the chosen subcommand's options to the matching Run function, whose
// result becomes the exit code. Help and version requests end before a session exists, and so do
// usage errors. The session must have started before a command runs, so a failed Start skips them
// all.
int main(int argc, char** argv) {
  CLI::App app{"billtally: read Chinese e-invoices (OFD) into JSON, XML and Excel lists, and merge them for printing"};
  app.set_version_flag("--version", std::string("billtally ") + BILLTALLY_VERSION);
  // Exactly one subcommand must be given. The dispatch at the end relies on this: it takes the
  // first branch whose subcommand was parsed and would drop a second one.
  app.require_subcommand(1);
  app.fallthrough();  // global options may follow the subcommand too

  // An output option given as '' names no file: a usage error, not standard output.
  const CLI::Validator nonEmpty(
      [](std::string& v) { return v.empty() ? std::string("the file name is empty") : std::string(); }, "FILE",
      "non-empty");
  // CLI11 keeps references to the variables bound by add_option and add_flag and fills them in
  // app.parse. They all have to be declared before the parse and stay in scope until the dispatch
  // has used them.
  cli::GlobalOptions global;
  bool quiet = false, verbose = false, showProgress = false, hideProgress = false;
  std::string logLevel;
  app.add_option("--plugins", global.pluginFolder,
                 "Folder to load plugins from (default: plugins/ beside the host library)");
  // Zero passes this check; a negative count is refused as a usage error.
  app.add_option("-j,--jobs", global.jobs, "Documents read in parallel (default: all cores)")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--progress", showProgress, "Show a progress bar on standard error");
  app.add_flag("--no-progress", hideProgress, "Never show a progress bar");
  app.add_flag("-q,--quiet", quiet, "Log nothing");
  app.add_flag("-v,--verbose", verbose, "Log the plugin's info lines");
  app.add_option("--log-level", logLevel, "Plugin log level")->check(CLI::IsMember({"none", "error", "info", "debug"}));
  app.add_option("--log-file", global.logFile, "Append the plugin's log lines to this file instead of standard error");

  CLI::App* plugins =
      app.add_subcommand("plugins", "Load the plugins through the host and list the registered interfaces");

  cli::ExtractOptions ex;
  CLI::App* extract = app.add_subcommand("extract", "Read every invoice of the documents into JSON");
  extract->add_option("inputs", ex.inputs, "OFD files, or folders to search for .ofd files")->required();
  // The pointer is kept only so that --page-numbers can exclude this option. Giving both is a
  // parse error, so at most one of ex.pages and ex.pageNumbers is set by the command line.
  auto* pagesOpt = extract->add_option("--pages", ex.pages, "Page indexes to read, zero-based: ALL, 0,2-4");
  extract->add_option("--page-numbers", ex.pageNumbers, "Page numbers to read, one-based: ALL, 1,3-5")
      ->excludes(pagesOpt);
  // The match is exact, so JSON in capitals is refused. Without the option ex.format keeps the
  // "json" set in ExtractOptions.
  extract->add_option("--format", ex.format, "Output format")->check(CLI::IsMember({"json", "ndjson", "pretty"}));
  extract
      ->add_option("-o,--output", ex.output, "Write to this file instead of standard output (replaced whole when done)")
      ->check(nonEmpty);
  extract->add_flag("--verify", ex.verify,
                    "Add each document's verification: its signatures and its QR code against the invoice read");
  extract->add_option("--ca", ex.caFile,
                      "Root certificates (PEM or DER) to check the signers' chains against, with --verify");

  std::string infoFile, xmlFile, metaFile;
  CLI::App* info = app.add_subcommand("info", "Read the document's invoice as one record (JSON)");
  // info, xml and meta each bind a single string, so a second file name is a usage error, unlike
  // extract, check and excel, which collect a list.
  info->add_option("file", infoFile, "OFD file")->required();
  CLI::App* xml = app.add_subcommand("xml", "Read the document's invoice as invoice XML");
  xml->add_option("file", xmlFile, "OFD file")->required();
  CLI::App* meta = app.add_subcommand("meta", "Read the invoice stored in the document metadata (JSON)");
  meta->add_option("file", metaFile, "OFD file")->required();

  std::vector<std::string> checkFiles;
  CLI::App* check =
      app.add_subcommand("check", "Tell whether documents are invoices, and the class and kind of each page");
  check->add_option("inputs", checkFiles, "OFD files or folders")->required();

  cli::ExcelOptions xo;
  CLI::App* excel = app.add_subcommand("excel", "Write the invoices of the documents into one Excel invoice list");
  excel->add_option("inputs", xo.inputs, "OFD files or folders")->required();
  excel->add_option("-o,--output", xo.output, "The .xlsx file to write (replaced whole when done)")
      ->required()
      ->check(nonEmpty);
  excel->add_option("--template", xo.templateSpec,
                    "An .xls template, or a JSON template list (default: the shipped templates)");
  excel->add_flag("--verify", xo.verify, "Fill the 其他信息-验证结果 column of the template: signatures and QR code");
  excel->add_option("--ca", xo.caFile,
                    "Root certificates (PEM or DER) to check the signers' chains against, with --verify");

  cli::MergeOptions mo;
  cli::VerifyOptions vo;
  // The returned pointer is tested in the dispatch below like the other subcommands, so the
  // options in vo are read only after the parse.
  CLI::App* verifyCmd = cli::AddVerifyCommand(app, vo);

  CLI::App* merge = app.add_subcommand(
      "merge",
      "Merge invoice files into one OFD document for printing. Signatures are not kept: a merged page cannot carry "
      "a valid signature, so the seals are printed as pictures and each signed document is named on standard error");
  // The order on the command line is kept in the vector, and it is the order of the documents in
  // the merge.
  merge->add_option("inputs", mo.inputs, "OFD files, in merge order")->required();
  merge
      ->add_option("-o,--output", mo.output,
                   "The file to write (.ofd, or .pdf with --format pdf; replaced whole when done)")
      ->required()
      ->check(nonEmpty);
  merge->add_option("--format", mo.format, "ofd, or pdf to write the merged print as PDF")
      ->check(CLI::IsMember({"ofd", "pdf"}));
  merge->add_flag("--two-up", mo.twoUp, "Put two half-sheet invoices on one A4 page");
  merge->add_flag("--first-page-only", mo.firstPageOnly, "Copy only the first page of every document");

  cli::RenderOptions ro;
  CLI::App* renderCmd = app.add_subcommand("render", "Draw OFD pages to PDF (one per document) or PNG (one per page)");
  renderCmd->add_option("inputs", ro.inputs, "OFD files, or folders to search for .ofd files")->required();
  renderCmd->add_option("-o,--output", ro.output, "The file to write (one document), or a folder for many outputs")
      ->required();
  renderCmd->add_option("--format", ro.format, "pdf (default) or png")->check(CLI::IsMember({"pdf", "png"}));
  // Both ends are allowed. RunRender tests the same limits again, so a change of the range has to
  // be made in both places.
  renderCmd->add_option("--dpi", ro.dpi, "PNG resolution (default 200)")->check(CLI::Range(1.0, 2400.0));
  auto* renderPages =
      renderCmd->add_option("--pages", ro.pages, "Page indexes to draw, zero-based: ALL, 0,2-4 (default: all)");
  renderCmd->add_option("--page-numbers", ro.pageNumbers, "Page numbers to draw, one-based: ALL, 1,3-5")
      ->excludes(renderPages);

  try {
    // The help and version exceptions derive from CLI::ParseError, so their handlers must stand
    // before the general one. Behind it, --help would end with the usage error code.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the message; its own return value is dropped so that every bad command line
    // ends with the one code kExitUsage.
    app.exit(e);
    return cli::kExitUsage;
  }

  // CLI11 is not told that these two flags exclude each other, so the conflict is caught here,
  // before a session is made.
  if (showProgress && hideProgress) {
    std::cerr << "billtally: --progress and --no-progress contradict each other\n";
    return cli::kExitUsage;
  }
  // Three states: 1 forces the bar, 0 forbids it, and -1 leaves the choice to ShouldShowProgress,
  // which also gets the number of files.
  global.progress = showProgress ? 1 : (hideProgress ? 0 : -1);
  // A log file asked for alone gets the plugin's error lines, as it always did.
  if (!global.logFile.empty()) global.logLevel = ITQLogger::kError;
  // From here on each later setting overrides the earlier ones: -q, then -v, then --log-level.
  // With -q -v the level ends at kInfo, and with -v --log-level none it ends at -1. Reordering
  // these lines changes which switch wins.
  if (quiet) global.logLevel = -1;
  if (verbose) global.logLevel = ITQLogger::kInfo;
  // An absent --log-level leaves the string empty, so no branch matches and the level chosen above
  // stands.
  if (logLevel == "none")
    global.logLevel = -1;
  else if (logLevel == "error")
    global.logLevel = ITQLogger::kError;
  else if (logLevel == "info")
    global.logLevel = ITQLogger::kInfo;
  else if (logLevel == "debug")
    global.logLevel = ITQLogger::kDebug;

  // The session is built from global, so every change to global has to come before this line.
  cli::Session session(global);
  int rc = cli::kExitUsage;
  // An App converts to true when its subcommand was parsed. Start therefore gets false for the
  // plugins command and true for every other one. A failed start is reported as kExitSomeFailed,
  // not as a usage error.
  if (!session.Start(!*plugins))
    rc = cli::kExitSomeFailed;
  else if (*plugins)
    rc = cli::RunPlugins(session);
  else if (*extract)
    rc = cli::RunExtract(session, ex);
  else if (*info)
    rc = cli::RunInfo(session, infoFile);
  else if (*xml)
    rc = cli::RunXml(session, xmlFile);
  else if (*meta)
    rc = cli::RunMeta(session, metaFile);
  else if (*check)
    rc = cli::RunCheck(session, checkFiles);
  else if (*excel)
    rc = cli::RunExcel(session, xo);
  else if (*merge)
    rc = cli::RunMerge(session, mo);
  else if (*renderCmd)
    rc = cli::RunRender(session, ro);
  else if (*verifyCmd)
    rc = cli::RunVerify(session, vo);
  return rc;
}
