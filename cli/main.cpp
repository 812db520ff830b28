// billtally: reads Chinese e-invoices in OFD through the host library and the invoice plugin.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "host/tq_host.h"

namespace {

const char* KindName(uint8_t kind) { return kind == TQ_INTERFACE_INVOICE ? "invoice" : "other"; }

// Loads the plugins; prints why a plugin failed. Returns false when none could be loaded.
bool LoadPlugins(TQHost& host, const std::string& folder) {
  std::vector<std::string> errors;
  int n = host.LoadPlugins(folder, &errors);
  for (const std::string& e : errors) std::cerr << "billtally: " << e << "\n";
  if (n == 0) {
    std::cerr << "billtally: no plugin could be loaded from "
              << (folder.empty() ? TQHost::DefaultPluginFolder() : folder)
              << "; reinstall billtally or pass --plugins with the folder that holds libbilltally.so\n";
    return false;
  }
  return true;
}

int RunPlugins(TQHost& host, const std::string& folder) {
  if (!LoadPlugins(host, folder)) return 1;
  for (const auto& r : host.Registrations()) {
    std::printf("%s\tinterface=%s(%u)\tdoctype=%d\n", r.plugin ? r.plugin->GetPluginName() : "?",
                KindName(r.iface->GetInterfaceKind()), r.iface->GetInterfaceKind(), r.iface->GetInterfaceDocType());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"billtally: read Chinese e-invoices (OFD) into JSON, XML and Excel lists, and merge them for printing"};
  app.set_version_flag("--version", std::string("billtally ") + BILLTALLY_VERSION);
  app.require_subcommand(1);
  std::string pluginFolder;
  app.add_option("--plugins", pluginFolder, "Folder to load plugins from (default: plugins/ beside the host library)");

  CLI::App* plugins = app.add_subcommand("plugins", "Load the plugins through the host and list the registered interfaces");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return e.get_exit_code() == 0 ? 0 : (code == 0 ? 0 : 2);
  }

  TQHost host;
  if (*plugins) return RunPlugins(host, pluginFolder);
  return 2;
}
