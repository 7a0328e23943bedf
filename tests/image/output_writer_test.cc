#include "image/output_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fits/sample_type.h"
#include "testing/fits_builder.h"
#include "testing/memory_files.h"

namespace fitsfloat {
namespace {

// Data whose every block fails to be read, as from an input that cannot be.
class UnreadableData : public OutputData {
 public:
  explicit UnreadableData(uint64_t length) : length_(length) {}
  uint64_t length() const override { return length_; }
  Status fill(uint64_t, size_t, ByteBuffer&, unsigned char*) const override {
    return Status::Error("Input/output error");
  }
  Status checkNothingWasLost() const override { return Status::OK(); }

 private:
  uint64_t length_;
};

// An input whose copy by the system stops after `copies` bytes, at any byte,
// as the system's copy may, and then lets `afterCopy` happen.
class StoppingCopyFile : public File {
 public:
  StoppingCopyFile(File& input, uint64_t copies, std::function<void()> afterCopy)
      : input_(input), copies_(copies), afterCopy_(std::move(afterCopy)) {}
  Status readAt(uint64_t offset, char* buffer, size_t n, size_t* got) override {
    return input_.readAt(offset, buffer, n, got);
  }
  Status write(std::string_view) override { return Status::Error("read-only"); }
  Status writeAt(uint64_t, std::string_view) override { return Status::Error("read-only"); }
  Status size(uint64_t* bytes) override { return input_.size(bytes); }
  uint64_t copyTo(File& destination, uint64_t offset, uint64_t destinationOffset,
                  uint64_t length) override {
    std::string bytes(static_cast<size_t>(std::min(length, copies_)), '\0');
    size_t got = 0;
    EXPECT_TRUE(input_.readAt(offset, bytes.data(), bytes.size(), &got).ok());
    EXPECT_TRUE(destination.writeAt(destinationOffset, bytes.substr(0, got)).ok());
    afterCopy_();
    return got;
  }
  Status close() override { return Status::OK(); }

 private:
  File& input_;
  uint64_t copies_;
  std::function<void()> afterCopy_;
};

class WriteHduTest : public testing::Test {
 protected:
  void SetUp() override {
    files_.put("out.fit", std::string(20000, 'o'));  // an older file, emptied when opened
    ASSERT_TRUE(files_.open("out.fit", Files::Mode::kWriteEmptied, &output_).ok());
  }

  // Writes an HDU of `header` and the 16-bit `samples`, converted, at `offset`.
  HduWriteStatus write(const FitsHeader& header, const std::vector<int16_t>& samples,
                       uint64_t offset = 0) {
    const std::string name = "in" + std::to_string(inputs_.size()) + ".fit";
    files_.put(name, bigEndian16(samples));
    inputs_.emplace_back();
    EXPECT_TRUE(files_.open(name, Files::Mode::kReadExisting, &inputs_.back()).ok());
    const auto count = static_cast<int64_t>(samples.size());
    StoredImageData data(*inputs_.back(), 0, count, PixelScaling{*sampleTypeFor(16), 1, 0});
    return writeHdu(*output_, offset, header, data);
  }

