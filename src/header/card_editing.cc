#include "header/card_editing.h"

#include <algorithm>
#include <optional>
#include <string>

#include "fits/checksum.h"
#include "fits/sample_type.h"

namespace fitsfloat {
namespace {

constexpr std::string_view kBitpixCard = "BITPIX  =                  -32 /";
constexpr std::string_view kBzeroCard = "BZERO   =     0.00000000000E00 /";
constexpr std::string_view kBscaleCard = "BSCALE  =     1.00000000000E00 /";

// Replaces the text from 1-based `position` on, cut at the end of the text.
void overwrite(std::string& text, int64_t position, std::string_view replacement) {
  if (position < 1 || static_cast<uint64_t>(position) > text.size()) return;
  auto offset = static_cast<size_t>(position - 1);
  size_t length = std::min(replacement.size(), text.size() - offset);
  text.replace(offset, length, replacement.substr(0, length));
}

// What becomes of the BLANK card of integer data: a comment that records the
// null value, or that the card marked no pixel because its value lies outside
// the samples' range.
std::string blankComment(std::optional<int64_t> blank) {
  std::string card = blank ? "COMMENT   BLANK = " + std::to_string(*blank) +
                                 " marked the null pixels of the integer data; they are NaN now"
                           : "COMMENT   BLANK marked no pixel: its value lies outside the range "
                             "of the integer data";
  card.resize(80, ' ');
  return card;
}

}  // namespace

void rewriteOutputCards(FitsHeader& header, const HeaderInfo& info) {
  overwrite(header.text, info.bitpixCardPos, kBitpixCard);
  overwrite(header.text, info.bzeroCardPos, kBzeroCard);
  overwrite(header.text, info.bscaleCardPos, kBscaleCard);
  const std::optional<SampleType> type = sampleTypeFor(info.bitpix);
  if (type && type->isInteger) {
    overwrite(header.text, info.blankCardPos, blankComment(nullSample(*type, info.blank)));
  }
}

void setStringValue(FitsHeader& header, int64_t card, std::string_view value) {
  std::string text(cardText(header, card));
  text.resize(kCardSize, ' ');
  size_t end = text.find_first_not_of(' ', 10);
  if (end == std::string::npos) {
    end = text.size();
  } else if (text[end] == '\'') {
    // A quote inside a string is written twice.
    for (++end; end < text.size(); ++end) {
      if (text[end] != '\'') continue;
      if (end + 1 < text.size() && text[end + 1] == '\'') {
        ++end;
      } else {
        ++end;
        break;
      }
    }
  } else {
    end = std::min(text.find('/', end), text.size());
  }
  std::string replaced = text.substr(0, 8) + "= '" + std::string(value) + "'";
  std::string rest = text.substr(end);
  if (replaced.size() < end) {
    replaced.resize(end, ' ');
  } else {
    // A longer value takes blanks from before the comment, keeping one.
    const size_t blanks = std::min(rest.find_first_not_of(' '), rest.size());
    const size_t spare = blanks == rest.size() ? blanks : blanks - std::min<size_t>(blanks, 1);
    rest.erase(0, std::min(spare, replaced.size() - end));
  }
  replaced += rest;
  replaced.resize(kCardSize, ' ');
  overwrite(header.text, cardStart(card), replaced);
}

ChecksumCards findChecksumCards(const FitsHeader& header) {
  return {findExactKeywordCard(header, "CHECKSUM"), findExactKeywordCard(header, "DATASUM")};
}

void updateChecksumCards(FitsHeader& header, const ChecksumCards& cards, uint32_t dataSum) {
  if (cards.datasum != 0) {
    std::string datasum = datasumText(dataSum);
    // Short strings take 8 characters, as the FITS standard's fixed format has it.
    if (datasum.size() < 8) datasum.resize(8, ' ');
    setStringValue(header, cards.datasum, datasum);
  }
  if (cards.checksum != 0) {
    setStringValue(header, cards.checksum, std::string(16, '0'));
    OnesComplementSum headerSum;
    headerSum.add(header.text);
    setStringValue(header, cards.checksum, checksumText(addSums(headerSum.value(), dataSum)));
  }
}

}  // namespace fitsfloat
