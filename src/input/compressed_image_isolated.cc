// The tile-compressed image decompressed in a process of its own: cfitsio's
// decoders can crash, hang or allocate without end on damaged tiles, and
// nothing they do there can take the run down. The child opens the image as
// the run would, through the same input (a gzip-wrapped one included), says
// what image it found, and sends its samples in order through a pipe, as
// the image would hold them uncompressed; each pass over the data gets a
// child of its own. A Windows child reads the input through the caller's
// handle of the file, and decompresses a gzip-compressed one again itself.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fits/axes.h"
#include "input/compressed_image.h"
#include "input/gzip_file.h"
#include "platform/child_process.h"

namespace fitsfloat {
namespace {

ChildProcess::Limits& decompressorLimits() {
  static ChildProcess::Limits limits;
  return limits;
}

// The most axes a FITS image may have.
constexpr uint32_t kMaxAxes = 999;

// Samples decompressed and sent per step.
constexpr size_t kSamplesPerStep = size_t{1} << 15;

// The most bytes of samples the child holds decompressed at once: cfitsio
// counts the bytes of a call's samples in a long, of 32 bits on Windows.
constexpr uint64_t kMostRunBytes = uint64_t{1} << 30;

// The bytes a sample of `tile` takes as cfitsio decompresses it: those of
// an int, or of a long long for 64-bit samples and for HCOMPRESS_1 (whose
// work array is wider).
uint64_t workingWidth(const DeclaredTile& tile) {
  return std::abs(tile.bitpix) == 64 || tile.algorithm == "HCOMPRESS_1" ? 8 : 4;
}

uint64_t tileSamples(const DeclaredTile& tile) {
  return tile.samples > 0 ? static_cast<uint64_t>(tile.samples) : 0;
}

// The bytes of decompressed samples the child may hold beside cfitsio's own
// memory, within its limit. For a tile read whole, cfitsio holds the tile
// at the samples' own width, and its samples at the working width with the
// compressed tile, or in their stead the copy it keeps, at the samples'
// width: of the two tiles at the working width and the compressed tile that
// decompressorMemory gives, that leaves the difference of the two widths
// for each sample. The child takes that, and a quarter of `margin`.
uint64_t runBytesFor(const DeclaredTile& tile, uint64_t margin) {
  const uint64_t width = workingWidth(tile);
  const uint64_t sampleWidth = std::min<uint64_t>(std::abs(tile.bitpix) / 8, width);
  uint64_t left = 0;
  if (__builtin_mul_overflow(tileSamples(tile), width - sampleWidth, &left)) {
    left = UINT64_MAX;
  }
  return std::min(kMostRunBytes, std::min(left, kMostRunBytes) + margin / 4);
}

// What the child says first: the image's BITPIX and axes, in this
// machine's byte order, which the child shares.
struct Preamble {
  int16_t bitpix = 0;
  std::vector<int64_t> axes;
};

Status sendImage(File& input, uint64_t offset, uint64_t runBytes, ChildPipe& pipe) {
  std::unique_ptr<CompressedImage> image;
  Status status = openCompressedImageHere(input, offset, &image);
  if (!status.ok()) return status;
  const int16_t bitpix = image->bitpix();
  const auto axisCount = static_cast<uint32_t>(image->axes().size());
  int64_t sampleCount = 0;
  status = imageSampleCount(image->axes(), &sampleCount);
  if (!status.ok()) return status;
  if (!pipe.write(&bitpix, sizeof bitpix) || !pipe.write(&axisCount, sizeof axisCount) ||
      !pipe.write(image->axes().data(), axisCount * sizeof(int64_t))) {
    return Status::OK();  // the reader has gone: nothing is wanted any more
  }
  return sendSamples(*image, runBytes, pipe);
}

// The work's argument: the offset of the image's table header, and the
// bytes of samples the child may hold decompressed at once, in decimal.
std::string decompressorArgument(uint64_t offset, uint64_t runBytes) {
  return std::to_string(offset) + "," + std::to_string(runBytes);
}

// The child's work: the image that `argument` names.
Status decompressorWork(ChildInput& input, const std::string& argument, ChildPipe& pipe) {
  uint64_t offset = 0;
  uint64_t runBytes = 0;
  const char* const end = argument.data() + argument.size();
  const auto [comma, error] = std::from_chars(argument.data(), end, offset);
  bool read = error == std::errc() && comma != end && *comma == ',';
  if (read) {
    const auto [last, runError] = std::from_chars(comma + 1, end, runBytes);
    read = runError == std::errc() && last == end;
  }
  if (!read) {
    return Status::Error(
        "cannot be decompressed: the decompressor was given no offset and no size");
  }
  if (input.asRead != nullptr) return sendImage(*input.asRead, offset, runBytes, pipe);
  Status status = decompressIfGzip(&input.reopened);
  if (!status.ok()) return status;
  return sendImage(*input.reopened, offset, runBytes, pipe);
}

class IsolatedImage : public CompressedImage {
 public:
  IsolatedImage(File& input, uint64_t offset, uint64_t runBytes, ChildProcess::Limits limits)
      : input_(input), offset_(offset), runBytes_(runBytes), limits_(limits) {}

