/*
 * Turns the header of a binary table that holds a tile-compressed image into the header of that
 * image, and reads from the table's cards what decompression depends on. isCompressedImage
 * recognises such a table; compressedImageHeader sorts its cards in one pass into dropped, renamed
 * and kept ones, then lays them out in whole blocks. checkCompressionCards refuses certain
 * unusable parameters, and declaredTileOf works out tile sizes from the declarations alone,
 * without looking at the data. The functions share no state and leave the table's header as it is.
 */
#include "header/compressed_header.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "header/header_info.h"
#include "header/number_parser.h"

namespace fitsfloat {
namespace {

// Columns 1-8 of a card, blanks after the name dropped.
std::string_view keywordOf(std::string_view card) {
  std::string_view keyword = card.substr(0, 8);
  // A blank card gives an empty keyword: find_last_not_of returns npos, and npos + 1 is 0.
  return keyword.substr(0, keyword.find_last_not_of(' ') + 1);
}

bool isOneOf(std::string_view keyword, std::initializer_list<std::string_view> keywords) {
  for (std::string_view candidate : keywords) {
    if (keyword == candidate) return true;
  }
  return false;
}

bool isIndexedOneOf(std::string_view keyword, std::initializer_list<std::string_view> roots) {
  for (std::string_view root : roots) {
    // Index 0 means no match, so a bare root such as NAXIS needs its own entry among the exact
    // keywords.
    if (keywordIndex(keyword, root) != 0) return true;
  }
  return false;
}

// The cards that describe the table rather than the image: its layout, its
// columns and its sums.
bool isTableCard(std::string_view keyword) {
  return isOneOf(keyword, {"XTENSION", "BITPIX", "NAXIS", "PCOUNT", "GCOUNT", "TFIELDS", "THEAP",
                           "CHECKSUM", "DATASUM"}) ||
         isIndexedOneOf(keyword, {"NAXIS", "TTYPE", "TFORM", "TUNIT", "TSCAL", "TZERO", "TNULL",
                                  "TDIM", "TDISP", "TLMIN", "TLMAX", "TDMIN", "TDMAX"});
}

// The cards that describe how the image was compressed, and those of a
// primary image that an extension does not carry.
bool isCompressionCard(std::string_view keyword) {
  return isOneOf(keyword, {"ZIMAGE", "ZCMPTYPE", "ZMASKCMP", "ZQUANTIZ", "ZDITHER0", "ZBLANK",
                           "ZSCALE", "ZZERO", "ZSIMPLE", "ZEXTEND", "ZBLOCKED"}) ||
         isIndexedOneOf(keyword, {"ZTILE", "ZNAME", "ZVAL"});
}

// The name the table gives a compressed image when the image had none.
bool isDefaultName(std::string_view card) {
  if (keywordOf(card) != "EXTNAME") return false;
  // valueField looks a card up by its number in a header, so the card is wrapped as a header of
  // one.
  FitsHeader one{std::string(card), 1};
  std::string_view field = valueField(one, 1);
  // In an all-blank field find_first_not_of returns npos; the minimum then removes just what the
  // field holds, as remove_prefix must not be given more.
  field.remove_prefix(std::min(field.size(), field.find_first_not_of(' ')));
  constexpr std::string_view kName = "'COMPRESSED_IMAGE'";
  // The closing quote takes part in the comparison, so a longer name such as 'COMPRESSED_IMAGE_2'
  // is kept.
  return field.substr(0, kName.size()) == kName;
}

// Overwrites columns 1 to 8 only, so value and comment keep their columns: ZNAXIS1 becomes NAXIS1
// followed by two blanks.
std::string renamed(std::string_view card, std::string_view keyword) {
  std::string text(card);
  text.resize(kCardSize, ' ');
  std::string name(keyword);
  name.resize(8, ' ');
  return text.replace(0, 8, name);
}

std::string card(std::string_view text) {
  std::string padded(text);
  padded.resize(kCardSize, ' ');
  return padded;
}

// The value of card `card` as a whole number from 1 up, `fallback` for one
// that is no such number or no card.
int64_t countValue(const FitsHeader& header, int64_t card, int64_t fallback) {
  if (card == 0) return fallback;
  const long double value = parseNumber(valueField(header, card));
  // NaN fails the comparisons and gives the fallback, and the upper limit keeps the cast within
  // int64_t. A fraction is cut off: 2.5 counts as 2.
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

// Whether a column of that name holds the tiles: compressed, compressed by
// gzip where the image's compression could not take them, or as they are.
bool isTileColumn(std::string_view name) {
  return name == "COMPRESSED_DATA" || name == "GZIP_COMPRESSED_DATA" || name == "UNCOMPRESSED_DATA";
}

}  // namespace

bool isCompressedImage(const FitsHeader& table) {
  if (!hasExtensionType(table, "BINTABLE")) return false;
  const int64_t zimage = findExactKeywordCard(table, "ZIMAGE");
  return zimage != 0 && isLogicalTrue(valueField(table, zimage));
}

FitsHeader compressedImageHeader(const FitsHeader& table) {
  std::optional<std::string> xtension, bitpix, naxis, pcount, gcount;
  std::map<int, std::string> axes;
  std::vector<std::string> others;
  // The first card of each required keyword counts; a repeated one is left out.
  auto keepFirst = [](std::optional<std::string>& slot, std::string text) {
    if (!slot) slot = std::move(text);
  };
  for (int64_t number = 1; number <= table.cardCount; ++number) {
    const std::string_view text = cardText(table, number);
    if (isEndCard(text)) break;
    const std::string_view keyword = keywordOf(text);
    // This has to come before the renaming: it drops the table's own BITPIX, NAXIS and CHECKSUM
    // cards, whose names the image's Z cards take over below.
    if (isTableCard(keyword) || isCompressionCard(keyword) || isDefaultName(text)) continue;
    if (keyword == "ZTENSION") {
      keepFirst(xtension, renamed(text, "XTENSION"));
    } else if (keyword == "ZBITPIX") {
      keepFirst(bitpix, renamed(text, "BITPIX"));
    } else if (keyword == "ZNAXIS") {
      keepFirst(naxis, renamed(text, "NAXIS"));
    } else if (const int axis = keywordIndex(keyword, "ZNAXIS"); axis != 0) {
      // The map sorts by axis number, so NAXIS10 follows NAXIS9 however the table orders its
      // cards. try_emplace keeps the first card of an axis.
      axes.try_emplace(axis, renamed(text, "NAXIS" + std::to_string(axis)));
    } else if (keyword == "ZPCOUNT") {
      keepFirst(pcount, renamed(text, "PCOUNT"));
    } else if (keyword == "ZGCOUNT") {
      keepFirst(gcount, renamed(text, "GCOUNT"));
    } else if (keyword == "ZHECKSUM") {
      others.push_back(renamed(text, "CHECKSUM"));
    } else if (keyword == "ZDATASUM") {
      others.push_back(renamed(text, "DATASUM"));
    } else {
      others.push_back(card(text));
    }
  }

  // The FITS standard fixes the order of the cards up to GCOUNT. BITPIX and NAXIS get no default:
  // a table without ZBITPIX or ZNAXIS yields a header without them.
  std::string text = xtension.value_or(card("XTENSION= 'IMAGE   '           / IMAGE extension"));
  if (bitpix) text += *bitpix;
  if (naxis) text += *naxis;
  for (const auto& [axis, axisCard] : axes) text += axisCard;
  text += pcount.value_or(card("PCOUNT  =                    0 / required keyword; must = 0"));
  text += gcount.value_or(card("GCOUNT  =                    1 / required keyword; must = 1"));
  for (const std::string& other : others) text += other;
  text += card("END");
  const int64_t cards = static_cast<int64_t>(text.size()) / kCardSize;
  // Rounds up to whole blocks: 37 cards give (37 + 35) / 36 = 2 blocks, and the cards after END
  // are blank but counted in the result.
  const int64_t blocks = (cards + kCardsPerBlock - 1) / kCardsPerBlock;
  text.resize(static_cast<size_t>(blocks * kBlockSize), ' ');
  return FitsHeader{std::move(text), blocks * kCardsPerBlock};
}

Status checkCompressionCards(const FitsHeader& table) {
  // Names and values are only collected in the loop and paired after it, since a ZVALn may stand
  // before its ZNAMEn. The first card of each number counts.
  std::map<int, int64_t> names;   // n -> the card of ZNAMEn
  std::map<int, int64_t> values;  // n -> the card of ZVALn
  for (int64_t number = 1; number <= table.cardCount; ++number) {
    const std::string_view text = cardText(table, number);
    if (isEndCard(text)) break;
    const std::string_view keyword = keywordOf(text);
    if (keywordIndex(keyword, "ZTILE") != 0) {
      if (parseNumber(valueField(table, number)) < 1) {
        return Status::Error("has a compressed image whose " + std::string(keyword) +
                             " is no tile size (a number from 1 on)");
      }
    } else if (const int name = keywordIndex(keyword, "ZNAME"); name != 0) {
      names.try_emplace(name, number);
    } else if (const int value = keywordIndex(keyword, "ZVAL"); value != 0) {
      values.try_emplace(value, number);
    }
  }
  for (const auto& [index, card] : names) {
    const auto value = values.find(index);
    // A name without a value is passed over, not refused.
    if (value == values.end()) continue;
    // cfitsio takes a name without quotes as it stands, and so must the check
    // of what it will divide by.
    const std::string_view field = valueField(table, card);
    // For an all-blank field this is the field's size; the length computed below then wraps
    // around, but substr from the end still gives an empty name.
    const size_t first = std::min(field.size(), field.find_first_not_of(' '));
    const std::string name =
        stringValue(table, card)
            .value_or(std::string(field.substr(first, field.find_last_not_of(' ') + 1 - first)));
    const long double number = parseNumber(valueField(table, value->second));
    // ZNAME1 = 'BYTEPIX' with ZVAL1 = 3 is refused, as is a BLOCKSIZE of 0. Parameters of other
    // names pass whatever their value.
    const bool bad =
        (name == "BLOCKSIZE" && number < 1) ||
        (name == "BYTEPIX" && number != 1 && number != 2 && number != 4 && number != 8);
    if (bad) {
      return Status::Error("has a compressed image whose " + name + " (ZVAL" +
                           std::to_string(index) + ") cannot be decompressed");
    }
  }
  return Status::OK();
}

std::optional<long double> compressedNullValue(const FitsHeader& table) {
  const int64_t card = findExactKeywordCard(table, "ZBLANK");
  if (card == 0) return std::nullopt;
  const std::string_view field = valueField(table, card);
  // Tried first so that a whole number is taken exactly. Other text goes to parseNumber, so a card
  // whose value is no number gives a NaN, not nullopt.
  const std::optional<int64_t> integer = exactInteger(field);
  return integer ? static_cast<long double>(*integer) : parseNumber(field);
}

// Gives the most samples a tile can hold and the most bytes it can take compressed, as far as the
// header declares them.
DeclaredTile declaredTileOf(const FitsHeader& header, uint64_t dataBytes) {
  DeclaredTile tile;
  tile.bitpix = toInt16(parseNumber(valueField(header, findExactKeywordCard(header, "ZBITPIX"))));
  if (const int64_t card = findExactKeywordCard(header, "ZCMPTYPE"); card != 0) {
    tile.algorithm = stringValue(header, card).value_or("");
  }
  const int64_t axes = countValue(header, findExactKeywordCard(header, "ZNAXIS"), 0);
  // Beyond 999 axes no image has; such a header's tile is none. Counted up
  // to 2^62 samples, far past any memory.
  constexpr int64_t kMost = int64_t{1} << 62;
  // A missing or unusable ZNAXIS counts as 0 axes: the loop is skipped and the tile has 1 sample.
  int64_t samples = axes <= 999 ? 1 : 0;
  for (int64_t i = 1; i <= axes && i <= 999 && samples != 0; ++i) {
    const std::string n = std::to_string(i);
    const int64_t length = countValue(header, findExactKeywordCard(header, "ZNAXIS" + n), 0);
    // Without ZTILEn a tile is one row: the whole first axis and 1 along the others, so a 300 x
    // 200 image gives 300 samples. A declared size beyond the axis is cut to its length, and a
    // missing ZNAXISn makes the product 0.
    const int64_t declared =
        countValue(header, findExactKeywordCard(header, "ZTILE" + n), i == 1 ? length : 1);
    // On overflow the builtin stores the wrapped product, so `samples` has to be set again before
    // the next axis uses it.
    if (__builtin_mul_overflow(samples, std::min(length, declared), &samples) || samples > kMost) {
      samples = kMost;
    }
  }
  tile.samples = samples;

  const uint64_t all = dataBytes;
  uint64_t longest = 0;
  bool declared = false;
  const int64_t columns = countValue(header, findExactKeywordCard(header, "TFIELDS"), 0);
  for (int64_t i = 1; i <= columns && i <= 999; ++i) {
    const std::string n = std::to_string(i);
    const int64_t nameCard = findExactKeywordCard(header, "TTYPE" + n);
    if (nameCard == 0 || !isTileColumn(stringValue(header, nameCard).value_or(""))) {
      continue;
    }
    const int64_t formCard = findExactKeywordCard(header, "TFORM" + n);
    const std::string_view form = formCard == 0 ? std::string_view() : valueField(header, formCard);
    const size_t open = form.find('(');
    // The longest length stands in parentheses after the element's type letter, as in 1PI(1000). A
    // form without them, or with nothing before them, declares nothing.
    if (open == std::string_view::npos || open == 0) continue;
    const long double length = parseNumber(form.substr(open + 1));
    const uint64_t bytes = elementBytes(form[open - 1]);
    // Written as a negation so that NaN, from a length that is no number, is passed over as well.
    if (!(length >= 0) || bytes == 0) continue;
    declared = true;
    // 1PI(1000) declares 1000 * 2 = 2000 bytes. The comparison is made in long double before the
    // cast, so an enormous length becomes `all` and never reaches the conversion.
    longest = std::max(longest, length * bytes < all ? static_cast<uint64_t>(length * bytes) : all);
  }
  // With no usable declaration, the size of all the data is the only bound on a tile.
  tile.compressedBytes = declared ? longest : all;
  return tile;
}

}  // namespace fitsfloat
