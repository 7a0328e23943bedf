// The size of an HDU's data in the input, as the FITS standard defines it:
// |BITPIX| / 8 x GCOUNT x (PCOUNT + NAXIS1 x ... x NAXISn) bytes, then padded
// to whole 2880-byte blocks. This is what the input holds, whatever the
// output makes of it; it tells where the next HDU begins.
#ifndef FITSFLOAT_HEADER_DATA_SIZE_H_
#define FITSFLOAT_HEADER_DATA_SIZE_H_

#include <cstdint>

#include "base/status.h"
#include "header/fits_header.h"

namespace fitsfloat {

struct DataSize {
  int64_t bytes = 0;   // the data themselves
  int64_t padded = 0;  // with the zero bytes that complete their last block

  bool operator==(const DataSize&) const = default;
};

// The data size from the cards whose keywords are exactly BITPIX, NAXIS,
// NAXIS1 ... NAXISn, PCOUNT and GCOUNT, their values as 64-bit integers.
// PCOUNT is 0 and GCOUNT 1 when their cards are absent; NAXIS 0 means no
// data. In random groups (GROUPS = T) a NAXIS1 of 0 is no axis. Fails, with
// the reason alone, when a card that is needed is missing or holds no whole
// number in range, when BITPIX is no FITS sample type, and when the size
// would be beyond 2^63 - 1 bytes.
Status hduDataSize(const FitsHeader& header, DataSize* size);

}  // namespace fitsfloat

#endif  // FITSFLOAT_HEADER_DATA_SIZE_H_
