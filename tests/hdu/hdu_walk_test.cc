// The walk over an input's HDUs: which HDUs it finds, what it reports of
// them and of the bytes after the last, and what its failures concern.
#include "hdu/hdu_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "testing/fits_builder.h"
#include "testing/recording_reporter.h"

namespace fitsfloat {
namespace {

std::string emptyPrimary() {
  return headerText({valueCard("SIMPLE", "T"), valueCard("BITPIX", "16"), valueCard("NAXIS", "0"),
                     valueCard("EXTEND", "T")});
}

// A 3 x 1 image extension of 16-bit samples, with its data.
std::string imageExtension() {
  return headerText({stringCard("XTENSION", "IMAGE"), valueCard("BITPIX", "16"),
                     valueCard("NAXIS", "2"), valueCard("NAXIS1", "3"), valueCard("NAXIS2", "1"),
                     valueCard("PCOUNT", "0"), valueCard("GCOUNT", "1")}) +
         paddedToBlock(bigEndian16({1, 2, 3}));
}

// An input whose reads and sizes fail from `failFrom` on, as a disk that
// fails part way.
class FailingFile : public File {
 public:
  FailingFile(std::string content, uint64_t failFrom)
      : content_(std::move(content)), failFrom_(failFrom) {}

  Status readAt(uint64_t offset, char* buffer, size_t n, size_t* got) override {
    *got = 0;
    if (offset + n > failFrom_) return Status::Error("Input/output error");
    if (offset >= content_.size()) return Status::OK();
    *got = std::min<size_t>(n, content_.size() - offset);
    std::memcpy(buffer, content_.data() + offset, *got);
    return Status::OK();
  }
  Status held(uint64_t offset, uint64_t length, uint64_t* bytes) override {
    *bytes = 0;
    if (offset + std::min<uint64_t>(length, 1) > failFrom_) {
      return Status::Error("Input/output error");
    }
    return File::held(offset, length, bytes);
  }
  Status size(uint64_t* bytes) override {
    *bytes = content_.size();
    return Status::OK();
  }
  Status write(std::string_view) override { return Status::Error("read only"); }
  Status writeAt(uint64_t, std::string_view) override { return Status::Error("read only"); }
  Status close() override { return Status::OK(); }

 private:
  std::string content_;
  uint64_t failFrom_;
};

std::string describe(const HduStatus& status) {
  const char* subjects[] = {"HDU", "input", "output"};
  const char* actions[] = {"open ", "read ", "write "};
  return std::string("failed: ") +
         (status.action ? actions[static_cast<int>(*status.action)] : "") +
         subjects[static_cast<int>(status.subject)] + ": " + status.status.message();
}

// The walk to its end: what the reporter was told and what each call to
// next() gave, in order.
std::vector<std::string> walkAll(File& input) {
  RecordingReporter reporter;
  HduWalk walk(input, reporter);
  std::vector<std::string> events;
  auto take = [&] {
    events.insert(events.end(), reporter.entries.begin(), reporter.entries.end());
    reporter.entries.clear();
  };
  for (int calls = 0; calls < 10; ++calls) {
    InputHdu hdu;
    bool found = false;
    HduStatus status = walk.next(&hdu, &found);
    take();
    if (found) {
      EXPECT_EQ(hdu.index, walk.index());
      events.push_back("found " + std::to_string(hdu.index) + " at " + std::to_string(hdu.offset));
    }
    if (!status.ok()) {
      events.push_back(describe(status) + " at " + std::to_string(walk.index()));
      break;
    }
    if (!found) {
      events.push_back("end");
      break;
    }
  }
  return events;
}

TEST(HduWalk, FindsEachHduWhereTheLastEndedAndNamesWhatFollowsOnlyAfterExtensions) {
  const std::string primary = emptyPrimary();
  const std::string image = imageExtension();
  const std::string afterImage = std::to_string(primary.size() + image.size());
  const struct {
    const char* what;
    std::string input;
    std::vector<std::string> events;
  } kCases[] = {
      // a primary alone
      {"primary", primary, {"input header 0", "found 0 at 0", "end"}},
      // zeros after a lone primary are not named: such a file keeps its log
      {"primary and zeros",
       primary + std::string(100, '\0'),
       {"input header 0", "found 0 at 0", "end"}},
      // two extensions one after the other
      {"two extensions",
       primary + image + image,
       {"input header 0", "found 0 at 0", "input header 1", "found 1 at 2880", "input header 2",
        "found 2 at " + afterImage, "end"}},
      // bytes after the last extension are counted, to the input's end
      {"extension and other bytes",
       primary + image + "SIMPLE  = T" + std::string(89, ' '),
       {"input header 0", "found 0 at 0", "input header 1", "found 1 at 2880", "left out 100",
        "end"}},
      // a primary without a size is the last HDU, whatever follows it
      {"unsized primary",
       headerText({valueCard("SIMPLE", "T"), valueCard("NAXIS", "0")}) + image,
       {"input header 0", "found 0 at 0", "end"}},
      // an extension without a size is reported, then ends the walk
      {"unsized extension",
       primary + headerText({stringCard("XTENSION", "TABLE"), valueCard("NAXIS", "0")}),
       {"input header 0", "found 0 at 0", "input header 1", "found 1 at 2880",
        "failed: HDU: has no BITPIX card at 1"}},
      // a header that ends before its END card is not reported
      {"unended extension",
       primary + stringCard("XTENSION", "IMAGE"),
       {"input header 0", "found 0 at 0",
        "failed: HDU: ends before the END card of its header at 1"}},
      // so is a primary's
      {"unended primary",
       valueCard("SIMPLE", "T"),
       {"failed: HDU: ends before the END card of its header at 0"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    FailingFile input(c.input, UINT64_MAX);
    EXPECT_EQ(walkAll(input), c.events);
  }
}

TEST(HduWalk, AFailedReadAfterAnHduConcernsTheInputAsAWhole) {
  const std::string primary = emptyPrimary();
  FailingFile input(primary + imageExtension(), primary.size());
  EXPECT_EQ(walkAll(input),
            (std::vector<std::string>{"input header 0", "found 0 at 0",
                                      "failed: read input: Input/output error at 1"}));
}

}  // namespace
}  // namespace fitsfloat
