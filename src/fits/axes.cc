/*
 * Checks single axis lengths and multiplies them under a limit, dividing before each
 * multiplication.
 */
#include "fits/axes.h"

#include <algorithm>
#include <string>

namespace fitsfloat {

Status checkAxisLength(size_t axis, int64_t length) {
  if (length >= 0) return Status::OK();
  return Status::Error("has a negative axis length (NAXIS" + std::to_string(axis) + " = " +
                       std::to_string(length) + ")");
}

std::optional<int64_t> axisProduct(std::span<const int64_t> axes, int64_t limit) {
  // Also keeps zero out of the division below. With limit 10, axes 4 and 3 stop because 4 > 10 /
  // 3.
  if (std::find(axes.begin(), axes.end(), 0) != axes.end()) return 0;
  int64_t product = 1;
  for (int64_t length : axes) {
    // Stops before the product can overflow.
    if (product > limit / length) return std::nullopt;
    product *= length;
  }
  return product;
}

}  // namespace fitsfloat
