/*
 * Hands out a table of cfitsio functions whose addresses the linker fills in, so obtaining it
 * cannot fail and the result is never nullptr.
 */
#include "input/cfitsio_api.h"

namespace fitsfloat {

const CfitsioApi* cfitsio(Status* whyNot) {
  // Static, so the returned pointer outlives the call; initializers are positional and must follow
  // CfitsioApi's field order.
  static const CfitsioApi kLinked{&::fits_register_driver,
                                  &::ffopentest,
                                  &::ffclos,
                                  &::fits_is_compressed_image,
                                  &::ffgiprll,
                                  &::ffpscl,
                                  &::ffgpv,
                                  &::ffgerr,
                                  &::ffgmsg,
                                  &::ffcmsg};
  if (whyNot != nullptr) *whyNot = Status::OK();
  return &kLinked;
}

}  // namespace fitsfloat
