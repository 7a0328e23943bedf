#include "fits/checksum.h"

#include <array>

#include "fits/big_endian.h"

namespace fitsfloat {
namespace {

uint32_t fold(uint64_t total) {
  // Each carry out of 32 bits comes back in at the bottom: 2^32 is 1 in
  // arithmetic modulo 2^32 - 1.
  while (total >> 32) total = (total & 0xFFFFFFFF) + (total >> 32);
  return static_cast<uint32_t>(total);
}

// Punctuation between the digits and the letters that the encoding avoids.
bool isExcluded(unsigned char c) { return (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60); }

}  // namespace

void OnesComplementSum::add(const unsigned char* bytes, size_t count) {
  while (partialBytes_ != 0 && count != 0) {
    partial_ |= uint32_t{*bytes++} << (8 * (3 - partialBytes_));
    --count;
    if (++partialBytes_ == 4) {
      total_ += partial_;
      partial_ = 0;
      partialBytes_ = 0;
    }
  }
  // 2^31 words at most between folds, so that the 64-bit total cannot carry
  // out of its top.
  constexpr size_t kWordsPerFold = size_t{1} << 31;
  size_t words = count / 4;
  while (words != 0) {
    const size_t run = words < kWordsPerFold ? words : kWordsPerFold;
    uint64_t total = 0;
    for (size_t i = 0; i < run; ++i) total += loadBigEndian32(bytes + 4 * i);
    total_ = uint64_t{fold(total_)} + fold(total);
    bytes += 4 * run;
    words -= run;
  }
  for (size_t i = 0; i < count % 4; ++i) {
    partial_ |= uint32_t{bytes[i]} << (8 * (3 - partialBytes_));
    ++partialBytes_;
  }
}

uint32_t OnesComplementSum::value() const { return fold(fold(total_) + uint64_t{partial_}); }

uint32_t addSums(uint32_t a, uint32_t b) { return fold(uint64_t{a} + b); }

std::string datasumText(uint32_t dataSum) { return std::to_string(dataSum); }

std::string checksumText(uint32_t hduSum) {
  // Each byte of the complement becomes four characters, '0' + byte / 4 each
  // and the remainder on the first, so that the four words they make add up
  // to the complement plus four words of '0'. Pairs are then shifted, one up
  // and one down, off the punctuation; the sum stays the same.
  const uint32_t value = ~hduSum;
  std::array<char, 16> columns{};  // column-major: word j, byte i at 4 * j + i
  for (int i = 0; i < 4; ++i) {
    const auto byte = static_cast<unsigned char>(value >> (8 * (3 - i)));
    std::array<unsigned char, 4> chars;
    chars.fill(static_cast<unsigned char>('0' + byte / 4));
    chars[0] = static_cast<unsigned char>(chars[0] + byte % 4);
    for (int j = 0; j < 4; j += 2) {
      while (isExcluded(chars[j]) || isExcluded(chars[j + 1])) {
        ++chars[j];
        --chars[j + 1];
      }
    }
    for (int j = 0; j < 4; ++j) columns[4 * j + i] = static_cast<char>(chars[j]);
  }
  // The value starts one byte after a word boundary (column 12 of its card),
  // so the text is rotated one place to the right to put each word in place.
  std::string text(16, ' ');
  for (int k = 0; k < 16; ++k) text[k] = columns[(k + 15) % 16];
  return text;
}

}  // namespace fitsfloat
