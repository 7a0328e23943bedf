// The cfitsio functions the program calls (the fits_ names of cfitsio's
// header are macros for these). On Linux cfitsio is loaded when the first
// compressed image is met, not with the program: Debian's brings some thirty
// libraries of its own (for reading files over networks), whose loading
// would cost every run, compressed or not, a few milliseconds. The Windows
// program carries cfitsio inside, built from its source without them.
#ifndef FITSFLOAT_INPUT_CFITSIO_API_H_
#define FITSFLOAT_INPUT_CFITSIO_API_H_

extern "C" {
#include <fitsio2.h>
}

#include "base/status.h"

namespace fitsfloat {

struct CfitsioApi {
  decltype(&::fits_register_driver) registerDriver;
  decltype(&::ffopentest) openFile;
  decltype(&::ffclos) closeFile;
  decltype(&::fits_is_compressed_image) isCompressedImage;
  decltype(&::ffgiprll) imageParameters;
  decltype(&::ffpscl) setScaling;
  decltype(&::ffgpv) readImage;
  decltype(&::ffgerr) statusText;
  decltype(&::ffgmsg) nextMessage;
  decltype(&::ffcmsg) clearMessages;
};

// cfitsio for the rest of the run; nullptr, with the reason in `*whyNot`
// when it is given, when it cannot be loaded.
const CfitsioApi* cfitsio(Status* whyNot = nullptr);

}  // namespace fitsfloat

#endif  // FITSFLOAT_INPUT_CFITSIO_API_H_
