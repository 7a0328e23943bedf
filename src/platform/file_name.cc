#include "platform/file_name.h"

namespace fitsfloat {

Status usableFileName(std::string_view name, std::string* usable) {
  std::string_view counted = name.substr(0, kFileNameLimit);
  if (counted.empty()) return Status::Error("no file name was given");
  if (counted.find_first_of("*?") != std::string_view::npos) {
    return Status::Error("a file name may not contain '*' or '?'");
  }
  if (counted.find('\0') != std::string_view::npos) {
    return Status::Error("a file name may not contain a NUL byte");
  }
  usable->assign(counted);
  return Status::OK();
}

}  // namespace fitsfloat
