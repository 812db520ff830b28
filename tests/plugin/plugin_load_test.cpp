// The built plugin library as the host loads it.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/tq_host.h"

namespace {

// Keeps the trailing slash. For a name without a slash, npos + 1 wraps to 0 and the result is
// empty.
std::string Folder(const std::string& file) { return file.substr(0, file.find_last_of('/') + 1); }

TEST(PluginLoad, HostLoadsTheBuiltPluginAndGetsTwoInvoiceObjects) {
  TQHost host;
  std::vector<std::string> errors;
  ASSERT_EQ(host.LoadPlugins(Folder(BILLTALLY_PLUGIN_FILE), &errors), 1);
  // The message is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(errors.empty()) << errors.front();
  std::vector<TQHost::Registration> registrations = host.Registrations();
  ASSERT_EQ(registrations.size(), 2u);
  EXPECT_EQ(registrations[0].iface->GetInterfaceKind(), 5);
  EXPECT_EQ(registrations[0].iface->GetInterfaceDocType(), 2);
  EXPECT_EQ(registrations[1].iface->GetInterfaceKind(), 5);
  EXPECT_EQ(registrations[1].iface->GetInterfaceDocType(), 3);
  EXPECT_EQ(registrations[0].plugin, registrations[1].plugin);
  EXPECT_STREQ(registrations[0].plugin->GetPluginName(), "billtally");

  // 2 is the document type of the first registration above, so the lookup has to find that object.
  ITQApiInvoice_Dev* invoice = host.GetInvoiceInterface(2);
  ASSERT_NE(invoice, nullptr);
  EXPECT_FALSE(invoice->ReservedOperation(nullptr, nullptr));
  host.UnloadPlugins();
  EXPECT_TRUE(host.Registrations().empty());
}

TEST(PluginLoad, OnlyTheTwoEntryPointsAreExported) {
  // Standard error is folded into the output so that a complaint from nm appears in the failure
  // message.
  std::string command = std::string("nm -D --defined-only '") + BILLTALLY_PLUGIN_FILE + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << output;

  std::set<std::string> names;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    std::string part;
    while (fields >> part) parts.push_back(part);
    if (parts.empty()) continue;
    // The symbol name is the last field of a line, after the address and the type letter, as in
    // "0000 T TQInitPlugin".
    names.insert(parts.back());
  }
  // Comparing whole sets fails on a symbol too many as well as on a missing one.
  EXPECT_EQ(names, (std::set<std::string>{"TQInitPlugin", "TQUninitPlugin"})) << output;
}

}  // namespace
