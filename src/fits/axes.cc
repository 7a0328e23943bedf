/*
 * Turns axis lengths into a sample count, with negative lengths refused before axisProduct, which
 * relies on that, multiplies the rest.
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
  // Also keeps the division below from meeting a zero length.
  if (std::find(axes.begin(), axes.end(), 0) != axes.end()) return 0;
  int64_t product = 1;
  // With limit 10 and product 4, a length of 3 gives 10 / 3 = 3; 4 is more, just as 12 exceeds 10.
  for (int64_t length : axes) {
    // Stops before the product can overflow.
    if (product > limit / length) return std::nullopt;
    product *= length;
  }
  return product;
}

Status imageSampleCount(const std::vector<int64_t>& axes, int64_t* count) {
  *count = 0;
  for (size_t i = 0; i < axes.size(); ++i) {
    Status status = checkAxisLength(i + 1, axes[i]);
    if (!status.ok()) return status;
  }
  // The empty product would be 1, but no axes mean no samples.
  if (axes.empty()) return Status::OK();
  const std::optional<int64_t> product = axisProduct(axes, kMaxSampleCount);
  if (!product) {
    return Status::Error("has an image of more than " + std::to_string(kMaxSampleCount) +
                         " samples, too large to convert");
  }
  *count = *product;
  return Status::OK();
}

}  // namespace fitsfloat
