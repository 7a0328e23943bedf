// The output file, HDU by HDU: a header, with the cards that describe the
// pixels rewritten for scaled single-precision data when the data are
// converted, then the data, and zero bytes up to a whole 2880-byte block.
#ifndef FITSFLOAT_IMAGE_OUTPUT_WRITER_H_
#define FITSFLOAT_IMAGE_OUTPUT_WRITER_H_

#include <cstddef>
#include <cstdint>

#include "header/fits_header.h"
#include "header/header_info.h"
#include "image/hdu_data.h"
#include "platform/files.h"
#include "platform/status.h"

namespace fitsfloat {

// Rewrites, in place and without changing the text's length, the first 32
// characters of the BITPIX card (to -32), the BZERO card (to 0) and the
// BSCALE card (to 1), since the data carry the scaling from now on; and, for
// integer data, the whole BLANK card, which has no meaning for float data, as
// a COMMENT that records the null value. A card that was not found is skipped.
void rewriteOutputCards(FitsHeader& header, const HeaderInfo& info);

// The zero bytes that complete the last block after `dataLength` data bytes.
int64_t paddingLength(int64_t dataLength);

// Data bytes made and written per step, a multiple of 4 so that every block
// but the last holds whole output samples. Small enough that a worker's
// buffers (this and the samples read for it, up to twice as many bytes) stay
// in the processor's cache from the read through the conversion to the
// write, and that a small image costs few first touches of fresh memory; large
// enough that the system calls per block do not count.
constexpr size_t kDataBlockBytes = size_t{1} << 17;

// Data longer than this are made by two workers; for less, a second worker
// costs more to start, and to give its own fresh buffers to, than it saves.
constexpr uint64_t kSecondWorkerBytes = uint64_t{8} << 20;

// How writing an HDU ended. A failure holds the reason alone, and says
// whether reading the input's data or writing the output failed.
struct HduWriteStatus {
  Status status = Status::OK();
  bool inputFailed = false;
};

// The bytes an HDU takes in the output: its header blocks, its data and the
// padding after them.
uint64_t hduOutputLength(const FitsHeader& header, const HduData& data);

// The CHECKSUM and DATASUM cards of a header, keywords exact: card numbers,
// 0 for a missing one.
struct ChecksumCards {
  int64_t checksum = 0;
  int64_t datasum = 0;

  bool any() const { return checksum != 0 || datasum != 0; }
};

ChecksumCards findChecksumCards(const FitsHeader& header);

// The ones'-complement sum of `data` as the output holds them (the padding,
// zeros, adds nothing), made by the same workers as writeHdu and written
// nowhere: a pass of its own, so that the sums can stand in the header that
// is written, and logged, before the data.
HduWriteStatus sumData(const HduData& data, uint32_t* sum);

// Puts the values that hold for the HDU as it will be written into the cards
// found: DATASUM the sum of the data, CHECKSUM the text that makes header and
// data together sum to -0. Each value replaces the card's old one as a
// string, and the card's comment stays. Nothing else in the header may change
// afterwards.
void updateChecksumCards(FitsHeader& header, const ChecksumCards& cards, uint32_t dataSum);

// Writes one HDU into `output` from the 0-based `offset` on, its space set
// aside first (writes into space already there cost less): the header text,
// zero bytes to the end of its blocks when the text is short (the input ended
// inside its last block), the data, made and written block by block by two
// workers, and their padding. Stops at the first failure; what was written
// before it stays.
HduWriteStatus writeHdu(File& output, uint64_t offset, const FitsHeader& header,
                        const HduData& data);

}  // namespace fitsfloat

#endif  // FITSFLOAT_IMAGE_OUTPUT_WRITER_H_
