// What becomes of each HDU of the input, decided from its header as read:
// converted, decompressed and converted, or copied; and for an image, the
// header that describes it and the scaling of its samples.
#ifndef FITSFLOAT_HDU_HDU_PLAN_H_
#define FITSFLOAT_HDU_HDU_PLAN_H_

#include <optional>
#include <string>

#include "convert/sample_converter.h"
#include "fits/sample_type.h"
#include "hdu/input_hdu.h"
#include "header/fits_header.h"
#include "header/header_info.h"

namespace fitsfloat {

enum class Treatment {
  kConvert,     // its image's samples, stored in the input, converted
  kDecompress,  // its tile-compressed image decompressed, then converted
  kCopy,        // carried over unchanged
};

// The primary is always converted: its conversion tells what, if anything,
// stands in its way. An extension, once sized, is converted when it is an
// IMAGE extension whose data are exactly the samples that the conversion
// finds in its header; decompressed when it holds a tile-compressed image
// and `canDecompress()`, asked only then (it may load a library); copied
// otherwise.
Treatment treatmentOf(const InputHdu& hdu, bool (*canDecompress)());

// The image that a converted HDU holds.
struct ImagePlan {
  // The header that describes the image, from which the header written is
  // made: the HDU's own, or for a tile-compressed image the one its table
  // holds. A value of its own: the HDU's header as read stays as it is.
  FitsHeader header;
  HeaderInfo info;  // taken from `header`
  // A tile-compressed image's ZBLANK value, which marks its null samples.
  std::optional<long double> compressedNull;
};

// The plan of an HDU whose samples are stored in the input.
ImagePlan storedImagePlan(const InputHdu& hdu);
// The plan of an HDU that holds a tile-compressed image.
ImagePlan compressedImagePlan(const InputHdu& hdu);

// The PCOUNT and GCOUNT cards (keywords exact) of a primary, as the run
// names them ("PCOUNT = 8 and GCOUNT = 1": each card there, its value as
// written), when either is there with another value than 0 and 1: the FITS
// standard allows them in a primary only for random groups. Empty when both
// are absent or 0 and 1.
std::string groupCountCards(const FitsHeader& header);

// How the image's samples of `type` become floats: BSCALE and BZERO, and the
// null sample that BLANK (or for a compressed image ZBLANK) marks.
PixelScaling scalingOf(const ImagePlan& image, const SampleType& type);

}  // namespace fitsfloat

#endif  // FITSFLOAT_HDU_HDU_PLAN_H_
