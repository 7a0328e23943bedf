// A header of the input file: whole 2880-byte blocks from where the header
// begins up to and including the block that holds the END card, every byte
// kept exactly as read. Positions are 1-based, as in the FITS standard, and 64
// bits wide, so a header of any length can be addressed.
#ifndef FITSFLOAT_HEADER_FITS_HEADER_H_
#define FITSFLOAT_HEADER_FITS_HEADER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"
#include "platform/files.h"

namespace fitsfloat {

constexpr int64_t kBlockSize = 2880;
constexpr int64_t kCardSize = 80;
constexpr int64_t kCardsPerBlock = kBlockSize / kCardSize;

// The most header blocks read in search of the END card. Real headers take a
// few blocks, rarely a few hundred; the whole header is held in memory and
// written to the log twice. 10,000 blocks (360,000 cards, 28.8 MB) is far
// beyond any real header, yet keeps a file without an END card, or a device
// that never ends, from being read whole into memory.
constexpr int64_t kMaxHeaderBlocks = 10000;

struct FitsHeader {
  std::string text;       // the blocks read, joined; the last may be short
  int64_t cardCount = 0;  // 36 for every block read, a short one included
};

// 1-based position in `text` of the first character of card `card` (1, 2, ...).
inline int64_t cardStart(int64_t card) { return kCardSize * (card - 1) + 1; }

// The characters of card `card`: cut short by the end of `text`, empty past it.
std::string_view cardText(const FitsHeader& header, int64_t card);

// 1-based position of the first byte after the header blocks, counted from the
// header's first byte: where its data begin. For the primary header, which
// begins the file, it is also the position in the file.
inline int64_t dataStart(const FitsHeader& header) { return kCardSize * header.cardCount + 1; }

// The bytes of the header blocks, which the data follow.
inline uint64_t headerLength(const FitsHeader& header) {
  return static_cast<uint64_t>(dataStart(header) - 1);
}

// The zero bytes that complete the last block after `dataLength` data bytes.
inline int64_t paddingLength(int64_t dataLength) {
  return (kBlockSize - dataLength % kBlockSize) % kBlockSize;
}

// The stretch of `text` from 1-based `position` on, at most `length` bytes:
// cut short at the end of the text, empty when it starts past it.
std::string_view textAt(std::string_view text, int64_t position, int64_t length);

// Whether `card` is the END card: "END" in its first three columns, and in the
// fourth, where there is one, nothing that a keyword may hold (A-Z, 0-9, '-',
// '_'). So "END" followed by blanks, NULs or other damage ends a header, and
// ENDIAN, ENDTIME or END_OBS, keywords like any other, do not.
bool isEndCard(std::string_view card);

// Reads blocks of `input` from the 0-based `offset` on until one holds the
// END card. Positioned reads: the file's
// current position does not move. Fails when the input ends or cannot be read
// before such a card, or when kMaxHeaderBlocks blocks hold none; `header` then
// holds what was read.
Status readFitsHeader(File& input, uint64_t offset, FitsHeader* header);

}  // namespace fitsfloat

#endif  // FITSFLOAT_HEADER_FITS_HEADER_H_
