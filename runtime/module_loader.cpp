/*
 * Loads a module on first request and keeps the outcome, success or failure, by file name, so a
 * failed load is not tried again.
 */
#include "runtime/module_loader.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

#include "host/tq_util.h"

namespace ofdhost {

const LoadedModule& LoadModule(const char* file, const char* entry, const char* what) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<LoadedModule>> loaded;
  // Held through dlopen, so a second thread asking for the same file waits and gets the finished
  // result, not a half-filled one.
  std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<LoadedModule>& m = loaded[file];
  if (m) return *m;
  m = std::make_unique<LoadedModule>();
  const std::string path = GetDllPath("tqofdapi").str() + file;
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    m->error = std::string(what) + " needs the module " + file + " beside the host library, which cannot be loaded (" +
               (why ? why : path + ": not found") + ")";
    return *m;
  }
  m->entry = dlsym(lib, entry);
  if (!m->entry) m->error = path + " is not the module of " + what + " (no " + entry + ")";
  return *m;
}

}  // namespace ofdhost
