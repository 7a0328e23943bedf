// One HDU's recipe on files in memory: what it reports, in order, what it
// writes where the output ends, and what its failures concern. The log's
// wording of these entries is the run's (tests/run).
#include "hdu/hdu_conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/fits_builder.h"
#include "testing/memory_files.h"
#include "testing/recording_reporter.h"

namespace fitsfloat {
namespace {

// A 3 x 1 image of 16-bit samples 1, 2, 3 with BZERO 10: the primary's or
// an extension's cards, with BITPIX and BZERO as given.
std::string imageHeader(bool primary, const std::string& bitpix, const std::string& bzero) {
  std::vector<std::string> cards = {
      primary ? valueCard("SIMPLE", "T") : stringCard("XTENSION", "IMAGE"), bitpix,
      valueCard("NAXIS", "2"), valueCard("NAXIS1", "3"), valueCard("NAXIS2", "1")};
  if (!primary) {
    cards.push_back(valueCard("PCOUNT", "0"));
    cards.push_back(valueCard("GCOUNT", "1"));
  }
  cards.push_back(bzero);
  return headerText(cards);
}
std::string imageHeader(bool primary) {
  return imageHeader(primary, valueCard("BITPIX", "16"), valueCard("BZERO", "10"));
}
std::string imageData() { return bigEndian16({1, 2, 3}); }
// The image as converted.
std::string imageOut(bool primary) {
  return imageHeader(primary, rawCard("BITPIX  =                  -32 /"),
                     rawCard("BZERO   =     0.00000000000E00 /")) +
         paddedToBlock(bigEndian32({11, 12, 13}));
}

// A binary table of two 4-byte rows.
std::string table() {
  return headerText({stringCard("XTENSION", "BINTABLE"), valueCard("BITPIX", "8"),
                     valueCard("NAXIS", "2"), valueCard("NAXIS1", "4"), valueCard("NAXIS2", "2"),
                     valueCard("PCOUNT", "0"), valueCard("GCOUNT", "1"), valueCard("TFIELDS", "1"),
                     stringCard("TFORM1", "1J")}) +
         paddedToBlock(std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
}

// The fakes of one conversion, and what they recorded.
class Recipe {
 public:
  Recipe() {
    output.open = [this](std::unique_ptr<File>* file) {
      ++opens;
      return files.open("out.fit", Files::Mode::kWriteEmptied, file);
    };
  }

  // Converts HDU `index`, the bytes `hdu` (as the input's last), into the
  // output as it stands.
  HduStatus convert(int64_t index, const std::string& hdu) {
    files.put("in.fit", hdu);
    EXPECT_TRUE(files.open("in.fit", Files::Mode::kReadExisting, &input).ok());
    InputHdu read;
    EXPECT_TRUE(readInputHdu(*input, index, 0, &read).ok());
    HduStatus status = convertHdu(*input, read, reporter, output);
    input->close();
    return status;
  }
  std::string written() const { return files.content("out.fit"); }

  MemoryFiles files;
  std::unique_ptr<File> input;
  RecordingReporter reporter;
  HduOutput output;
  int opens = 0;
};

TEST(HduConversion, EachHduIsReportedAndWrittenWhereTheOutputEndsOpenedOnce) {
  Recipe r;
  ASSERT_TRUE(r.convert(0, imageHeader(true) + paddedToBlock(imageData())).ok());
  ASSERT_TRUE(r.convert(1, table()).ok());
  ASSERT_TRUE(r.convert(2, imageHeader(false) + imageData()).ok());

  EXPECT_EQ(r.reporter.entries,
            (std::vector<std::string>{"values BITPIX 16", "read 3 x 2 bytes", "output header 0",
                                      "padding 2868", "copied 2880", "values BITPIX 16",
                                      "read 3 x 2 bytes", "output header 2", "padding 2868"}));
  const std::string want = imageOut(true) + table() + imageOut(false);
  EXPECT_EQ(r.written(), want);
  EXPECT_EQ(r.output.end, want.size());
  EXPECT_EQ(r.opens, 1);
  // The header reported is the one written.
  EXPECT_EQ(r.reporter.outputHeaders[2], imageOut(false).substr(0, 2880));
}

TEST(HduConversion, FailuresSayWhatTheyConcernAfterTheEntriesBeforeThem) {
  using Subject = HduStatus::Subject;
  using Action = HduStatus::Action;
  const std::string image = imageHeader(false) + imageData();
  const struct {
    const char* what;
    int64_t index;
    std::string hdu;
    bool refuseOutput;
    uint64_t outputLimit;
    std::vector<std::string> entries;
    Subject subject;
    std::optional<Action> action;  // none: the message is a predicate
    std::string message;
    uint64_t written;  // bytes in the output after the failure
  } kCases[] = {
      // a primary that cannot be converted is reported whole, nothing written
      {"BITPIX 12",
       0,
       headerText({valueCard("SIMPLE", "T"), valueCard("BITPIX", "12"), valueCard("NAXIS", "0")}),
       false,
       UINT64_MAX,
       {"values BITPIX 12", "output header 0", "padding 0"},
       Subject::kHdu,
       std::nullopt,
       "has BITPIX 12; only 8, 16, 32, 64, -32 and -64 can be converted",
       0},
      // PCOUNT and GCOUNT belong to random groups: refused as they are
      {"primary with PCOUNT 8",
       0,
       headerText({valueCard("SIMPLE", "T"), valueCard("BITPIX", "16"), valueCard("NAXIS", "1"),
                   valueCard("NAXIS1", "3"), valueCard("PCOUNT", "8"), valueCard("GCOUNT", "1")}) +
           imageData(),
       false,
       UINT64_MAX,
       {"values BITPIX 16", "output header 0", "padding 2868"},
       Subject::kHdu,
       std::nullopt,
       "has PCOUNT = 8 and GCOUNT = 1 in its primary header, which holds no random groups",
       0},
      {"primary with GCOUNT 2 alone",
       0,
       headerText({valueCard("SIMPLE", "T"), valueCard("BITPIX", "16"), valueCard("NAXIS", "1"),
                   valueCard("NAXIS1", "3"), rawCard("GCOUNT  =                  2.0 / groups")}) +
           imageData() + imageData(),
       false,
       UINT64_MAX,
       {"values BITPIX 16", "output header 0", "padding 2868"},
       Subject::kHdu,
       std::nullopt,
       "has GCOUNT = 2.0 in its primary header, which holds no random groups",
       0},
      // a primary cut short is written, missing samples as BZERO
      {"primary cut short",
       0,
       imageHeader(true) + bigEndian16({1}),
       false,
       UINT64_MAX,
       {"values BITPIX 16", "read 1 x 2 bytes", "output header 0", "padding 2868"},
       Subject::kHdu,
       std::nullopt,
       "ends early: 2 of its 3 samples are missing and were written as BZERO",
       5760},
      // an extension cut short is left out before its header is written
      {"extension cut short",
       1,
       imageHeader(false) + bigEndian16({1}),
       false,
       UINT64_MAX,
       {"values BITPIX 16", "read 1 x 2 bytes"},
       Subject::kHdu,
       std::nullopt,
       "ends early: 2 of its 3 samples are missing, so it was left out",
       0},
      // so is a copied one
      {"table cut short",
       1,
       table().substr(0, 2884),
       false,
       UINT64_MAX,
       {},
       Subject::kHdu,
       std::nullopt,
       "ends early: 4 of its 8 data bytes are missing, so it was left out",
       0},
      // an output that cannot be opened
      {"output refused",
       1,
       image,
       true,
       UINT64_MAX,
       {"values BITPIX 16", "read 3 x 2 bytes", "output header 1", "padding 2868"},
       Subject::kOutput,
       Action::kOpen,
       "Permission denied",
       0},
      // a write that fails
      {"output full",
       1,
       table(),
       false,
       4000,
       {"copied 2880"},
       Subject::kOutput,
       Action::kWrite,
       "No space left on device",
       4000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Recipe r;
    r.files.put("out.fit", "old");
    if (c.refuseOutput) r.files.refuseOpen("out.fit", "Permission denied");
    r.files.limitSize("out.fit", c.outputLimit);

    const HduStatus status = r.convert(c.index, c.hdu);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(r.reporter.entries, c.entries);
    EXPECT_EQ(status.subject, c.subject);
    EXPECT_EQ(status.action, c.action);
    EXPECT_EQ(status.status.message(), c.message);
    // An output never opened keeps what it held.
    EXPECT_EQ(r.written().size(), r.output.file ? c.written : 3);
  }
}

TEST(HduConversion, APrimaryWithTheCountsOfAnImageIsConverted) {
  const struct {
    const char* what;
    std::vector<std::string> counts;
  } kCases[] = {
      {"none", {}},  // the usual primary
      {"PCOUNT 0, GCOUNT 1", {valueCard("PCOUNT", "0"), valueCard("GCOUNT", "1")}},  // stated
      {"GCOUNT 1.0", {valueCard("GCOUNT", "1.0")}},  // the same value, written otherwise
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> cards = {valueCard("SIMPLE", "T"), valueCard("BITPIX", "16"),
                                      valueCard("NAXIS", "1"), valueCard("NAXIS1", "3")};
    cards.insert(cards.end(), c.counts.begin(), c.counts.end());
    Recipe r;
    ASSERT_TRUE(r.convert(0, headerText(cards) + imageData()).ok());
    EXPECT_EQ(r.written().size(), 5760u);
  }
}

// An input whose reads fail from its data on, after its header was read.
class FailingData : public File {
 public:
  explicit FailingData(std::string content) : content_(std::move(content)) {}

  Status readAt(uint64_t offset, char* buffer, size_t n, size_t* got) override {
    *got = 0;
    if (offset + n > 2880) return Status::Error("Input/output error");
    *got = std::min<size_t>(n, content_.size() - std::min<size_t>(offset, content_.size()));
    std::memcpy(buffer, content_.data() + offset, *got);
    return Status::OK();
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
};

TEST(HduConversion, AnExtensionWhoseInputFailsWhileWrittenIsCutOffThePrimaryIsNot) {
  const struct {
    const char* what;
    int64_t index;
    std::string hdu;
    size_t kept;  // of the output after the HDU before
  } kCases[] = {
      // the output is the HDUs before the extension, nothing of its own
      {"copied table", 1, table(), 0},
      {"converted image", 1, imageHeader(false) + paddedToBlock(imageData()), 0},
      // the primary's header stays, as it always has
      {"primary", 0, imageHeader(true) + paddedToBlock(imageData()), 2880},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Recipe r;
    ASSERT_TRUE(r.convert(0, imageHeader(true) + paddedToBlock(imageData())).ok());
    const uint64_t before = c.index == 0 ? 0 : r.output.end;
    if (c.index == 0) r.output.end = 0;
    FailingData input(c.hdu);
    InputHdu read;
    ASSERT_TRUE(readInputHdu(input, c.index, 0, &read).ok());
    const HduStatus status = convertHdu(input, read, r.reporter, r.output);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.subject, HduStatus::Subject::kHdu);
    EXPECT_EQ(status.status.message(), "Input/output error");
    EXPECT_EQ(r.output.end, before);
    EXPECT_GE(r.written().size(), before + c.kept);
    if (c.index != 0) {
      EXPECT_EQ(r.written(), imageOut(true));
    }
  }
}

}  // namespace
}  // namespace fitsfloat
