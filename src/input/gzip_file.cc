#include "input/gzip_file.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "input/zlib_api.h"

namespace fitsfloat {
namespace {

constexpr unsigned char kGzipMagic[] = {0x1f, 0x8b};
// The smallest gzip member: a 10-byte header, an empty deflate block, the
// 8-byte trailer.
constexpr uint64_t kSmallestMember = 20;
// Compressed bytes read at a time.
constexpr size_t kInputBytes = size_t{1} << 17;
// Decompressed bytes made at a time: enough for one of the output writer's
// blocks, small enough that the other worker does not wait long for its own.
constexpr size_t kStepBytes = size_t{1} << 17;

class GzipFile : public File {
 public:
  // `lengthAtLeast` is what the file's trailer promises.
  GzipFile(const ZlibApi& zlib, std::unique_ptr<File> compressed, uint64_t lengthAtLeast)
      : zlib_(zlib),
        compressed_(std::move(compressed)),
        lengthAtLeast_(lengthAtLeast),
        // Uninitialized, so that a small file's run touches only the pages it uses.
        window_(new unsigned char[kGzipWindowBytes]),
        input_(new unsigned char[kInputBytes]) {}

  File& compressed() { return *compressed_; }

  ~GzipFile() override {
    if (streamStarted_) zlib_.inflateEnd(&stream_);
  }

  Status readAt(uint64_t offset, char* buffer, size_t n, size_t* got) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *got = 0;
    if (closed_) return Status::Error("Bad file descriptor");
    size_t done = 0;
    while (done < n) {
      const uint64_t at = offset + done;
      if (at < windowStart()) {
        Status restarted = restart();
        if (!restarted.ok()) return restarted;
      }
      if (at < decoded_) {
        const size_t from = static_cast<size_t>(at % kGzipWindowBytes);
        const size_t count = static_cast<size_t>(
            std::min<uint64_t>({decoded_ - at, kGzipWindowBytes - from, n - done}));
        std::memcpy(buffer + done, window_.get() + from, count);
        done += count;
        continue;
      }
      if (ended_) {
        if (!damage_.ok()) readCutByDamage_ = true;
        break;
      }
      Status decoded = decodeStep();
      if (!decoded.ok()) return decoded;
    }
    *got = done;
    return Status::OK();
  }

  Status write(std::string_view) override { return readOnly(); }
  Status writeAt(uint64_t, std::string_view) override { return readOnly(); }

  Status size(uint64_t* bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *bytes = 0;
    Status status = decodeToEnd();
    if (status.ok()) *bytes = decoded_;
    return status;
  }

  Status held(uint64_t offset, uint64_t length, uint64_t* bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *bytes = 0;
    if (!lengthKnown_ && offset <= lengthAtLeast_ && length <= lengthAtLeast_ - offset) {
      // Verified when the stream is read that far: a stream that ends before
      // its trailer's promise is damaged, and checkIntact reports it.
      *bytes = length;
      return Status::OK();
    }
    Status status = decodeToEnd();
    if (!status.ok()) return status;
    if (length_ > offset) *bytes = std::min(length_ - offset, length);
    // Measured short by the damage, as a read would be.
    if (*bytes < length && !damage_.ok()) readCutByDamage_ = true;
    return Status::OK();
  }

  Status checkIntact(bool readToEnd) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (readToEnd) {
      Status status = decodeToEnd();
      if (!status.ok()) return status;
    }
    return readToEnd || readCutByDamage_ ? damage_ : Status::OK();
  }

