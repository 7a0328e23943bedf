// The number of elements of a FITS array: the product of its axis lengths,
// NAXIS1 x ... x NAXISn, checked as the header gives them, and the size of
// an image that can be converted.
#ifndef FITSFLOAT_FITS_AXES_H_
#define FITSFLOAT_FITS_AXES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/status.h"

namespace fitsfloat {

// Fails, with the reason alone ("has a negative axis length (NAXIS2 = -1)"),
// when `length`, that of axis `axis` (1 for NAXIS1), is negative.
Status checkAxisLength(size_t axis, int64_t length);

// The product of `axes`, lengths of at least 0 (1 for no axes); nullopt when
// it exceeds `limit`. An empty axis makes the product 0, wherever it stands,
// so that no later length can overflow it.
std::optional<int64_t> axisProduct(std::span<const int64_t> axes, int64_t limit);

// The most samples an image may have: their bytes in the input (8 a sample at
// most) and in the output still count in 64 bits. Anything near it exceeds
// every file system anyway, which then fails the write.
constexpr int64_t kMaxSampleCount = int64_t{1} << 59;

// The number of samples of an image with these axis lengths (0 for no axes).
// Fails for a negative length and for more than kMaxSampleCount samples.
Status imageSampleCount(const std::vector<int64_t>& axes, int64_t* count);

}  // namespace fitsfloat

#endif  // FITSFLOAT_FITS_AXES_H_
