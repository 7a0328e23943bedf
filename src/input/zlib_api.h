// The zlib functions that read gzip-compressed inputs. Most runs read no
// such input, so on Linux zlib is loaded when the first one is met rather
// than by the system's loader at every start of the program; the Windows
// program carries zlib inside.
#ifndef FITSFLOAT_INPUT_ZLIB_API_H_
#define FITSFLOAT_INPUT_ZLIB_API_H_

#include <zlib.h>

#include "base/status.h"

namespace fitsfloat {

struct ZlibApi {
  decltype(&::inflateInit2_) inflateInit2_;  // what the macro inflateInit2 calls
  decltype(&::inflate) inflate;
  decltype(&::inflateEnd) inflateEnd;
  decltype(&::inflateReset) inflateReset;
};

// zlib for the rest of the run; nullptr, with the reason in `*whyNot`, when
// it cannot be loaded.
const ZlibApi* zlibApi(Status* whyNot);

}  // namespace fitsfloat

#endif  // FITSFLOAT_INPUT_ZLIB_API_H_
