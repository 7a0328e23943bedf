#include "input/gzip_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/gzip_data.h"
#include "testing/memory_files.h"

namespace fitsfloat {
namespace {

// Bytes that compress to about half: random, but from a small alphabet.
std::string sampleBytes(size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  for (char& byte : bytes) byte = static_cast<char>('a' + random() % 16);
  return bytes;
}

class GzipFileTest : public testing::Test {
 protected:
  // `content` opened as a file and passed through decompressIfGzip.
  std::unique_ptr<File> open(std::string content) {
    const std::string name = "in" + std::to_string(++opened_) + ".gz";
    files_.put(name, std::move(content));
    std::unique_ptr<File> file;
    EXPECT_TRUE(files_.open(name, Files::Mode::kReadExisting, &file).ok());
    Status status = decompressIfGzip(&file);
    EXPECT_TRUE(status.ok()) << status.message();
    return file;
  }

  static std::string readAll(File& file, uint64_t offset, size_t n) {
    std::string bytes(n, '\0');
    size_t got = 0;
    Status status = file.readAt(offset, bytes.data(), n, &got);
    EXPECT_TRUE(status.ok()) << status.message();
    bytes.resize(got);
    return bytes;
  }

  static uint64_t held(File& file, uint64_t offset, uint64_t length) {
    uint64_t bytes = 0;
    Status status = file.held(offset, length, &bytes);
    EXPECT_TRUE(status.ok()) << status.message();
    return bytes;
  }