  Status close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return Status::Error("Bad file descriptor");
    closed_ = true;
    return compressed_->close();
  }

 private:
  static Status readOnly() { return Status::Error("the file is open for reading only"); }

  uint64_t windowStart() const { return decoded_ - std::min<uint64_t>(decoded_, kGzipWindowBytes); }

  // Starts decompressing from the start of the file.
  Status restart() {
    if (streamStarted_) {
      zlib_.inflateEnd(&stream_);
      streamStarted_ = false;
    }
    stream_ = z_stream{};
    // 16 + 15: a gzip wrapper, and the largest window deflate uses.
    if (zlib_.inflateInit2_(&stream_, 16 + MAX_WBITS, ZLIB_VERSION,
                            static_cast<int>(sizeof(z_stream))) != Z_OK) {
      return Status::Error("not enough memory to decompress");
    }
    streamStarted_ = true;
    inputOffset_ = 0;
    inputEnded_ = false;
    decoded_ = 0;
    ended_ = false;
    return Status::OK();
  }

  // Refills the compressed bytes when they are used up; at the file's end
  // sets inputEnded_ instead. Fails when the file cannot be read.
  Status fillInput() {
    if (stream_.avail_in != 0 || inputEnded_) return Status::OK();
    size_t got = 0;
    Status status =
        compressed_->readAt(inputOffset_, reinterpret_cast<char*>(input_.get()), kInputBytes, &got);
    if (!status.ok()) return status;
    inputOffset_ += got;
    inputEnded_ = got == 0;
    stream_.next_in = input_.get();
    stream_.avail_in = static_cast<uInt>(got);
    return Status::OK();
  }

  // Decompresses the next stretch into the window; at the stream's end, or
  // where it turns out damaged, sets ended_ instead. Fails only when the
  // compressed file cannot be read.
  Status decodeStep() {
    if (!streamStarted_) {
      Status started = restart();
      if (!started.ok()) return started;
    }
    Status filled = fillInput();
    if (!filled.ok()) return filled;
    const size_t from = static_cast<size_t>(decoded_ % kGzipWindowBytes);
    stream_.next_out = window_.get() + from;
    stream_.avail_out = static_cast<uInt>(std::min(kGzipWindowBytes - from, kStepBytes));
    const uInt room = stream_.avail_out;
    const int result = zlib_.inflate(&stream_, Z_NO_FLUSH);
    decoded_ += room - stream_.avail_out;
    switch (result) {
      case Z_OK:
        return Status::OK();
      case Z_STREAM_END:
        return nextMember();
      case Z_BUF_ERROR:
        // No progress: inflate wants more input than the file has.
        if (inputEnded_ || stream_.avail_in == 0) return endDamaged("the file is cut short");
        return Status::OK();
      default:
        return endDamaged(stream_.msg != nullptr ? stream_.msg : "corrupt data");
    }
  }

  // After a member's end: another member follows, or the stream ends. Zero
  // bytes after the last member, as tapes and some tools pad with, are no
  // damage: gzip ignores them too.
  Status nextMember() {
    Status filled = fillInput();
    if (!filled.ok()) return filled;
    if (stream_.avail_in == 0) return end();
    if (stream_.next_in[0] == 0) {
      while (stream_.avail_in != 0) {
        const Bytef* end = stream_.next_in + stream_.avail_in;
        if (std::find_if<const Bytef*>(stream_.next_in, end,
                                       [](unsigned char c) { return c != 0; }) != end) {
          return endDamaged("bytes that are no gzip data follow the last member");
        }
        stream_.avail_in = 0;
        filled = fillInput();
        if (!filled.ok()) return filled;
      }
      return end();
    }
    zlib_.inflateReset(&stream_);
    return Status::OK();
  }

  Status end() {
    ended_ = true;
    lengthKnown_ = true;
    length_ = decoded_;
    return Status::OK();
  }

  // The stream ends where the damage begins.
  Status endDamaged(const std::string& reason) {
    damage_ = Status::Error("has damaged gzip data: decompression fails after " +
                            std::to_string(decoded_) + " bytes (" + reason + ")");
    return end();
  }

  Status decodeToEnd() {
    while (!ended_) {
      Status status = decodeStep();
      if (!status.ok()) return status;
    }
    return Status::OK();
  }

  const ZlibApi& zlib_;
  std::unique_ptr<File> compressed_;
  const uint64_t lengthAtLeast_;
  std::unique_ptr<unsigned char[]> window_;  // byte k of the stream at k % kGzipWindowBytes
  std::unique_ptr<unsigned char[]> input_;
  std::mutex mutex_;  // reads come from two threads at once

  z_stream stream_{};
  bool streamStarted_ = false;
  uint64_t inputOffset_ = 0;  // the compressed bytes read so far
  bool inputEnded_ = false;
  uint64_t decoded_ = 0;  // the stream's bytes decompressed so far
  bool ended_ = false;

  // Known once the stream has been decompressed to its end, and kept when it
  // is decompressed again. readCutByDamage_: a read, or held(), came short
  // because of the damage.
  bool lengthKnown_ = false;
  uint64_t length_ = 0;
  Status damage_ = Status::OK();
  bool readCutByDamage_ = false;
  bool closed_ = false;
};

}  // namespace

Status decompressIfGzip(std::unique_ptr<File>* input) {
  unsigned char magic[sizeof kGzipMagic];
  size_t got = 0;
  Status status = (*input)->readAt(0, reinterpret_cast<char*>(magic), sizeof magic, &got);
  if (!status.ok()) return status;
  if (got != sizeof magic || std::memcmp(magic, kGzipMagic, sizeof magic) != 0) {
    return Status::OK();
  }
  // The last member's trailer ends with its length modulo 2^32, little-endian:
  // never more than the whole stream's length when the stream is intact.
  uint64_t size = 0;
  status = (*input)->size(&size);
  if (!status.ok()) return status;
  uint64_t lengthAtLeast = 0;
  if (size >= kSmallestMember) {
    unsigned char trailer[4];
    status = (*input)->readAt(size - 4, reinterpret_cast<char*>(trailer), sizeof trailer, &got);
    if (!status.ok()) return status;
    if (got == sizeof trailer) {
      for (int i = 3; i >= 0; --i) lengthAtLeast = lengthAtLeast << 8 | trailer[i];
    }
  }
  Status whyNot = Status::OK();
  const ZlibApi* zlib = zlibApi(&whyNot);
  if (zlib == nullptr) return Status::Error("is gzip-compressed, and " + whyNot.message());
  *input = std::make_unique<GzipFile>(*zlib, std::move(*input), lengthAtLeast);
  return Status::OK();
}

File& fileUnderGzip(File& file) {
  auto* gzip = dynamic_cast<GzipFile*>(&file);
  return gzip != nullptr ? gzip->compressed() : file;
}

}  // namespace fitsfloat
