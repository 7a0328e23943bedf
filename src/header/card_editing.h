// Edits of a header's cards for the output, in place and without changing the
// text's length: the cards that describe the pixels, rewritten for scaled
// single-precision data, string values, and the checksum cards.
#ifndef FITSFLOAT_HEADER_CARD_EDITING_H_
#define FITSFLOAT_HEADER_CARD_EDITING_H_

#include <cstdint>
#include <string_view>

#include "header/fits_header.h"
#include "header/header_info.h"

namespace fitsfloat {

// Rewrites the first 32 characters of the BITPIX card (to -32), the BZERO
// card (to 0) and the BSCALE card (to 1), since the data carry the scaling
// from now on; and, for integer data, the whole BLANK card, which has no
// meaning for float data, as a COMMENT that records the null value. The card
// positions are `info`'s, taken from this same text; a card that was not
// found is skipped.
void rewriteOutputCards(FitsHeader& header, const HeaderInfo& info);

// Replaces the value of card `card` with the string `value`, quoted: columns 9
// and 10 become "= ", the old value (a quoted string, or whatever stands
// before a comment) goes, and what followed it stays, one column later or
// earlier as far as the lengths differ and blanks allow, the card cut at 80
// columns.
void setStringValue(FitsHeader& header, int64_t card, std::string_view value);

// The CHECKSUM and DATASUM cards of a header, keywords exact: card numbers,
// 0 for a missing one.
struct ChecksumCards {
  int64_t checksum = 0;
  int64_t datasum = 0;

  bool any() const { return checksum != 0 || datasum != 0; }
};

ChecksumCards findChecksumCards(const FitsHeader& header);

// Puts the values that hold for the HDU as it will be written into the cards
// found: DATASUM the sum of the data, CHECKSUM the text that makes header and
// data together sum to -0. Each value replaces the card's old one as a
// string, and the card's comment stays. Nothing else in the header may change
// afterwards.
void updateChecksumCards(FitsHeader& header, const ChecksumCards& cards, uint32_t dataSum);

}  // namespace fitsfloat

#endif  // FITSFLOAT_HEADER_CARD_EDITING_H_
