// The outcome of an operation that can end the run: ok, or a message that says
// what went wrong in words a user can act on.
#ifndef FITSFLOAT_BASE_STATUS_H_
#define FITSFLOAT_BASE_STATUS_H_

#include <string>
#include <utility>

namespace fitsfloat {

class Status {
 public:
  static Status OK() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message)); }
  // A failure that finds the input's content damaged, rather than an
  // operation on it failing: reported as a fault of the input itself.
  static Status Damage(std::string message) {
    Status status(std::move(message));
    status.damage_ = true;
    return status;
  }

  bool ok() const { return !failed_; }
  bool isDamage() const { return damage_; }
  // Empty when ok().
  const std::string& message() const { return message_; }

 private:
  Status() = default;
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}

  bool failed_ = false;
  bool damage_ = false;
  std::string message_;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_BASE_STATUS_H_
