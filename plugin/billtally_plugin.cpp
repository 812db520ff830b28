// The plugin object and the two entry points the host calls.
#include "plugin/billtally_plugin.h"

#include "host/ca_xml.h"
#include "invoice/ofd_invoice.h"

namespace billtally {
namespace {

// The plugin descriptor: its name and the factory that makes the plugin object.
struct PluginDescriptor {
  const char* name;
  ITQApiPlugin* (*create)(ITQApi_Dev* host, const char* name);
};

ITQApiPlugin* CreateBillTallyPlugin(ITQApi_Dev* host, const char* name) { return new BillTallyPlugin(host, name); }

const PluginDescriptor kDescriptor = {kPluginName, &CreateBillTallyPlugin};

}  // namespace
}  // namespace billtally

TQErrorCode BillTallyPlugin::RegisterInterfaces() {
  auto* first = new OFDInvoice(TQ_DOC_OFD);
  TQErrorCode code = RegisterInterface(first);
  if (TQFailed(code)) {
    delete first;
    return code;
  }
  auto* second = new OFDInvoice(TQ_DOC_OTHER);
  code = RegisterInterface(second);
  if (TQFailed(code)) delete second;  // the first stays registered; the caller unregisters all
  return code;
}

extern "C" __attribute__((visibility("default"))) TQErrorCode TQInitPlugin(ITQApi_Dev* host, ITQApiPlugin** outPlugin) {
  using namespace billtally;
  State().host = host;
  PluginLogger = host ? host->GetLogger() : nullptr;
  BT_LOG_DEBUG("%s, %s", "TQInitPlugin", kPluginName);
  if (!CCA_Context::Get()) {
    CCA_Context::Create();
    State().ownsContext = CCA_Context::Get() != nullptr;
  }
  ITQApiPlugin* plugin = kDescriptor.create(host, kDescriptor.name);
  TQErrorCode code = plugin->RegisterInterfaces();
  if (!TQFailed(code)) {
    if (outPlugin) *outPlugin = plugin;
    return 0;
  }
  plugin->UnregisterAllInterface();
  delete plugin;
  return code;
}

extern "C" __attribute__((visibility("default"))) void TQUninitPlugin(ITQApiPlugin* plugin) {
  using namespace billtally;
  BT_LOG_DEBUG("%s, %s", "TQUninitPlugin", kPluginName);
  if (plugin) {
    plugin->UnregisterAllInterface();
    delete plugin;
  }
  if (State().ownsContext) {
    CCA_Context::Destroy();
    State().ownsContext = false;
  }
  // The host and its logger are not ours to use once the plugin is uninitialised: a host
  // that initialises the plugin again hands them over anew, and nothing may reach a host that
  // has gone away through these pointers.
  State().host = nullptr;
  PluginLogger = nullptr;
}
