// The output file, HDU by HDU: a header, then the data, and zero bytes up to
// a whole 2880-byte block.
#ifndef FITSFLOAT_IMAGE_OUTPUT_WRITER_H_
#define FITSFLOAT_IMAGE_OUTPUT_WRITER_H_

#include <cstddef>
#include <cstdint>

#include "base/status.h"
#include "header/fits_header.h"
#include "image/block_workers.h"
#include "image/output_data.h"
#include "platform/files.h"

namespace fitsfloat {

// The bytes an HDU takes in the output: its header blocks, its data and the
// padding after them.
uint64_t hduOutputLength(const FitsHeader& header, const OutputData& data);

// Writes one HDU into `output` from the 0-based `offset` on, its space set
// aside first (writes into space already there cost less): the header text,
// zero bytes to the end of its blocks when the text is short (the input ended
// inside its last block), the data, made and written block by block by two
// workers, and their padding. Stops at the first failure; what was written
// before it stays.
HduWriteStatus writeHdu(File& output, uint64_t offset, const FitsHeader& header,
                        const OutputData& data);

// The ones'-complement sum of `data` as the output holds them (the padding,
// zeros, adds nothing), made by the same workers as the output writer and
// written nowhere: a pass of its own, so that the sums can stand in the
// header that is written, and logged, before the data.
HduWriteStatus sumData(const OutputData& data, uint32_t* sum);

}  // namespace fitsfloat

#endif  // FITSFLOAT_IMAGE_OUTPUT_WRITER_H_
