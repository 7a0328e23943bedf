// The steps of the walk over the input's HDUs (hdu_walk.h): each HDU as its
// header reads, where it begins and where it ends, taken once from the
// header as read before anything is made of it, so that where the next HDU
// begins never depends on what the output makes of this one; and what
// follows the last.
#ifndef FITSFLOAT_HDU_INPUT_HDU_H_
#define FITSFLOAT_HDU_INPUT_HDU_H_

#include <cstdint>

#include "base/status.h"
#include "header/data_size.h"
#include "header/fits_header.h"
#include "platform/files.h"

namespace fitsfloat {

struct InputHdu {
  int64_t index = 0;    // 0 for the primary, k for extension k
  uint64_t offset = 0;  // where its header begins in the input, 0-based
  FitsHeader header;    // as read: nothing rewrites it
  // Why the size of its data cannot be told, if it cannot; nothing after
  // the HDU can be found then.
  Status sized = Status::OK();
  DataSize data;  // once sized

  // Where its data begin in the input.
  uint64_t dataOffset() const { return offset + headerLength(header); }
  // Where the next HDU would begin, once sized.
  uint64_t end() const { return dataOffset() + static_cast<uint64_t>(data.padded); }
};

// Reads the header of HDU `index`, which begins at `offset`, and sizes its
// data. Fails as readFitsHeader does; `hdu->header` then holds what was read.
Status readInputHdu(File& input, int64_t index, uint64_t offset, InputHdu* hdu);

// What the input holds where an HDU has ended.
enum class Following {
  kNothing,     // the input ends there
  kExtension,   // bytes that begin with the keyword XTENSION
  kOtherBytes,  // bytes that begin no HDU
};

// Looks at the input from `offset` on. Fails when it cannot be read.
Status whatFollows(File& input, uint64_t offset, Following* following);

}  // namespace fitsfloat

#endif  // FITSFLOAT_HDU_INPUT_HDU_H_
