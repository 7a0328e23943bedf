// The FITS checksums of an HDU: the 32-bit ones'-complement sum of its bytes
// taken as big-endian 32-bit words, DATASUM (the sum of the data) as decimal
// text, and CHECKSUM as 16 characters that make the whole HDU sum to -0 (all
// bits set).
#ifndef FITSFLOAT_IMAGE_CHECKSUM_H_
#define FITSFLOAT_IMAGE_CHECKSUM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "header/fits_header.h"
#include "image/block_workers.h"
#include "image/output_data.h"

namespace fitsfloat {

// Sums a stream of bytes that may come in pieces of any length: a word that
// one piece leaves unfinished is completed by the next.
class OnesComplementSum {
 public:
  void add(const unsigned char* bytes, size_t count);
  void add(std::string_view bytes) {
    add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }

  // Adds the sum of bytes that follow in the stream, summed on their own (by
  // another thread, say). The stream so far must end with a whole word.
  void addSum(uint32_t sum) { total_ += sum; }

  // The sum so far; an unfinished last word counts as if zero bytes
  // completed it. 0 for no bytes or only zeros; all bits set (-0) for any
  // other stream whose sum is a multiple of 2^32 - 1.
  uint32_t value() const;

 private:
  uint64_t total_ = 0;  // folded to 32 bits when read
  uint32_t partial_ = 0;
  size_t partialBytes_ = 0;  // bytes of the unfinished word in `partial_`
};

// The ones'-complement sum of two sums.
uint32_t addSums(uint32_t a, uint32_t b);

// DATASUM's value: the sum as an unsigned decimal number.
std::string datasumText(uint32_t dataSum);

// CHECKSUM's value: the 16 characters that encode the complement of
// `hduSum`, the sum of the whole HDU with '0000000000000000' as that value.
// Put in its place (columns 12-27 of the card, the quotes in 11 and 28), it
// makes the HDU sum to -0. Only digits and letters are used.
std::string checksumText(uint32_t hduSum);

// The CHECKSUM and DATASUM cards of a header, keywords exact: card numbers,
// 0 for a missing one.
struct ChecksumCards {
  int64_t checksum = 0;
  int64_t datasum = 0;

  bool any() const { return checksum != 0 || datasum != 0; }
};

ChecksumCards findChecksumCards(const FitsHeader& header);

// The ones'-complement sum of `data` as the output holds them (the padding,
// zeros, adds nothing), made by the same workers as the output writer and
// written nowhere: a pass of its own, so that the sums can stand in the
// header that is written, and logged, before the data.
HduWriteStatus sumData(const OutputData& data, uint32_t* sum);

// Puts the values that hold for the HDU as it will be written into the cards
// found: DATASUM the sum of the data, CHECKSUM the text that makes header and
// data together sum to -0. Each value replaces the card's old one as a
// string, and the card's comment stays. Nothing else in the header may change
// afterwards.
void updateChecksumCards(FitsHeader& header, const ChecksumCards& cards, uint32_t dataSum);

}  // namespace fitsfloat

#endif  // FITSFLOAT_IMAGE_CHECKSUM_H_
