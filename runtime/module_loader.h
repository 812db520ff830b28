// Modules the host library loads from its own folder when a command first needs them, so that
// what they link is mapped only by the processes that use it.
#pragma once

#include <string>

namespace ofdhost {

struct LoadedModule {
  void* entry = nullptr;  // the entry point; null when the module is unavailable
  std::string error;      // why it is unavailable
};

// Loads file (a name in the host library's folder) once per process and looks up entry; later
// calls answer the first call's result. The module stays loaded until the process ends. what
// names the module in the error ("the renderer").
const LoadedModule& LoadModule(const char* file, const char* entry, const char* what);

}  // namespace ofdhost
