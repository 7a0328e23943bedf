#include "input/zlib_api.h"
#include "platform/shared_library.h"

namespace fitsfloat {
namespace {

// The name Debian's zlib1g installs it under.
constexpr const char* kZlibLibrary = "libz.so.1";

}  // namespace

const ZlibApi* zlibApi(Status* whyNot) {
  return loadedApi<ZlibApi>(
      kZlibLibrary,
      [](const SharedLibrary& library, ZlibApi* api) -> bool {
        // Every one is looked up, whatever is missing.
        bool found = true;
        found = library.find(api->inflateInit2_, "inflateInit2_") && found;
        found = library.find(api->inflate, "inflate") && found;
        found = library.find(api->inflateEnd, "inflateEnd") && found;
        found = library.find(api->inflateReset, "inflateReset") && found;
        return found;
      },
      whyNot);
}

}  // namespace fitsfloat
