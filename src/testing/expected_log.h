// What a run's log begins with, for the tests that read it back.
#ifndef FITSFLOAT_TESTING_EXPECTED_LOG_H_
#define FITSFLOAT_TESTING_EXPECTED_LOG_H_

#include <string>

namespace fitsfloat {

// The log's first lines: the two names as the run took them, then an empty
// line.
inline std::string namesInLog(const std::string& in, const std::string& out) {
  return "INPUT FILE:   " + in + "\r\nOUTPUT FILE:  " + out + "\r\n\r\n";
}

}  // namespace fitsfloat

#endif  // FITSFLOAT_TESTING_EXPECTED_LOG_H_
