// A library that only some runs need, loaded when it is first needed rather
// than by the system's loader at every start of the program.
#ifndef FITSFLOAT_PLATFORM_SHARED_LIBRARY_H_
#define FITSFLOAT_PLATFORM_SHARED_LIBRARY_H_

#include <string>

#include "base/status.h"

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

  // Points `function` at the library's `symbol`; false, and nullptr, when
  // the library lacks it.
  template <typename Function>
  bool find(Function*& function, const char* symbol) const {
    function = reinterpret_cast<Function*>(find(symbol));
    return function != nullptr;
  }

 private:
  void* handle_ = nullptr;
};

// The functions `Api` holds, from the library file `name`: loaded, and looked
// up by `findAll` (false when one is missing), the first time they are asked
// for, then kept for the rest of the run. nullptr, with the reason in
// `*whyNot` when it is given, when they cannot be had.
template <typename Api>
const Api* loadedApi(const char* name, bool (*findAll)(const SharedLibrary&, Api*),
                     Status* whyNot) {
  static Status loaded = Status::OK();
  static const Api* const api = [&]() -> const Api* {
    static SharedLibrary library;
    loaded = SharedLibrary::load(name, &library);
    if (!loaded.ok()) return nullptr;
    static Api functions;
    if (!findAll(library, &functions)) {
      loaded = Status::Error(std::string(name) + " lacks functions the program calls");
      return nullptr;
    }
    return &functions;
  }();
  if (whyNot != nullptr) *whyNot = loaded;
  return api;
}

}  // namespace fitsfloat

#endif  // FITSFLOAT_PLATFORM_SHARED_LIBRARY_H_
