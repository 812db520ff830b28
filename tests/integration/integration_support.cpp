/*
 * Registers the shared PluginHost during static initialisation; gtest owns it, so nothing here
 * deletes it.
 */
#include "tests/integration/integration_support.h"

namespace integration {

namespace {
PluginHost* const registered = static_cast<PluginHost*>(::testing::AddGlobalTestEnvironment(new PluginHost));
}  // namespace

PluginHost* PluginHost::Instance() { return registered; }

}  // namespace integration
