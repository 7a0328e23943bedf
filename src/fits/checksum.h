// The FITS checksums of an HDU: the 32-bit ones'-complement sum of its bytes
// taken as big-endian 32-bit words, DATASUM (the sum of the data) as decimal
// text, and CHECKSUM as 16 characters that make the whole HDU sum to -0 (all
// bits set).
#ifndef FITSFLOAT_FITS_CHECKSUM_H_
#define FITSFLOAT_FITS_CHECKSUM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace fitsfloat

#endif  // FITSFLOAT_FITS_CHECKSUM_H_
