#include "image/output_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  std::unique_ptr<File> input;
  ASSERT_TRUE(files.open("in.fit", Files::Mode::kReadExisting, &input).ok());
  CopiedData data(*input, 0, bytes.size());
  FitsHeader header{headerText({rawCard("XTENSION= 'BINTABLE'")}), 36};
  WriteRecorder output;
  const uint64_t hduStart = 5 * 2880;
  ASSERT_TRUE(writeHdu(output, hduStart, header, data).status.ok());

  std::vector<uint64_t> ends = output.ends();
  std::sort(ends.begin(), ends.end());
  const uint64_t dataEnd = hduStart + 2880 + bytes.size();
  // The header, the data blocks, then the padding.
  ASSERT_EQ(ends.size(), 2 + (dataEnd + kDataBlockBytes - 1) / kDataBlockBytes -
                             (hduStart + 2880) / kDataBlockBytes);
  EXPECT_EQ(ends.front(), hduStart + 2880);
  EXPECT_EQ(ends[ends.size() - 2], dataEnd);
  for (size_t i = 1; i + 2 < ends.size(); ++i) EXPECT_EQ(ends[i] % kDataBlockBytes, 0u) << i;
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
