/*
 * Serves zlib from functions linked into the program, so it never fails.
 */
#include "input/zlib_api.h"

namespace fitsfloat {

const ZlibApi* zlibApi(Status* whyNot) {
  static const ZlibApi kLinked{&::inflateInit2_, &::inflate, &::inflateEnd, &::inflateReset};
  *whyNot = Status::OK();
  return &kLinked;
}

}  // namespace fitsfloat