  MemoryFiles files_;
  std::unique_ptr<File> output_;
  std::vector<std::unique_ptr<File>> inputs_;
};

TEST_F(WriteHduTest, WritesHeaderDataAndPadding) {
  FitsHeader header{headerText({valueCard("BITPIX", "-32")}), 36};
  ASSERT_TRUE(write(header, {1, -2}).status.ok());
  EXPECT_EQ(files_.content("out.fit"), header.text + paddedToBlock(bigEndian32({1.0f, -2.0f})));
}

TEST_F(WriteHduTest, DataGoToTheEndOfTheHeaderBlocksAfterAShortHeader) {
  FitsHeader header{std::string(2900, 'h'), 72};  // the input ended inside its END block
  ASSERT_TRUE(write(header, {3}).status.ok());
  EXPECT_EQ(files_.content("out.fit"),
            header.text + std::string(5760 - 2900, '\0') + paddedToBlock(bigEndian32({3.0f})));
  // Without data the header still takes its whole block.
  ASSERT_TRUE(output_->close().ok());
  SetUp();
  ASSERT_TRUE(write(header, {}).status.ok());
  EXPECT_EQ(files_.content("out.fit"), header.text + std::string(5760 - 2900, '\0'));
}

TEST_F(WriteHduTest, AnHduGoesWhereThePreviousEnds) {
  FitsHeader first{headerText({valueCard("BITPIX", "-32")}), 36};
  FitsHeader second{headerText({rawCard("XTENSION= 'IMAGE   '")}), 36};
  ASSERT_TRUE(write(first, {1, 2, 3}).status.ok());
  const uint64_t offset = files_.content("out.fit").size();
  EXPECT_EQ(offset, 5760u);
  ASSERT_TRUE(write(second, {4}, offset).status.ok());
  EXPECT_EQ(files_.content("out.fit"), first.text + paddedToBlock(bigEndian32({1, 2, 3})) +
                                           second.text + paddedToBlock(bigEndian32({4})));

  const std::string bytes(10, 'x');
  files_.put("copied.fit", bytes);
  std::unique_ptr<File> input;
  ASSERT_TRUE(files_.open("copied.fit", Files::Mode::kReadExisting, &input).ok());
  EXPECT_EQ(hduOutputLength(first, CopiedData(*input, 0, 0)), 2880u);
  EXPECT_EQ(hduOutputLength(second, CopiedData(*input, 0, 10)), 5760u);
  EXPECT_EQ(hduOutputLength(FitsHeader{"", 72}, CopiedData(*input, 0, 2881)), 2 * 2880u + 5760u);
}

TEST_F(WriteHduTest, FailuresSayWhichFileFailed) {
  FitsHeader header{headerText({}), 36};
  files_.limitSize("out.fit", 3000);
  HduWriteStatus full = write(header, {1, 2});
  EXPECT_EQ(full.status.message(), "No space left on device");
  EXPECT_FALSE(full.inputFailed);

  files_.limitSize("out.fit", UINT64_MAX);
  // Enough blocks for two workers, so that both meet the failure.
  UnreadableData unreadable(kSecondWorkerBytes + 3 * kDataBlockBytes);
  HduWriteStatus unread = writeHdu(*output_, 0, header, unreadable);
  EXPECT_EQ(unread.status.message(), "Input/output error");
  EXPECT_TRUE(unread.inputFailed);
}

TEST_F(WriteHduTest, ManyBlocksLandInOrderAndAFullDiskStopsThem) {
  // Enough samples for two workers, and a last block that is not full.
  std::vector<int16_t> samples((kSecondWorkerBytes + 3 * kDataBlockBytes) / 4 + 5);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7919);
  std::vector<float> values(samples.begin(), samples.end());
  FitsHeader header{headerText({}), 36};
  ASSERT_TRUE(write(header, samples).status.ok());
  EXPECT_TRUE(files_.content("out.fit") == header.text + paddedToBlock(bigEndian32(values)));

  files_.limitSize("out.fit", 2880 + kSecondWorkerBytes / 2 + 100);
  EXPECT_EQ(write(header, samples).status.message(), "No space left on device");
}

// Records where each write lands, and keeps nothing.
class WriteRecorder : public File {
 public:
  Status readAt(uint64_t, char*, size_t, size_t*) override { return Status::Error("write-only"); }
  Status write(std::string_view) override { return Status::Error("positioned writes only"); }
  Status writeAt(uint64_t offset, std::string_view data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!data.empty()) ends_.push_back(offset + data.size());
    return Status::OK();
  }
  Status size(uint64_t* bytes) override {
    *bytes = 0;
    return Status::OK();
  }
  Status close() override { return Status::OK(); }

  std::vector<uint64_t> ends() const { return ends_; }

 private:
  std::mutex mutex_;
  std::vector<uint64_t> ends_;
};

TEST(WriteHdu, DataWritesEndWhereTheOutputsBlocksDo) {
  // Two workers' worth of copied bytes, after an HDU and a header that leave
  // the data at no multiple of the block.
  const std::string bytes(kSecondWorkerBytes + 3 * kDataBlockBytes + 12, 'b');
  MemoryFiles files;
  files.put("in.fit", bytes);
  std::unique_ptr<File> memoryInput;
  ASSERT_TRUE(files.open("in.fit", Files::Mode::kReadExisting, &memoryInput).ok());
  // Without a copy by the system, and after one that stopped at no multiple
  // of anything: the blocks after it still end where the output's do.
  for (uint64_t copies : {uint64_t{0}, uint64_t{3 * kDataBlockBytes + 7}}) {
    SCOPED_TRACE(copies);
    StoppingCopyFile input(*memoryInput, copies, [] {});
    CopiedData data(input, 0, bytes.size());
    FitsHeader header{headerText({rawCard("XTENSION= 'BINTABLE'")}), 36};
    WriteRecorder output;
    const uint64_t hduStart = 5 * 2880;
    ASSERT_TRUE(writeHdu(output, hduStart, header, data).status.ok());

    std::vector<uint64_t> ends = output.ends();
    std::sort(ends.begin(), ends.end());
    const uint64_t blocksStart = hduStart + 2880 + copies;
    const uint64_t dataEnd = hduStart + 2880 + bytes.size();
    // The header, the copy, the data blocks, then the padding.
    const size_t copyWrites = copies != 0 ? 1 : 0;
    ASSERT_EQ(ends.size(), 2 + copyWrites + (dataEnd + kDataBlockBytes - 1) / kDataBlockBytes -
                               blocksStart / kDataBlockBytes);
    EXPECT_EQ(ends.front(), hduStart + 2880);
    if (copies != 0) {
      EXPECT_EQ(ends[1], blocksStart);
    }
    EXPECT_EQ(ends[ends.size() - 2], dataEnd);
    for (size_t i = 1 + copyWrites; i + 2 < ends.size(); ++i) {
      EXPECT_EQ(ends[i] % kDataBlockBytes, 0u) << i;
    }
  }
}

