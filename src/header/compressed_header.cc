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
  FitsHeader one{std::string(card), 1};
  std::string_view field = valueField(one, 1);
  field.remove_prefix(std::min(field.size(), field.find_first_not_of(' ')));
  constexpr std::string_view kName = "'COMPRESSED_IMAGE'";
  return field.substr(0, kName.size()) == kName;
}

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
    if (isTableCard(keyword) || isCompressionCard(keyword) || isDefaultName(text)) continue;
    if (keyword == "ZTENSION") {
      keepFirst(xtension, renamed(text, "XTENSION"));
    } else if (keyword == "ZBITPIX") {
      keepFirst(bitpix, renamed(text, "BITPIX"));
    } else if (keyword == "ZNAXIS") {
      keepFirst(naxis, renamed(text, "NAXIS"));
    } else if (const int axis = keywordIndex(keyword, "ZNAXIS"); axis != 0) {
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

  std::string text = xtension.value_or(card("XTENSION= 'IMAGE   '           / IMAGE extension"));
  if (bitpix) text += *bitpix;
  if (naxis) text += *naxis;
  for (const auto& [axis, axisCard] : axes) text += axisCard;
  text += pcount.value_or(card("PCOUNT  =                    0 / required keyword; must = 0"));
  text += gcount.value_or(card("GCOUNT  =                    1 / required keyword; must = 1"));
  for (const std::string& other : others) text += other;
  text += card("END");
  const int64_t cards = static_cast<int64_t>(text.size()) / kCardSize;
  const int64_t blocks = (cards + kCardsPerBlock - 1) / kCardsPerBlock;
  text.resize(static_cast<size_t>(blocks * kBlockSize), ' ');
  return FitsHeader{std::move(text), blocks * kCardsPerBlock};
}

Status checkCompressionCards(const FitsHeader& table) {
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
    if (value == values.end()) continue;
    std::string name(valueField(table, card));
    name.erase(std::remove(name.begin(), name.end(), '\''), name.end());
    name.erase(name.find_last_not_of(' ') + 1);
    name.erase(0, std::min(name.size(), name.find_first_not_of(' ')));
    const long double number = parseNumber(valueField(table, value->second));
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
  const std::optional<int64_t> integer = exactInteger(field);
  return integer ? static_cast<long double>(*integer) : parseNumber(field);
}

}  // namespace fitsfloat
