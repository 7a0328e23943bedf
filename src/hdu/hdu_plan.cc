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
  if (isCompressedImage(hdu.header) && canDecompress()) return Treatment::kDecompress;
  return Treatment::kCopy;
}

ImagePlan storedImagePlan(const InputHdu& hdu) {
  return {hdu.header, extractHeaderInfo(hdu.header), std::nullopt};
}

ImagePlan compressedImagePlan(const InputHdu& hdu) {
  FitsHeader header = compressedImageHeader(hdu.header);
  HeaderInfo info = extractHeaderInfo(header);
  return {std::move(header), std::move(info), compressedNullValue(hdu.header)};
}

namespace {

// The value of card `card` as a whole number from 1 up, `fallback` for one
// that is no such number or no card.
int64_t countValue(const FitsHeader& header, int64_t card, int64_t fallback) {
  if (card == 0) return fallback;
  const long double value = parseNumber(valueField(header, card));
  return value >= 1 && value < 0x1p62L ? static_cast<int64_t>(value) : fallback;
}

// The bytes of one element of a descriptor's type letter; 0 for none.
uint64_t elementBytes(char type) {
  switch (type) {
    case 'B':
    case 'L':
    case 'A':
      return 1;
    case 'I':
      return 2;
    case 'J':
    case 'E':
      return 4;
    case 'K':
    case 'D':
    case 'C':
      return 8;
    case 'M':
      return 16;
  }
  return 0;
}

}  // namespace

DeclaredTile declaredTileOf(const InputHdu& hdu) {
  const FitsHeader& header = hdu.header;
  DeclaredTile tile;
  tile.bitpix = toInt16(parseNumber(valueField(header, findExactKeywordCard(header, "ZBITPIX"))));
  const int64_t typeCard = findExactKeywordCard(header, "ZCMPTYPE");
  if (typeCard != 0) {
    std::string_view value = valueField(header, typeCard);
    const size_t open = value.find('\'');
    value = open == std::string_view::npos ? std::string_view() : value.substr(open + 1);
    value = value.substr(0, value.find_first_of("' "));
    tile.algorithm = std::string(value);
  }
  const int64_t axes = countValue(header, findExactKeywordCard(header, "ZNAXIS"), 0);
  // Beyond 999 axes no image has; such a header's tile is none. Counted up
  // to 2^62 samples, far past any memory.
  constexpr int64_t kMost = int64_t{1} << 62;
  int64_t samples = axes <= 999 ? 1 : 0;
  for (int64_t i = 1; i <= axes && i <= 999 && samples != 0; ++i) {
    const std::string n = std::to_string(i);
    const int64_t length = countValue(header, findExactKeywordCard(header, "ZNAXIS" + n), 0);
    const int64_t declared =
        countValue(header, findExactKeywordCard(header, "ZTILE" + n), i == 1 ? length : 1);
    if (__builtin_mul_overflow(samples, std::min(length, declared), &samples) || samples > kMost) {
      samples = kMost;
    }
  }
  tile.samples = samples;

  const auto all = static_cast<uint64_t>(hdu.data.bytes);
  uint64_t longest = 0;
  bool declared = false;
  const int64_t columns = countValue(header, findExactKeywordCard(header, "TFIELDS"), 0);
  for (int64_t i = 1; i <= columns && i <= 999; ++i) {
    const std::string n = std::to_string(i);
    const int64_t nameCard = findExactKeywordCard(header, "TTYPE" + n);
    const std::string_view name = nameCard == 0 ? std::string_view() : valueField(header, nameCard);
    if (name.find("COMPRESSED_DATA") == std::string_view::npos &&
        name.find("UNCOMPRESSED_DATA") == std::string_view::npos) {
      continue;
    }
    const int64_t formCard = findExactKeywordCard(header, "TFORM" + n);
    const std::string_view form = formCard == 0 ? std::string_view() : valueField(header, formCard);
    const size_t open = form.find('(');
    if (open == std::string_view::npos || open == 0) continue;
    const long double length = parseNumber(form.substr(open + 1));
    const uint64_t bytes = elementBytes(form[open - 1]);
    if (!(length >= 0) || bytes == 0) continue;
    declared = true;
    longest = std::max(longest, length * bytes < all ? static_cast<uint64_t>(length * bytes) : all);
  }
  tile.compressedBytes = declared ? longest : all;
  return tile;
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
