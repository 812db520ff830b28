// The plugin's shared library: its code lives in billtally_core; this file only makes sure the
// two entry points are linked in and exported.
#include "plugin/billtally_plugin.h"

extern "C" {
__attribute__((used)) static void* const kEntryPoints[] = {reinterpret_cast<void*>(&TQInitPlugin),
                                                           reinterpret_cast<void*>(&TQUninitPlugin)};
}
