#include "header/data_size.h"

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fits/axes.h"
#include "fits/sample_type.h"
#include "header/header_info.h"
#include "header/number_parser.h"

namespace fitsfloat {
namespace {

// The most axes a FITS array may have.
constexpr int64_t kMaxAxes = 999;

// The value of card `card` (0 for none) as a whole 64-bit number; `fallback`
// when there is no card, or a failure when there is none to fall back on.
Status wholeValue(const FitsHeader& header, int64_t card, const std::string& keyword,
                  std::optional<int64_t> fallback, int64_t* value) {
  if (card == 0) {
    if (!fallback) return Status::Error("has no " + keyword + " card");
    *value = *fallback;
    return Status::OK();
  }
  const long double number = parseNumber(valueField(header, card));
  // Beyond +-2^63 no 64-bit integer holds it; NaN fails the comparisons.
  if (!(number >= -0x1p63L && number < 0x1p63L) || number != std::trunc(number)) {
    return Status::Error("has no whole number of 64 bits in its " + keyword + " card");
  }
  *value = static_cast<int64_t>(number);
  return Status::OK();
}

// The same for the card whose keyword is exactly `keyword`.
Status wholeValue(const FitsHeader& header, const std::string& keyword,
                  std::optional<int64_t> fallback, int64_t* value) {
  return wholeValue(header, findExactKeywordCard(header, keyword), keyword, fallback, value);
}

Status requiredValue(const FitsHeader& header, const std::string& keyword, int64_t* value) {
  return wholeValue(header, keyword, std::nullopt, value);
}

// Whether the logical card GROUPS holds T, that is whether the data are
// random groups, whose NAXIS1 of 0 only marks them as such.
bool holdsRandomGroups(const FitsHeader& header) {
  const int64_t card = findExactKeywordCard(header, "GROUPS");
  return card != 0 && isLogicalTrue(valueField(header, card));
}

Status tooLarge() { return Status::Error("has more data than 2^63 - 1 bytes"); }

}  // namespace

Status hduDataSize(const FitsHeader& header, DataSize* size) {
  *size = DataSize();
  int64_t bitpix = 0;
  int64_t axisCount = 0;
  int64_t pcount = 0;
  int64_t gcount = 0;
  Status status = requiredValue(header, "BITPIX", &bitpix);
  if (status.ok()) status = requiredValue(header, "NAXIS", &axisCount);
  if (status.ok()) status = wholeValue(header, "PCOUNT", 0, &pcount);
  if (status.ok()) status = wholeValue(header, "GCOUNT", 1, &gcount);
  if (!status.ok()) return status;

  const std::optional<SampleType> type = bitpix >= INT16_MIN && bitpix <= INT16_MAX
                                             ? sampleTypeFor(static_cast<int16_t>(bitpix))
                                             : std::nullopt;
  if (!type) {
    return Status::Error("has BITPIX " + std::to_string(bitpix) + ", which is none of " +
                         std::string(kSampleTypeBitpixes));
  }
  if (axisCount < 0 || axisCount > kMaxAxes) {
    return Status::Error("has NAXIS " + std::to_string(axisCount) + ", not from 0 to 999");
  }
  if (pcount < 0) return Status::Error("has a negative PCOUNT (" + std::to_string(pcount) + ")");
  if (gcount < 0) return Status::Error("has a negative GCOUNT (" + std::to_string(gcount) + ")");
  // Without axes there are no data.
  if (axisCount == 0) return Status::OK();

  const std::vector<int64_t> cards = axisCards(header, axisCount);
  std::vector<int64_t> axes(cards.size());
  for (size_t i = 0; i < axes.size(); ++i) {
    const std::string keyword = "NAXIS" + std::to_string(i + 1);
    status = wholeValue(header, cards[i], keyword, std::nullopt, &axes[i]);
    if (status.ok()) status = checkAxisLength(i + 1, axes[i]);
    if (!status.ok()) return status;
  }
  const bool randomGroups = axes[0] == 0 && holdsRandomGroups(header);
  const std::optional<int64_t> elements =
      axisProduct(std::span(axes).subspan(randomGroups ? 1 : 0), INT64_MAX);
  if (!elements) return tooLarge();
  int64_t bytes = 0;
  if (__builtin_add_overflow(pcount, *elements, &bytes) ||
      __builtin_mul_overflow(bytes, gcount, &bytes) ||
      __builtin_mul_overflow(bytes, int64_t{type->bytes}, &bytes)) {
    return tooLarge();
  }
  int64_t padded = 0;
  if (__builtin_add_overflow(bytes, paddingLength(bytes), &padded)) return tooLarge();
  *size = {bytes, padded};
  return Status::OK();
}

}  // namespace fitsfloat
