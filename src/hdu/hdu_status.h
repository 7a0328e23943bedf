// The outcome of a step of the walk over the input's HDUs or of an HDU's
// recipe: ok, or what failed, in one of the two forms of the run's sentence.
// The run alone puts it into words, with the subject's name:
// - something found wrong with the subject: a phrase that reads after the
//   subject's name ("ends early: ..." gives "input file 'x' extension 2 ends
//   early: ...");
// - an action that failed on the subject, and its cause (the system's words,
//   or a reason that reads after a colon): "cannot read input file 'x'
//   extension 2: Input/output error".
#ifndef FITSFLOAT_HDU_HDU_STATUS_H_
#define FITSFLOAT_HDU_HDU_STATUS_H_

#include <optional>
#include <utility>

#include "base/status.h"
#include "platform/files.h"

namespace fitsfloat {

struct HduStatus {
  // What was done to the subject when it failed.
  enum class Action { kOpen, kRead, kWrite };
  // What the failure concerns.
  enum class Subject {
    kHdu,     // the input's HDU that the step was at
    kInput,   // the input file as a whole
    kOutput,  // the output file
  };

  static HduStatus OK() { return HduStatus(); }
  // `predicate`, a phrase that reads after the subject's name, says what is
  // wrong with it.
  static HduStatus Faulty(Subject subject, Status predicate) {
    HduStatus failed;
    failed.subject = subject;
    failed.status = std::move(predicate);
    return failed;
  }
  // `action` failed on the subject, for the reason `cause` gives.
  static HduStatus Cannot(Subject subject, Action action, Status cause) {
    HduStatus failed = Faulty(subject, std::move(cause));
    failed.action = action;
    return failed;
  }
  // The HDU found `predicate` by the input, which may have been cut short: a
  // damaged compressed input ends where the damage begins, and the damage,
  // rather than what it cut short, is then what is wrong with the HDU.
  static HduStatus CutShort(File& input, Status predicate) {
    Status intact = input.checkIntact(false);
    return Faulty(Subject::kHdu, intact.ok() ? std::move(predicate) : std::move(intact));
  }
  // A failure to get the HDU's data: a read that failed, or data found damaged.
  static HduStatus DataFailed(Status status) {
    if (status.isDamage()) return Faulty(Subject::kHdu, std::move(status));
    return Cannot(Subject::kHdu, Action::kRead, std::move(status));
  }

  bool ok() const { return status.ok(); }

  Status status = Status::OK();  // the predicate, or the action's cause
  Subject subject = Subject::kHdu;
  std::optional<Action> action;  // none when the status is a predicate
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_HDU_HDU_STATUS_H_
