// A library that only some runs need, loaded when it is first needed rather
// than by the system's loader at every start of the program.
#ifndef FITSFLOAT_PLATFORM_SHARED_LIBRARY_H_
#define FITSFLOAT_PLATFORM_SHARED_LIBRARY_H_

#include "platform/status.h"

namespace fitsfloat {

class SharedLibrary {
 public:
  // Loads the library file `name`, searched for as the system's loader
  // searches, for the rest of the run: it is never unloaded, so that the
  // state it keeps lives as long as the program. Fails with the loader's
  // reason.
  static Status load(const char* name, SharedLibrary* library);

  // The address of the library's `symbol`, or nullptr.
  void* find(const char* symbol) const;

 private:
  void* handle_ = nullptr;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_SHARED_LIBRARY_H_
