// The outcome of a step of the walk over the input's HDUs or of an HDU's
// recipe: ok, or a bare reason with what it concerns, from which the run
// words its message ("cannot read input file 'x' extension 2: why").
#ifndef FITSFLOAT_HDU_HDU_STATUS_H_
#define FITSFLOAT_HDU_HDU_STATUS_H_

#include <utility>

#include "base/status.h"
#include "platform/files.h"

namespace fitsfloat {

struct HduStatus {
  // What failed on the subject, if anything: "cannot read ..." rather than
  // "... why".
  enum class Action { kNone, kOpen, kRead, kWrite };
  // What the failure concerns.
  enum class Subject {
    kHdu,     // the input's HDU that the step was at
    kInput,   // the input file as a whole
    kOutput,  // the output file
  };

  static HduStatus OK() { return HduStatus(); }
  static HduStatus Failed(Subject subject, Action action, Status status) {
    HduStatus failed;
    failed.subject = subject;
    failed.action = action;
    failed.status = std::move(status);
    return failed;
  }
  // A failure of the HDU from the input, which may have ended early: a
  // damaged compressed input ends where the damage begins, and the damage,
  // rather than what it cut short, is then the reason.
  static HduStatus InputFailed(File& input, Action action, Status status) {
    Status intact = input.checkIntact(false);
    if (!intact.ok()) return Failed(Subject::kHdu, Action::kNone, std::move(intact));
    return Failed(Subject::kHdu, action, std::move(status));
  }
  // A failure to get the HDU's data: a read that failed, or data found damaged.
  static HduStatus DataFailed(Status status) {
    const Action action = status.isDamage() ? Action::kNone : Action::kRead;
    return Failed(Subject::kHdu, action, std::move(status));
  }

  bool ok() const { return status.ok(); }

  Status status = Status::OK();
  Subject subject = Subject::kHdu;
  Action action = Action::kNone;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_HDU_HDU_STATUS_H_