TEST_F(WriteHduTest, CopiedDataAreTheInputsBytesInManyBlocks) {
  // Bytes of every value, enough for two workers, from an offset that is no
  // multiple of 4, ending inside a block.
  std::string bytes(kSecondWorkerBytes + 2 * kDataBlockBytes + 3, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 977);
  files_.put("in.fit", "skip" + bytes + "after");
  std::unique_ptr<File> input;
  ASSERT_TRUE(files_.open("in.fit", Files::Mode::kReadExisting, &input).ok());
  CopiedData data(*input, 4, bytes.size());
  uint64_t held = 0;
  ASSERT_TRUE(data.measure(&held).ok());
  EXPECT_EQ(held, bytes.size());
  FitsHeader header{headerText({rawCard("XTENSION= 'BINTABLE'")}), 36};
  ASSERT_TRUE(writeHdu(*output_, 2880, header, data).status.ok());
  EXPECT_TRUE(files_.content("out.fit") ==
              std::string(2880, '\0') + header.text + paddedToBlock(bytes));
  EXPECT_TRUE(data.checkNothingWasLost().ok());
}

TEST_F(WriteHduTest, WhatTheSystemsCopyLeavesIsMadeByTheBlocks) {
  // Bytes of every value, enough for two workers after the copy, from an
  // offset that is no multiple of 4.
  std::string bytes(kSecondWorkerBytes + 4 * kDataBlockBytes + 3, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 977);
  const std::string input = "skip" + bytes + "after";
  const uint64_t odd = kDataBlockBytes + 4099;  // ends inside a block, at no multiple of 4
  const struct {
    const char* what;
    uint64_t copies;
    size_t shortenedTo;  // the input's length after the copy; 0 for unchanged
    std::string written;
    const char* loss;
  } kCases[] = {
      {"no copy by the system", 0, 0, bytes, ""},
      {"a copy of every byte", bytes.size(), 0, bytes, ""},
      {"a copy that stopped", odd, 0, bytes, ""},
      {"a copy that stopped, then the input was cut", odd, 4 + odd + 10,
       bytes.substr(0, odd + 10) + std::string(bytes.size() - odd - 10, '\0'),
       "was shortened while it was being copied: 8777718 data bytes were lost and written "
       "as zeros"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    files_.put("in.fit", input);
    std::unique_ptr<File> memoryInput;
    ASSERT_TRUE(files_.open("in.fit", Files::Mode::kReadExisting, &memoryInput).ok());
    StoppingCopyFile stopping(*memoryInput, c.copies, [&] {
      if (c.shortenedTo != 0) files_.put("in.fit", input.substr(0, c.shortenedTo));
    });
    CopiedData data(stopping, 4, bytes.size());
    uint64_t held = 0;
    ASSERT_TRUE(data.measure(&held).ok());
    FitsHeader header{headerText({rawCard("XTENSION= 'BINTABLE'")}), 36};
    ASSERT_TRUE(output_->close().ok());
    ASSERT_TRUE(files_.open("out.fit", Files::Mode::kWriteEmptied, &output_).ok());
    ASSERT_TRUE(writeHdu(*output_, 0, header, data).status.ok());
    EXPECT_TRUE(files_.content("out.fit") == header.text + paddedToBlock(c.written));
    EXPECT_EQ(data.checkNothingWasLost().message(), c.loss);
  }
}

TEST_F(WriteHduTest, CopiedDataCutShortAreZerosAndALossIsNoticed) {
  files_.put("in.fit", "0123456789");
  std::unique_ptr<File> input;
  ASSERT_TRUE(files_.open("in.fit", Files::Mode::kReadExisting, &input).ok());
  // Held short from the start: zeros where the input ends, and no loss.
  CopiedData beyond(*input, 6, 8);
  uint64_t held = 0;
  ASSERT_TRUE(beyond.measure(&held).ok());
  EXPECT_EQ(held, 4u);
  FitsHeader header{headerText({}), 36};
  ASSERT_TRUE(writeHdu(*output_, 0, header, beyond).status.ok());
  EXPECT_EQ(files_.content("out.fit"), header.text + paddedToBlock(std::string("6789", 4)));
  EXPECT_TRUE(beyond.checkNothingWasLost().ok());

  // Another program shortens the input after it was measured.
  CopiedData shortened(*input, 0, 10);
  ASSERT_TRUE(shortened.measure(&held).ok());
  files_.put("in.fit", "0123");
  ASSERT_TRUE(writeHdu(*output_, 0, header, shortened).status.ok());
  EXPECT_EQ(shortened.checkNothingWasLost().message(),
            "was shortened while it was being copied: 6 data bytes were lost and written as zeros");
}

}  // namespace
}  // namespace fitsfloat
