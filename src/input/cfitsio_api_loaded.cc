#include "input/cfitsio_api.h"
#include "platform/shared_library.h"

namespace fitsfloat {
namespace {

// The library's file, by the name of the interface it was built against.
constexpr char kCfitsioLibrary[] = "libcfitsio.so.10";

}  // namespace

const CfitsioApi* cfitsio(Status* whyNot) {
  return loadedApi<CfitsioApi>(
      kCfitsioLibrary,
      [](const SharedLibrary& library, CfitsioApi* api) -> bool {
        // Every one is looked up, whatever is missing.
        bool found = true;
        found = library.find(api->registerDriver, "fits_register_driver") && found;
        found = library.find(api->openFile, "ffopentest") && found;
        found = library.find(api->closeFile, "ffclos") && found;
        found = library.find(api->isCompressedImage, "fits_is_compressed_image") && found;
        found = library.find(api->imageParameters, "ffgiprll") && found;
        found = library.find(api->setScaling, "ffpscl") && found;
        found = library.find(api->readImage, "ffgpv") && found;
        found = library.find(api->statusText, "ffgerr") && found;
        found = library.find(api->nextMessage, "ffgmsg") && found;
        found = library.find(api->clearMessages, "ffcmsg") && found;
        return found;
      },
      whyNot);
}

}  // namespace fitsfloat
