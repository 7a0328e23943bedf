/*
 * Loads zlib at run time on the first call and looks up the four inflate functions by name. The
 * outcome, good or bad, is kept in statics, so later calls return the same table or the same error
 * without another try.
 */
#include <string>
#include <type_traits>

#include "platform/shared_library.h"
#include "platform/zlib_api.h"

namespace fitsfloat {
namespace {

// The name Debian's zlib1g installs it under.
constexpr const char* kZlibLibrary = "libz.so.1";

}  // namespace

const ZlibApi* zlibApi(Status* whyNot) {
  static Status loaded = Status::OK();
  static const ZlibApi* const api = []() -> const ZlibApi* {
    // Static, because the function pointers are of use only while the library stays loaded.
    static SharedLibrary library;
    loaded = SharedLibrary::load(kZlibLibrary, &library);
    if (!loaded.ok()) return nullptr;
    static ZlibApi functions;
    bool complete = true;
    // Casts to the field's own pointer type; one missing name makes the whole table unusable.
    auto find = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.find(name));
      complete = complete && function != nullptr;
    };
    find(functions.inflateInit2_, "inflateInit2_");
    find(functions.inflate, "inflate");
    find(functions.inflateEnd, "inflateEnd");
    find(functions.inflateReset, "inflateReset");
    if (!complete) {
      loaded = Status::Error(std::string(kZlibLibrary) + " lacks functions the program calls");
      return nullptr;
    }
    return &functions;
  }();
  *whyNot = loaded;
  return api;
}

}  // namespace fitsfloat
