/*
 * Loads a library with dlopen and keeps its handle, which find then searches; a failed load leaves
 * the caller's object unchanged.
 */
#include <dlfcn.h>

#include <string>

#include "platform/shared_library.h"

namespace fitsfloat {

Status SharedLibrary::load(const char* name, SharedLibrary* library) {
  // RTLD_NOW makes an unresolved symbol fail here, not at its first call.
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return Status::Error(reason != nullptr ? reason : std::string("cannot load ") + name);
  }
  library->handle_ = handle;
  return Status::OK();
}

void* SharedLibrary::find(const char* symbol) const {
  return handle_ == nullptr ? nullptr : ::dlsym(handle_, symbol);
}

}  // namespace fitsfloat
