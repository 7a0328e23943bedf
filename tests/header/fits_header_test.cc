#include "header/fits_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testing/fits_builder.h"

namespace fitsfloat {
namespace {

// A file over a string that counts its reads and can be told to fail them.
class StringFile : public File {
 public:
  explicit StringFile(std::string content) : content_(std::move(content)) {}

  Status readAt(uint64_t offset, char* buffer, size_t n, size_t* got) override {
    ++reads;
    *got = 0;
    if (failReads) return Status::Error("Input/output error");
    if (offset < content_.size()) {
      *got = std::min(n, static_cast<size_t>(content_.size() - offset));
      std::memcpy(buffer, content_.data() + offset, *got);
    }
    return Status::OK();
  }
  // The header is read where it begins, never from the current position.
  Status write(std::string_view) override { return unused(); }
  Status writeAt(uint64_t, std::string_view) override { return unused(); }
  Status size(uint64_t*) override { return unused(); }
  Status close() override { return unused(); }

  int reads = 0;
  bool failReads = false;

 private:
  static Status unused() { return Status::Error("not used by the header reader"); }
  std::string content_;
};

// `count` blank cards, then a card of `last` text (when not empty).
std::string cards(int count, std::string_view last = "") {
  std::string text;
  for (int i = 0; i < count; ++i) text += rawCard("COMMENT filler");
  if (!last.empty()) text += rawCard(last);
  return text;
}

std::string blocks(std::string text) {
  text.resize((text.size() + 2879) / 2880 * 2880, ' ');
  return text;
}

TEST(FitsHeader, ReadsUpToTheBlockWithTheEndCard) {
  const struct {
    const char* what;
    std::string file;
    size_t textLength;
    int64_t cardCount;
  } kCases[] = {
      {"END as card 1", blocks(cards(0, "END")), 2880, 36},
      {"END as card 36 of block 2", blocks(cards(71, "END")), 5760, 72},
      {"END as card 5 of block 3, data after it", blocks(cards(76, "END")) + "DATA", 8640, 108},
      {"END then damage in column 4", blocks(cards(6, "END\x01x")), 2880, 36},
      {"END then a lower-case letter", blocks(cards(6, "ENDx")), 2880, 36},
      {"END then NULs", blocks(cards(6, std::string("END\0\0", 5))), 2880, 36},
      {"short last block", blocks(cards(36)) + rawCard("END") + std::string(20, ' '), 2980, 72},
      {"short last block of exactly END", blocks(cards(36)) + "END", 2883, 72},
      // Keywords that begin with END, ENDIAN as in astrometric index files.
      {"not END: ENDIAN, ENDTIME, END_OBS, END-DATE, ENDX, END1",
       blocks(cards(0, "ENDIAN  = '04:03:02:01'") + rawCard("ENDTIME = 1.5") +
              rawCard("END_OBS = 'x'") + rawCard("END-DATE= 'x'") + rawCard("ENDX") +
              rawCard("END1")) +
           blocks(cards(3, "END")),
       5760, 72},
      {"not END: lower case, leading blank, END in columns 11-13",
       blocks(cards(0, "end") + rawCard(" END") + rawCard("COMMENT   END")) +
           blocks(cards(3, "END")),
       5760, 72},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    StringFile file(c.file);
    FitsHeader header;
    ASSERT_TRUE(readFitsHeader(file, 0, &header).ok());
    EXPECT_EQ(header.text.size(), c.textLength);
    EXPECT_EQ(header.text, c.file.substr(0, c.textLength));
    EXPECT_EQ(header.cardCount, c.cardCount);
    EXPECT_EQ(dataStart(header), 80 * c.cardCount + 1);
  }
}

TEST(FitsHeader, ReadsNothingBeyondTheEndBlock) {
  StringFile file(blocks(cards(29, "END")) + blocks("more data"));
  FitsHeader header;
  ASSERT_TRUE(readFitsHeader(file, 0, &header).ok());
  EXPECT_EQ(file.reads, 1);
  EXPECT_EQ(header.text.size(), 2880u);
}

TEST(FitsHeader, ReadsAHeaderWhereverItBegins) {
  // A header after another HDU: a header block and a data block.
  const std::string first = blocks(cards(0, "END")) + blocks("DATA");
  const std::string second = blocks(cards(40, "END"));
  StringFile file(first + second + "more");
  FitsHeader header;
  ASSERT_TRUE(readFitsHeader(file, first.size(), &header).ok());
  EXPECT_EQ(header.text, second);
  EXPECT_EQ(header.cardCount, 72);
  EXPECT_EQ(dataStart(header), 5761);  // counted from the header's first byte

  // Cut short after the start: the same failure as from the file's start.
  Status status = readFitsHeader(file, first.size() + second.size(), &header);
  EXPECT_EQ(status.message(), "ends before the END card of its header");
  EXPECT_EQ(header.text, "more");
}

TEST(FitsHeader, KeepsEveryByteAsRead) {
  std::string file = blocks(cards(0, "END"));
  const char kOdd[] = {'\0', '\r', '\n', '\x7f', '\x80', '\xff'};
  for (size_t i = 0; i < sizeof kOdd; ++i) file[100 + i] = kOdd[i];
  StringFile input(file);
  FitsHeader header;
  ASSERT_TRUE(readFitsHeader(input, 0, &header).ok());
  EXPECT_EQ(header.text, file);
}

TEST(FitsHeader, FailsWhenTheInputEndsBeforeAnEndCard) {
  const struct {
    const char* what;
    std::string file;
  } kCases[] = {
      {"empty input", ""},
      {"two blocks without END", blocks(cards(72))},
      {"short block without END", cards(3)},
      {"END cut short by the end of the file", blocks(cards(36)) + "EN"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    StringFile file(c.file);
    FitsHeader header;
    Status status = readFitsHeader(file, 0, &header);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.message(), "ends before the END card of its header");
    EXPECT_EQ(header.text, c.file);
  }
}

// A device that never ends, like /dev/zero: every read gives a block of
// blanks, until the reader has read far more than it should.
class EndlessFile : public StringFile {
 public:
  EndlessFile() : StringFile("") {}
  Status readAt(uint64_t, char* buffer, size_t n, size_t* got) override {
    if (++reads > kMaxHeaderBlocks + 1) return Status::Error("read on and on");
    std::memset(buffer, ' ', n);
    *got = n;
    return Status::OK();
  }
};

TEST(FitsHeader, StopsAtTheBlockLimitWithoutAnEndCard) {
  EndlessFile endless;
  FitsHeader header;
  Status status = readFitsHeader(endless, 0, &header);
  EXPECT_EQ(status.message(), "has no END card in its first 10000 header blocks");
  EXPECT_EQ(endless.reads, kMaxHeaderBlocks);
  EXPECT_EQ(header.text.size(), static_cast<size_t>(kMaxHeaderBlocks * kBlockSize));

  // An END card in the last block that may be read still counts.
  StringFile atLimit(blocks(cards(36 * (kMaxHeaderBlocks - 1), "END")));
  EXPECT_TRUE(readFitsHeader(atLimit, 0, &header).ok());
  EXPECT_EQ(header.cardCount, 36 * kMaxHeaderBlocks);
}

TEST(FitsHeader, FailsWhenTheInputCannotBeRead) {
  StringFile file(blocks(cards(0, "END")));
  file.failReads = true;
  FitsHeader header;
  Status status = readFitsHeader(file, 0, &header);
  EXPECT_EQ(status.message(), "cannot be read: Input/output error");
}

TEST(FitsHeader, CardsAreCutAtTheEndOfTheText) {
  FitsHeader header{std::string(2880, 'A') + std::string(100, 'B'), 72};
  EXPECT_EQ(cardStart(37), 2881);
  EXPECT_EQ(cardText(header, 36), std::string(80, 'A'));
  EXPECT_EQ(cardText(header, 38), std::string(20, 'B'));
  EXPECT_EQ(cardText(header, 39), "");
  EXPECT_EQ(cardText(header, 0), "");
}

TEST(FitsHeader, PaddingCompletesTheLastBlock) {
  const struct {
    int64_t columns, rows, padding;
  } kCases[] = {
      {72, 10, 0},           // the data fill their block exactly
      {1, 1, 2876},          // one sample
      {100, 100, 320},       // 40,000 data bytes
      {5003, 6733, 4},       // data length beyond 2^27
      {32767, 32767, 2684},  // data length beyond the 32-bit range
      {0, 5, 0},             // no data
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.columns);
    EXPECT_EQ(paddingLength(4 * c.columns * c.rows), c.padding);
  }
}

}  // namespace
}  // namespace fitsfloat
