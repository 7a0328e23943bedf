/*
 * Reads the HDU at a given offset, and peeks at an offset to tell what starts there.
 */
#include "hdu/input_hdu.h"

#include <string_view>

namespace fitsfloat {

Status readInputHdu(File& input, int64_t index, uint64_t offset, InputHdu* hdu) {
  *hdu = InputHdu();
  hdu->index = index;
  hdu->offset = offset;
  Status read = readFitsHeader(input, offset, &hdu->header);
  if (!read.ok()) return read;
  // A sizing failure is kept in the HDU while the read still succeeds, so callers must check it
  // separately.
  hdu->sized = hduDataSize(hdu->header, &hdu->data);
  return Status::OK();
}

Status whatFollows(File& input, uint64_t offset, Following* following) {
  *following = Following::kNothing;
  uint64_t left = 0;
  Status sized = input.held(offset, 1, &left);
  // At the end of the input this returns OK with kNothing.
  if (!sized.ok() || left == 0) return sized;
  constexpr std::string_view kKeyword = "XTENSION";
  char first[kKeyword.size()];
  size_t got = 0;
  Status read = input.readAt(offset, first, sizeof first, &got);
  if (!read.ok()) return read;
  *following =
      std::string_view(first, got) == kKeyword ? Following::kExtension : Following::kOtherBytes;
  return Status::OK();
}

}  // namespace fitsfloat