  MemoryFiles files_;
  int opened_ = 0;
};

TEST_F(GzipFileTest, OnlyFilesThatBeginWithTheMagicBytesAreDecompressed) {
  const char* kPlain[] = {
      "",                     // empty
      "\x1f",                 // the magic's first byte alone
      "SIMPLE  =         T",  // a FITS file
      "\x8b\x1f rest",        // the magic's bytes the wrong way round
  };
  for (const char* content : kPlain) {
    SCOPED_TRACE(content);
    std::unique_ptr<File> file = open(content);
    EXPECT_EQ(readAll(*file, 0, 100), content);
  }
  std::unique_ptr<File> file = open(gzipped("SIMPLE  =         T"));
  EXPECT_EQ(readAll(*file, 0, 100), "SIMPLE  =         T");
  EXPECT_FALSE(file->write("x").ok());
}

TEST_F(GzipFileTest, ConcatenatedMembersReadAsOneStream) {
  // Members of a few bytes, none, and more than the window, whose lengths the
  // last member's trailer does not tell: held and size must count them.
  const std::string parts[] = {sampleBytes(1000, 1), "", sampleBytes(kGzipWindowBytes + 7, 2),
                               sampleBytes(3, 3)};
  std::string whole;
  std::string compressed;
  for (const std::string& part : parts) {
    whole += part;
    compressed += gzipped(part, part.size() % 10);
  }
  std::unique_ptr<File> file = open(compressed);
  EXPECT_EQ(held(*file, 0, whole.size()), whole.size());
  EXPECT_EQ(held(*file, 10, whole.size()), whole.size() - 10);
  EXPECT_EQ(held(*file, whole.size(), 1), 0u);
  uint64_t size = 0;
  ASSERT_TRUE(file->size(&size).ok());
  EXPECT_EQ(size, whole.size());

  const struct {
    uint64_t offset;
    size_t n;
  } kReads[] = {
      {0, 1000},                      // the first member exactly
      {990, 20},                      // across the empty member into the third
      {500, kGzipWindowBytes + 600},  // more than the window in one read
      {whole.size() - 5, 100},        // across the last boundary, past the end
      {whole.size() + 3, 10},         // wholly past the end
      {1, whole.size()},              // everything again, from behind the window
  };
  for (const auto& read : kReads) {
    SCOPED_TRACE(read.offset);
    EXPECT_EQ(readAll(*file, read.offset, read.n),
              whole.substr(std::min(read.offset, uint64_t{whole.size()}), read.n));
  }
  EXPECT_TRUE(file->checkIntact(true).ok());
}

TEST_F(GzipFileTest, TwoThreadsReadingBlocksInAnyOrderGetTheirBytes) {
  const std::string whole = sampleBytes(3 * kGzipWindowBytes + 12345, 4);
  std::unique_ptr<File> file = open(gzipped(whole));
  // As the output writer's workers take blocks: the next one free, each
  // thread at its own pace.
  constexpr size_t kBlock = 65536;
  std::atomic<uint64_t> next{0};
  std::atomic<int> wrong{0};
  auto work = [&] {
    std::string block(kBlock, '\0');
    for (uint64_t offset; (offset = next.fetch_add(1) * kBlock) < whole.size();) {
      size_t got = 0;
      if (!file->readAt(offset, block.data(), kBlock, &got).ok() ||
          std::string_view(block.data(), got) != std::string_view(whole).substr(offset, kBlock)) {
        ++wrong;
      }
    }
  };
  std::thread second(work);
  work();
  second.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(file->checkIntact(true).ok());
}

TEST_F(GzipFileTest, AReadFarBehindStartsTheStreamAgain) {
  const std::string whole = sampleBytes(2 * kGzipWindowBytes, 5);
  std::unique_ptr<File> file = open(gzipped(whole, 1));
  EXPECT_EQ(readAll(*file, whole.size() - 10, 10), whole.substr(whole.size() - 10));
  EXPECT_EQ(readAll(*file, 100, 50), whole.substr(100, 50));
  // Still behind the window's end, and then ahead again.
  EXPECT_EQ(readAll(*file, 0, 10), whole.substr(0, 10));
  EXPECT_EQ(readAll(*file, kGzipWindowBytes + 3, 10), whole.substr(kGzipWindowBytes + 3, 10));
}

TEST_F(GzipFileTest, AStreamCutShortEndsWithWhatWasWhole) {
  const std::string whole = sampleBytes(200000, 6);
  const std::string compressed = gzipped(whole);
  const size_t kCuts[] = {
      5,                      // inside the member's header
      compressed.size() / 2,  // inside the compressed data
      compressed.size() - 3,  // inside the trailer: every byte there, unchecked
  };
  for (size_t cut : kCuts) {
    SCOPED_TRACE(cut);
    std::unique_ptr<File> file = open(compressed.substr(0, cut));
    EXPECT_TRUE(file->checkIntact(false).ok()) << "no read has come to the damage yet";
    const std::string read = readAll(*file, 0, whole.size() + 1);
    EXPECT_LE(read.size(), whole.size());
    EXPECT_EQ(read, whole.substr(0, read.size()));
    // The stream now ends where it broke off.
    EXPECT_EQ(held(*file, 0, whole.size()), read.size());
    Status intact = file->checkIntact(false);
    EXPECT_FALSE(intact.ok());
    EXPECT_NE(intact.message().find("has damaged gzip data: decompression fails after " +
                                    std::to_string(read.size()) + " bytes"),
              std::string::npos)
        << intact.message();
  }
}

TEST_F(GzipFileTest, DamageAnywhereIsFound) {
  const std::string whole = sampleBytes(100000, 7);
  const std::string compressed = gzipped(whole);
  const size_t crc = compressed.size() - 8;
  const struct {
    const char* what;
    size_t at;
    char xorWith;
  } kDamages[] = {
      {"check value", crc, 1},
      {"length modulo 2^32", compressed.size() - 4, 1},
      {"compressed data", compressed.size() / 3, '\x55'},
      {"compression method", 2, 1},
  };
  for (const auto& damage : kDamages) {
    SCOPED_TRACE(damage.what);
    std::string damaged = compressed;
    damaged[damage.at] ^= damage.xorWith;
    std::unique_ptr<File> file = open(damaged);
    // Reads of all that came before the damage succeed.
    readAll(*file, 0, 100);
    EXPECT_FALSE(file->checkIntact(true).ok());
  }

  // Bytes after the last member: zeros, as tapes pad files, are no damage;
  // anything else is.
  EXPECT_TRUE(open(compressed + std::string(3000, '\0'))->checkIntact(true).ok());
  EXPECT_FALSE(open(compressed + std::string(3000, '\0') + "x")->checkIntact(true).ok());
  EXPECT_FALSE(open(compressed + "garbage")->checkIntact(true).ok());
}

TEST_F(GzipFileTest, ATrailerThatPromisesMoreThanTheStreamHoldsIsCaughtByTheReads) {
  const std::string whole = sampleBytes(5000, 8);
  std::string compressed = gzipped(whole);
  // The length field says 5000 + 2^16.
  compressed[compressed.size() - 2] = 1;
  std::unique_ptr<File> file = open(compressed);
  // The promise answers without reading...
  EXPECT_EQ(held(*file, 0, 70000), 70000u);
  EXPECT_TRUE(file->checkIntact(false).ok());
  // ...and the first read that the stream cannot serve finds it broken.
  EXPECT_EQ(readAll(*file, 0, 70000), whole);
  EXPECT_FALSE(file->checkIntact(false).ok());
  // Past the promise the length is counted: the stream ends where it broke.
  EXPECT_EQ(held(*file, 0, 80000), whole.size());

  // A count that comes short by the damage tells of it as a read does.
  std::unique_ptr<File> counted = open(compressed);
  EXPECT_EQ(held(*counted, 0, 80000), whole.size());
  EXPECT_FALSE(counted->checkIntact(false).ok());
}

}  // namespace
}  // namespace fitsfloat
