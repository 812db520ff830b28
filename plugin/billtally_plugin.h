// The plugin object and the process-wide state of the loaded library.
#pragma once

#include "host/tq_api.h"
#include "plugin/plugin_log.h"

class BillTallyPlugin : public ITQApiPluginCommon {
 public:
  BillTallyPlugin(ITQApi_Dev* host, const char* name) : ITQApiPluginCommon(host, name) {}
  ~BillTallyPlugin() override = default;
  // Registers an OFDInvoice for document type 2, then one for type 3.
  TQErrorCode RegisterInterfaces() override;
};

namespace billtally {

constexpr const char* kPluginName = "billtally";

// Process-wide state, written only by TQInitPlugin and TQUninitPlugin.
struct PluginState {
  ITQApi_Dev* host = nullptr;
  bool ownsContext = false;  // the process context was created by TQInitPlugin
};
PluginState& State();

}  // namespace billtally

extern "C" {
TQErrorCode TQInitPlugin(ITQApi_Dev* host, ITQApiPlugin** outPlugin);
void TQUninitPlugin(ITQApiPlugin* plugin);
}
