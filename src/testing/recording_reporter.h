// A reporter of the HDU walk and recipes that records what it was told, one
// short line per entry, for tests to compare with what they expect.
#ifndef FITSFLOAT_TESTING_RECORDING_REPORTER_H_
#define FITSFLOAT_TESTING_RECORDING_REPORTER_H_

#include <map>
#include <string>
#include <vector>

#include "hdu/hdu_reporter.h"

namespace fitsfloat {

class RecordingReporter : public HduReporter {
 public:
  void inputHeader(int64_t index, std::string_view text) override {
    add("input header " + std::to_string(index));
    inputHeaders[index] = std::string(text);
  }
  void headerValues(const HeaderInfo& info) override {
    add("values BITPIX " + std::to_string(info.bitpix));
  }
  void samplesRead(int bytesPerSample, int64_t samples) override {
    add("read " + std::to_string(samples) + " x " + std::to_string(bytesPerSample) + " bytes");
  }
  void outputHeader(int64_t index, std::string_view text) override {
    add("output header " + std::to_string(index));
    outputHeaders[index] = std::string(text);
  }
  void paddingLength(int32_t bytes) override { add("padding " + std::to_string(bytes)); }
  void copiedUnchanged(int64_t bytes) override { add("copied " + std::to_string(bytes)); }
  void leftOut(int64_t bytes) override { add("left out " + std::to_string(bytes)); }

  std::vector<std::string> entries;
  std::map<int64_t, std::string> inputHeaders;
  std::map<int64_t, std::string> outputHeaders;

 private:
  void add(std::string entry) { entries.push_back(std::move(entry)); }
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_TESTING_RECORDING_REPORTER_H_
