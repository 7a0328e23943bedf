// The output file: the input header with the cards that describe the pixels
// rewritten for scaled single-precision data, the converted pixels from the
// data start on, and zero bytes up to a whole 2880-byte block.
#ifndef FITSFLOAT_IMAGE_OUTPUT_WRITER_H_
#define FITSFLOAT_IMAGE_OUTPUT_WRITER_H_

#include <cstdint>
#include <string_view>

#include "header/fits_header.h"
#include "header/header_info.h"
#include "image/pixel_conversion.h"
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

// Creates or empties `outputName` (only once it is known to be ours alone)
// and writes the header text at position 1, the `sampleCount` converted
// samples at `dataStart`, and `padding` zero bytes after them.
Status writeOutputFile(Files& files, std::string_view outputName, const FitsHeader& header,
                       int64_t dataStart, int64_t sampleCount, PixelConversion& pixels,
                       int64_t padding);

}  // namespace fitsfloat

#endif  // FITSFLOAT_IMAGE_OUTPUT_WRITER_H_
