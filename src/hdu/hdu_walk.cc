#include "hdu/hdu_walk.h"

namespace fitsfloat {

HduStatus HduWalk::next(InputHdu* hdu, bool* found) {
  *found = false;
  const bool primary = index_ < 0;
  if (!primary && !next_) return HduStatus::OK();
  ++index_;
  const uint64_t offset = primary ? 0 : *next_;
  next_.reset();
  if (!primary) {
    Following following = Following::kNothing;
    Status looked = whatFollows(input_, offset, &following);
    if (!looked.ok()) {
      return HduStatus::Cannot(HduStatus::Subject::kInput, HduStatus::Action::kRead, looked);
    }
    if (following == Following::kNothing) return HduStatus::OK();
    if (following == Following::kOtherBytes) {
      // Zeros or other bytes that are no HDU.
      if (index_ > 1) {
        uint64_t left = 0;
        Status sized = input_.held(offset, UINT64_MAX - offset, &left);
        if (!sized.ok()) {
          return HduStatus::Cannot(HduStatus::Subject::kInput, HduStatus::Action::kRead, sized);
        }
        reporter_.leftOut(static_cast<int64_t>(left));
      }
      return HduStatus::OK();
    }
  }
  Status read = readInputHdu(input_, index_, offset, hdu);
  if (!read.ok()) return HduStatus::CutShort(input_, read);
  reporter_.inputHeader(index_, hdu->header.text);
  *found = true;
  if (hdu->sized.ok()) {
    next_ = hdu->end();
  } else if (!primary) {
    return HduStatus::Faulty(HduStatus::Subject::kHdu, hdu->sized);
  }
  // Without the primary's size nothing after it can be found: the file is
  // taken as the primary alone.
  return HduStatus::OK();
}

}  // namespace fitsfloat
