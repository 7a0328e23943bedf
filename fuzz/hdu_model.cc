/*
 * Computes the layout of a FITS file's extensions from its raw bytes, as the expected result for a
 * run. The walk finds a header block by block up to its END card, sizes the data from the header's
 * cards, chooses what becomes of the extension, then steps over header and padded data to the next
 * place. Cards are numbered from 1, with 0 meaning that none was found, and reach the parsers as
 * views into the input, so the input must outlive the results. Cards used for sizing are matched
 * by exact keyword, while those for the logged values are matched by prefix. Nothing is kept
 * between calls.
 */
#include "fuzz/hdu_model.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "fuzz/fuzz_check.h"
#include "header/fits_header.h"
#include "header/number_parser.h"

namespace fitsfloat::model {
namespace {

constexpr uint64_t kCard = 80;
// The most blocks the run reads in search of an END card.
constexpr uint64_t kHeaderBlockLimit = 10000;
// At 8 bytes a sample, 2^59 samples take 2^62 bytes, which still fits a signed 64-bit size.
constexpr int64_t kMostSamples = int64_t{1} << 59;

std::string_view cardAt(std::string_view header, int64_t card) {
  // Card 0 wraps round to an offset near 2^64, so it too gives an empty view. A last card cut
  // short by the end of the text comes back shorter than 80 bytes.
  const uint64_t at = static_cast<uint64_t>(card - 1) * kCard;
  return at < header.size() ? header.substr(at, kCard) : std::string_view();
}

// The keyword of a card that holds all of columns 1-8, without the blanks
// after it; nullopt for a card cut short before column 9.
std::optional<std::string_view> keywordOf(std::string_view card) {
  // Exactly eight bytes are enough. A blank keyword gives an empty view, which is distinct from
  // nullopt.
  if (card.size() < 8) return std::nullopt;
  std::string_view keyword = card.substr(0, 8);
  const size_t last = keyword.find_last_not_of(' ');
  return keyword.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

// A value that is a whole number of 64 bits.
std::optional<int64_t> wholeValue(std::string_view field) {
  const long double number = parseNumber(field);
  // Written as a negated range test so that a NaN, which fails both comparisons, is refused. 2^63
  // itself is excluded because the cast below would be undefined for it.
  if (!(number >= -0x1p63L && number < 0x1p63L) || number != std::trunc(number)) {
    return std::nullopt;
  }
  return static_cast<int64_t>(number);
}

// The value of the card whose keyword is exactly `keyword`: `fallback` without
// one, nullopt when it holds no whole number.
std::optional<int64_t> cardValue(std::string_view header, std::string_view keyword,
                                 std::optional<int64_t> fallback) {
  const int64_t card = exactCard(header, keyword);
  // The fallback stands in for a missing card only. A card that is there with a fraction gives
  // nullopt, so PCOUNT = 0.5 leaves the data unsized instead of counting as 0.
  if (card == 0) return fallback;
  return wholeValue(valueOf(header, card));
}

// Whether the first card's value is the string `type`, blanks after it allowed.
bool extensionTypeIs(std::string_view header, std::string_view type) {
  // The field stops at column 30, so the closing quote must come by then. Blanks before the
  // opening quote are skipped, but those just inside it belong to the value.
  std::string_view field = valueOf(header, 1);
  const size_t first = field.find_first_not_of(' ');
  if (first == std::string_view::npos || field[first] != '\'') return false;
  field = field.substr(first + 1);
  const size_t close = field.find('\'');
  if (close == std::string_view::npos) return false;
  std::string_view value = field.substr(0, close);
  const size_t last = value.find_last_not_of(' ');
  return value.substr(0, last == std::string_view::npos ? 0 : last + 1) == type;
}

}  // namespace

std::optional<FoundHeader> findHeader(std::string_view input, uint64_t offset,
                                      std::string* failure) {
  for (uint64_t block = 0;; ++block) {
    // Tested before the end of the input, so an input that stops exactly after 10000 blocks
    // without an END card gets this reason and not the other.
    if (block == kHeaderBlockLimit) {
      *failure = "has no END card in its first 10000 header blocks";
      return std::nullopt;
    }
    const uint64_t start = offset + block * kBlock;
    if (start >= input.size()) {
      *failure = "ends before the END card of its header";
      return std::nullopt;
    }
    const std::string_view text = input.substr(start, kBlock);
    for (uint64_t card = 0; card * kCard < text.size(); ++card) {
      if (isEndCardAt(text, card * kCard)) {
        // The length counts whole blocks even where the text is clipped: with END in the second
        // block and 3000 bytes left in the input, the length is 5760 and the text 3000 bytes. The
        // data offset can therefore lie past the end of the input.
        const uint64_t length = (block + 1) * kBlock;
        return FoundHeader{input.substr(offset, length), length};
      }
    }
  }
}

int64_t exactCard(std::string_view header, std::string_view keyword) {
  for (int64_t card = 1; static_cast<uint64_t>(card - 1) * kCard < header.size(); ++card) {
    // A card too short for a keyword yields nullopt, which equals no keyword, so it is passed
    // over.
    if (keywordOf(cardAt(header, card)) == keyword) return card;
  }
  return 0;
}

LoggedValues loggedValues(std::string_view header) {
  auto cardBeginning = [header](std::string_view keyword) -> int64_t {
    for (int64_t card = 1; static_cast<uint64_t>(card - 1) * kCard < header.size(); ++card) {
      if (cardAt(header, card).substr(0, keyword.size()) == keyword) return card;
    }
    return 0;
  };
  auto number = [header](int64_t card) { return parseNumber(valueOf(header, card)); };
  LoggedValues values;
  if (const int64_t card = cardBeginning("BITPIX"); card != 0)
    values.bitpix = toInt16(number(card));
  if (const int64_t card = cardBeginning("NAXIS1"); card != 0) {
    // If NAXIS1 is on the last card, the card after it reads as an empty field.
    values.dimensions = {toInt32(number(card)), toInt32(number(card + 1))};
  }
  if (const int64_t card = cardBeginning("BSCALE"); card != 0)
    values.bscale = toSingle(number(card));
  if (const int64_t card = cardBeginning("BZERO"); card != 0) values.bzero = toSingle(number(card));
  if (const int64_t card = cardBeginning("DATE-OBS"); card != 0) {
    // Column 1 of the field is the opening quote, so in '2001-02-03T04:05:06' the year is columns
    // 2-5 and the seconds are columns 19-20, the last two the field can hold.
    const std::string_view field = valueOf(header, card);
    // 1-based columns of the field and lengths of its parts.
    constexpr std::pair<size_t, size_t> kParts[] = {{2, 4},  {7, 2},  {10, 2},
                                                    {13, 2}, {16, 2}, {19, 2}};
    std::array<int16_t, 6> date{};
    for (size_t i = 0; i < date.size(); ++i) {
      // A part that begins past the end of a short field is taken as empty, since substr throws
      // when its start is beyond the size.
      const auto [column, length] = kParts[i];
      const std::string_view part =
          column <= field.size() ? field.substr(column - 1, length) : std::string_view();
      date[i] = toInt16(parseNumber(part));
    }
    values.date = date;
  }
  return values;
}

std::string_view valueOf(std::string_view header, int64_t card) {
  const std::string_view text = cardAt(header, card);
  // The size test keeps substr from throwing on a card that ends before column 11.
  return text.size() > 10 ? text.substr(10, 20) : std::string_view();
}

bool logicalTrue(std::string_view field) {
  const size_t at = field.find_first_not_of(' ');
  if (at == std::string_view::npos || field[at] != 'T') return false;
  // The T must stand alone: "T" and "T/comment" hold, "TRUE" does not.
  return at + 1 == field.size() || field[at + 1] == ' ' || field[at + 1] == '/';
}

std::string groupCardsOfAnImage(std::string_view header) {
  std::string named;
  bool other = false;
  for (const auto& [keyword, usual] :
       {std::pair<std::string_view, int>{"PCOUNT", 0}, {"GCOUNT", 1}}) {
    const int64_t card = exactCard(header, keyword);
    if (card == 0) continue;
    std::string_view field = valueOf(header, card);
    // One unusual value is enough for both cards to be named, so the text is gathered for a usual
    // one as well and dropped at the end if neither differs.
    if (parseNumber(field) != usual) other = true;
    field = field.substr(0, field.find('/'));
    const size_t first = field.find_first_not_of(' ');
    field = first == std::string_view::npos ? std::string_view() : field.substr(first);
    // For a field of blanks find_last_not_of gives npos, and adding 1 wraps it to 0, which leaves
    // the field empty.
    field = field.substr(0, field.find_last_not_of(' ') + 1);
    if (!named.empty()) named += " and ";
    named.append(keyword).append(" = ").append(field);
  }
  return other ? named : std::string();
}

std::optional<DataExtent> dataExtent(std::string_view header) {
  const std::optional<int64_t> bitpix = cardValue(header, "BITPIX", std::nullopt);
  const std::optional<int64_t> naxis = cardValue(header, "NAXIS", std::nullopt);
  const std::optional<int64_t> pcount = cardValue(header, "PCOUNT", 0);
  const std::optional<int64_t> gcount = cardValue(header, "GCOUNT", 1);
  if (!bitpix || !naxis || !pcount || !gcount) return std::nullopt;
  int64_t sampleBytes = 0;
  switch (*bitpix) {
    case 8:
      sampleBytes = 1;
      break;
    case 16:
      sampleBytes = 2;
      break;
    case 32:
    case -32:
      sampleBytes = 4;
      break;
    case 64:
    case -64:
      sampleBytes = 8;
      break;
    default:
      return std::nullopt;
  }
  if (*naxis < 0 || *naxis > 999 || *pcount < 0 || *gcount < 0) return std::nullopt;
  // Without axes there are no data, whatever PCOUNT and GCOUNT say.
  if (*naxis == 0) return DataExtent{};

  // The first card of each axis; every one must be there, whole and not
  // negative.
  std::map<int64_t, int64_t> axisCard;
  for (int64_t card = 1; static_cast<uint64_t>(card - 1) * kCard < header.size(); ++card) {
    const std::optional<std::string_view> keyword = keywordOf(cardAt(header, card));
    if (!keyword || !keyword->starts_with("NAXIS")) continue;
    const std::string_view digits = keyword->substr(5);
    // Skips NAXIS itself and forms such as NAXIS01. At most three digits remain, enough for the
    // 999 axes allowed and well within what stoll can hold.
    if (digits.empty() || digits.size() > 3 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      continue;
    }
    // emplace leaves an existing entry alone, so of two cards for the same axis the first counts.
    axisCard.emplace(std::stoll(std::string(digits)), card);
  }
  std::vector<int64_t> axes;
  for (int64_t axis = 1; axis <= *naxis; ++axis) {
    const auto found = axisCard.find(axis);
    if (found == axisCard.end()) return std::nullopt;
    const std::optional<int64_t> length = wholeValue(valueOf(header, found->second));
    if (!length || *length < 0) return std::nullopt;
    axes.push_back(*length);
  }
  const int64_t groups = exactCard(header, "GROUPS");
  const bool randomGroups = axes[0] == 0 && groups != 0 && logicalTrue(valueOf(header, groups));

  // In 128 bits, then checked against the 63-bit limit: an empty axis ends
  // the product before a later one could pass it.
  const __int128 limit = INT64_MAX;
  __int128 elements = 1;
  for (size_t i = randomGroups ? 1 : 0; i < axes.size() && elements != 0; ++i) {
    elements *= axes[i];
    if (elements > limit) return std::nullopt;
  }
  __int128 bytes = *pcount + elements;
  if (bytes > limit) return std::nullopt;
  // The limit is checked after each factor, so no product here passes 2^126. For BITPIX = -32 and
  // axes 100 x 50 with the default PCOUNT and GCOUNT, 5000 elements make 20000 bytes, padded to 7
  // blocks or 20160.
  bytes *= *gcount;
  if (bytes > limit) return std::nullopt;
  bytes *= sampleBytes;
  if (bytes > limit) return std::nullopt;
  const __int128 padded = (bytes + 2879) / 2880 * 2880;
  if (padded > limit) return std::nullopt;
  return DataExtent{static_cast<int64_t>(bytes), static_cast<int64_t>(padded)};
}

std::optional<int64_t> sampleCount(const std::vector<int64_t>& axes, std::string* failure) {
  // Negative lengths are looked for first, so axes 0 and -1 give a failure and not an empty image.
  for (size_t i = 0; i < axes.size(); ++i) {
    if (axes[i] < 0) {
      *failure = "has a negative axis length (NAXIS" + std::to_string(i + 1) + " = " +
                 std::to_string(axes[i]) + ")";
      return std::nullopt;
    }
  }
  // Returning before the product means that a zero on a late axis still gives 0 samples, however
  // large the earlier ones are. dataExtent differs: there the product may pass its limit before
  // the zero is reached.
  if (axes.empty() || std::find(axes.begin(), axes.end(), 0) != axes.end()) return 0;
  __int128 product = 1;
  for (int64_t length : axes) {
    product *= length;
    if (product > kMostSamples) {
      *failure = "has an image of more than " + std::to_string(kMostSamples) +
                 " samples, too large to convert";
      return std::nullopt;
    }
  }
  return static_cast<int64_t>(product);
}

Walk walkExtensions(std::string_view input, uint64_t offset, bool decompresses) {
  Walk walk;
  for (int64_t number = 1; offset < input.size(); ++number) {
    if (input.substr(offset, 8) != "XTENSION") {
      // Bytes that follow the primary directly, with no extension before them, are not reported.
      if (number > 1) walk.leftOut = input.size() - offset;
      break;
    }
    // Added before its header is read, so that a damaged extension is still listed, as the last
    // one.
    Extension& hdu = walk.extensions.emplace_back();
    hdu.number = number;
    hdu.offset = offset;
    const std::optional<FoundHeader> header = findHeader(input, offset, &hdu.failure);
    if (!header) {
      hdu.damage = Damage::kUnendedHeader;
      break;
    }
    hdu.header = *header;
    const std::optional<DataExtent> data = dataExtent(hdu.header.text);
    if (!data) {
      hdu.damage = Damage::kUnsized;
      break;
    }
    hdu.data = *data;
    // The guard prevents an unsigned wrap when the header's last block is itself cut short.
    const uint64_t there =
        hdu.dataOffset() < input.size() ? input.size() - hdu.dataOffset() : uint64_t{0};

    // An image is converted when its samples are exactly its data.
    hdu.info = extractHeaderInfo(
        FitsHeader{std::string(hdu.header.text), static_cast<int64_t>(hdu.header.length / kCard)});
    const std::optional<SampleType> type = sampleTypeFor(hdu.info.bitpix);
    std::string ignored;
    const std::optional<int64_t> samples = sampleCount(hdu.info.axes, &ignored);
    const int64_t zimage = exactCard(hdu.header.text, "ZIMAGE");
    // The byte counts must agree exactly: with BITPIX = 16, axes 10 x 10 and PCOUNT = 8 the data
    // take 216 bytes but the samples 200, so the extension is copied. An axis failure also leads
    // to a copy, which is why its reason is discarded.
    if (extensionTypeIs(hdu.header.text, "IMAGE") && type && !hdu.info.randomGroups && samples &&
        static_cast<__int128>(*samples) * type->bytes == data->bytes) {
      hdu.fate = Fate::kConverted;
      hdu.type = *type;
      hdu.samples = *samples;
      // Only whole samples count: 401 bytes of 4-byte samples hold 100.
      hdu.samplesHeld = static_cast<int64_t>(
          std::min<uint64_t>(there / static_cast<uint64_t>(type->bytes), *samples));
      if (hdu.samplesHeld < hdu.samples) hdu.damage = Damage::kCutShort;
    } else if (decompresses && extensionTypeIs(hdu.header.text, "BINTABLE") && zimage != 0 &&
               logicalTrue(valueOf(hdu.header.text, zimage))) {
      // Whether the tiles can be read, the model does not tell.
      hdu.fate = Fate::kCompressed;
    } else {
      hdu.fate = Fate::kCopied;
      // Held bytes are capped at the padded size but damage is judged by the unpadded one, so data
      // of 20000 bytes that lack their 160 bytes of padding are not cut short.
      hdu.bytesHeld = std::min<uint64_t>(there, static_cast<uint64_t>(data->padded));
      if (hdu.bytesHeld < static_cast<uint64_t>(data->bytes)) hdu.damage = Damage::kCutShort;
    }
    if (hdu.damage != Damage::kNone) break;
    // A header takes at least one block, so the offset advances and the loop ends. It may step
    // past the input where padding is missing or a compressed table is short, as that case has no
    // length check; nothing is then left out.
    offset += hdu.extent();
  }
  return walk;
}

}  // namespace fitsfloat::model
