// The process-wide state of the loaded library: the host and its logger, as TQInitPlugin was
// given them. Every part of the plugin logs through PluginLogger.
#include "plugin/billtally_plugin.h"

ITQLogger* PluginLogger = nullptr;

namespace billtally {

PluginState& State() {
  static PluginState state;
  return state;
}

}  // namespace billtally