  // Starts the child that sends the image and takes what it says first.
  Status start() {
    Status status = ChildProcess::start(decompressorWork, input_, fileUnderGzip(input_),
                                        decompressorArgument(offset_, runBytes_), limits_, &child_);
    if (!status.ok()) return status;
    next_ = 0;
    Preamble preamble;
    uint32_t axisCount = 0;
    status = take(&preamble.bitpix, sizeof preamble.bitpix);
    if (status.ok()) status = take(&axisCount, sizeof axisCount);
    // The child's word is checked like the input's: its memory may be what
    // the damage reached.
    if (status.ok() && axisCount > kMaxAxes) {
      return Status::Damage("has damaged compressed data: the decompressor gave " +
                            std::to_string(axisCount) + " axes");
    }
    if (status.ok()) {
      preamble.axes.resize(axisCount);
      status = take(preamble.axes.data(), axisCount * sizeof(int64_t));
    }
    if (!status.ok()) return status;
    if (started_ && (preamble.bitpix != bitpix_ || preamble.axes != axes_)) {
      return Status::Damage("has damaged compressed data: it changed between two readings");
    }
    bitpix_ = preamble.bitpix;
    axes_ = std::move(preamble.axes);
    started_ = true;
    return Status::OK();
  }

  int16_t bitpix() const override { return bitpix_; }
  const std::vector<int64_t>& axes() const override { return axes_; }

  Status readSamples(int64_t first, size_t count, unsigned char* out) override {
    if (!restarted_.ok()) return restarted_;
    if (first != next_) {
      return Status::Error("cannot be decompressed: samples were asked for out of their order");
    }
    Status status = take(out, count * static_cast<size_t>(std::abs(bitpix_) / 8));
    if (!status.ok()) return status;
    next_ += static_cast<int64_t>(count);
    return Status::OK();
  }

  // The child sends the samples once, in order: another pass needs another,
  // started here, while no other thread is at work.
  void rewind() override {
    if (next_ == 0) return;
    child_.reset();
    restarted_ = start();
  }

 private:
  // Reads `n` bytes from the child. A child that ended on its own reason
  // gives that; one that broke (a signal, silence, an early end) damaged
  // data.
  Status take(void* bytes, size_t n) {
    bool broke = false;
    Status status = child_->read(bytes, n, &broke);
    if (status.ok() || !broke) return status;
    return Status::Damage("has damaged compressed data: " + status.message());
  }

  File& input_;
  uint64_t offset_;
  uint64_t runBytes_;
  ChildProcess::Limits limits_;
  std::unique_ptr<ChildProcess> child_;
  Status restarted_ = Status::OK();  // why the last child could not start
  bool started_ = false;
  int16_t bitpix_ = 0;
  std::vector<int64_t> axes_;
  int64_t next_ = 0;  // the next sample the child sends
};

}  // namespace

Status sendSamples(CompressedImage& image, uint64_t runBytes, ChildPipe& pipe) {
  int64_t sampleCount = 0;
  Status status = imageSampleCount(image.axes(), &sampleCount);
  if (!status.ok()) return status;
  const auto sampleSize = static_cast<size_t>(std::abs(image.bitpix()) / 8);
  // The reader refuses such an image by its header; no samples of no size.
  if (sampleSize == 0) return Status::Error("cannot be decompressed: BITPIX is not a sample size");
  // Runs of up to a step go through the buffer that the child has always
  // had, made first as it was; larger ones through one of their own.
  const auto most = static_cast<int64_t>(
      std::clamp<uint64_t>(runBytes / sampleSize, kSamplesPerStep, uint64_t{1} << 62));
  std::vector<unsigned char> step(kSamplesPerStep * sampleSize);
  std::unique_ptr<unsigned char[]> large;
  size_t largeSamples = 0;
  for (int64_t first = 0, end = 0; first < sampleCount; first = end) {
    end = std::clamp(image.runEnd(first, most), first + 1, sampleCount);
    const auto count = static_cast<size_t>(end - first);
    unsigned char* samples = step.data();
    if (count > kSamplesPerStep) {
      if (count > largeSamples) {
        // Not zero-filled: the decompressor writes every sample.
        large.reset();
        large.reset(new unsigned char[count * sampleSize]);
        largeSamples = count;
      }
      samples = large.get();
    }
    status = image.readSamples(first, count, samples);
    if (!status.ok()) return status;
    if (!pipe.write(samples, count * sampleSize)) return Status::OK();
  }
  return Status::OK();
}

void setDecompressorLimits(uint64_t extraMemory, int silenceSeconds) {
  decompressorLimits() = {extraMemory, silenceSeconds};
}

bool serveAsDecompressorWhenAsked(int* exitCode) {
  return ChildProcess::serveWhenAsked(decompressorWork, exitCode);
}

uint64_t decompressorMemory(const DeclaredTile& tile) {
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(tileSamples(tile), 2 * workingWidth(tile), &bytes) ||
      __builtin_add_overflow(bytes, tile.compressedBytes, &bytes)) {
    return UINT64_MAX;
  }
  return bytes;
}

Status openCompressedImage(File& input, uint64_t offset, const DeclaredTile& tile,
                           std::unique_ptr<CompressedImage>* image) {
  image->reset();
  // Without the library there is nothing to start a child for.
  if (!compressedImagesReadable()) return openCompressedImageHere(input, offset, image);
  // The fixed limit stops a decoder that runs away on damaged tiles; a tile
  // that is large by its header needs more, and damage cannot make it claim
  // more than the header declares, which the decoder holds to the image.
  ChildProcess::Limits limits = decompressorLimits();
  // Kept below 2^62: the platforms add what the program has to it.
  const uint64_t margin = std::min(limits.extraAddressSpace, uint64_t{1} << 62);
  const uint64_t need = std::min(decompressorMemory(tile), uint64_t{1} << 62);
  limits.extraAddressSpace = margin + need;
  auto isolated = std::make_unique<IsolatedImage>(input, offset, runBytesFor(tile, margin), limits);
  Status status = isolated->start();
  if (!status.ok()) return status;
  *image = std::move(isolated);
  return Status::OK();
}

}  // namespace fitsfloat
