/*
 * Chooses an HDU's route from its header and gathers what converting its image needs. treatmentOf
 * picks the route; storedImagePlan or compressedImagePlan then supplies the header and its values,
 * and scalingOf derives the sample scaling from that plan. groupCountCards stands apart and only
 * words two cards of a primary. The InputHdu passed in is never changed.
 */
#include "hdu/hdu_plan.h"

#include <algorithm>
#include <string_view>

#include "fits/axes.h"
#include "header/compressed_header.h"
#include "header/number_parser.h"

namespace fitsfloat {

Treatment treatmentOf(const InputHdu& hdu, bool (*canDecompress)()) {
  if (hdu.index == 0) return Treatment::kConvert;
  if (hasExtensionType(hdu.header, "IMAGE")) {
    const HeaderInfo info = extractHeaderInfo(hdu.header);
    const std::optional<SampleType> type = sampleTypeFor(info.bitpix);
    int64_t sampleCount = 0;
    // Converted by the same rule as the primary only when that rule finds
    // exactly the data that the HDU holds.
    if (type && !info.randomGroups && imageSampleCount(info.axes, &sampleCount).ok() &&
        sampleCount * type->bytes == hdu.data.bytes) {
      return Treatment::kConvert;
    }
  }
  // An IMAGE extension that failed the size test above ends up copied, since isCompressedImage
  // accepts only a BINTABLE.
  if (isCompressedImage(hdu.header) && canDecompress()) return Treatment::kDecompress;
  return Treatment::kCopy;
}

ImagePlan storedImagePlan(const InputHdu& hdu) {
  return {hdu.header, extractHeaderInfo(hdu.header), std::nullopt};
}

ImagePlan compressedImagePlan(const InputHdu& hdu) {
  FitsHeader header = compressedImageHeader(hdu.header);
  // Read from the rebuilt header, so that the card positions in `info` fit the text it travels
  // with. ZBLANK has to come from the table, because the rebuilt header drops it.
  HeaderInfo info = extractHeaderInfo(header);
  return {std::move(header), std::move(info), compressedNullValue(hdu.header)};
}

std::string groupCountCards(const FitsHeader& header) {
  const struct {
    const char* keyword;
    long double usual;
  } kCards[] = {{"PCOUNT", 0}, {"GCOUNT", 1}};
  std::string named;
  bool unusual = false;
  for (const auto& c : kCards) {
    const int64_t card = findExactKeywordCard(header, c.keyword);
    if (card == 0) continue;
    std::string_view value = valueField(header, card);
    // NaN, from a value that is no number, is unusual too.
    if (!(parseNumber(value) == c.usual)) unusual = true;
    // A field of " 8 / bytes" is cut to " 8 " and then trimmed to "8". An all-blank field ends up
    // empty, since npos + 1 is 0.
    value = value.substr(0, value.find('/'));
    const size_t first = value.find_first_not_of(' ');
    value = first == std::string_view::npos ? std::string_view() : value.substr(first);
    value = value.substr(0, value.find_last_not_of(' ') + 1);
    if (!named.empty()) named += " and ";
    named.append(c.keyword).append(" = ").append(value);
  }
  return unusual ? named : std::string();
}

PixelScaling scalingOf(const ImagePlan& image, const SampleType& type) {
  const HeaderInfo& info = image.info;
  PixelScaling scaling{type, info.bscale, info.bzero,
                       info.blankCardPos != 0 ? nullSample(type, info.blank) : std::nullopt};
  // The compressed samples mark null pixels with ZBLANK when they have one.
  if (image.compressedNull) scaling.blank = nullSample(type, *image.compressedNull);
  return scaling;
}

}  // namespace fitsfloat
