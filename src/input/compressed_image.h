// The samples of a tile-compressed image, decompressed tile by tile as they
// are asked for. The only door to the decompressing library: nothing else in
// the program knows it. Where that library cannot be loaded (a Linux system
// without libcfitsio) no compressed image opens (compressedImagesReadable()
// is false) and the run copies such HDUs unchanged.
#ifndef FITSFLOAT_INPUT_COMPRESSED_IMAGE_H_
#define FITSFLOAT_INPUT_COMPRESSED_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "header/compressed_header.h"
#include "input/decompressor_child.h"
#include "platform/child_process.h"
#include "platform/files.h"

namespace fitsfloat {

class CompressedImage {
 public:
  CompressedImage() = default;
  CompressedImage(const CompressedImage&) = delete;
  CompressedImage& operator=(const CompressedImage&) = delete;
  virtual ~CompressedImage() = default;

  // The image's BITPIX and axis lengths, as the decompressor reads them.
  virtual int16_t bitpix() const = 0;
  virtual const std::vector<int64_t>& axes() const = 0;

  // Puts samples first .. first + count - 1 (0-based, in the file order of
  // the image) into `out` as the image would hold them uncompressed:
  // big-endian samples of its BITPIX, integers as stored (no BSCALE or BZERO
  // applied, null samples as they are); floats restored from their
  // quantized values, null pixels NaN. Calls must not overlap; reading the
  // samples in order costs each tile one decompression. Fails, with the
  // reason alone, when a tile cannot be read or decompressed.
  virtual Status readSamples(int64_t first, size_t count, unsigned char* out) = 0;

  // Where a read that begins at sample `first` (0 or where the last such
  // read ended, below the image's sample count) and takes at most `most`
  // samples had best end, exclusive: where it costs each tile that it
  // touches one decompression, and no tile another (whole rows of tiles, as
  // in tile_rows.h). By default `first + most`: the reader's own pace.
  virtual int64_t runEnd(int64_t first, int64_t most) const { return first + most; }

  // Says that the samples will be asked for again from the first on.
  // Called with no other thread at work in the process.
  virtual void rewind() {}
};

// Whether this build can decompress tile-compressed images.
bool compressedImagesReadable();

// The memory the decompressor needs beyond the program's for `tile`, by the
// arrays cfitsio decompresses it into: 4 bytes a sample (int), 8 for
// 64-bit samples and for HCOMPRESS_1 (long long, or a wider work array),
// twice, for the decompressed tile cfitsio keeps; and the compressed tile
// as read. Saturates rather than wrap.
uint64_t decompressorMemory(const DeclaredTile& tile);

// Opens the tile-compressed image whose table header begins at the 0-based
// `offset` of `input`, reading through `input` alone; its decompressor's
// process may take, beyond the limit set below, what `tile` needs. `input` must outlive
// the image. Fails, with the reason alone, when the table holds no image
// that can be decompressed, and always when compressedImagesReadable() is
// false. The decompressor runs in a process of its own, where a fault of
// its on damaged data ends that process alone: the image then fails with a
// Status::Damage that says what happened ("has damaged compressed data:
// SIGSEGV"). On POSIX systems, called with no other thread at work in the
// process; on Windows from any thread. `input` must be a file the system
// opened, or one decompressIfGzip made of such a file, on Windows, whose
// decompressor's process opens it again.
Status openCompressedImage(File& input, uint64_t offset, const DeclaredTile& tile,
                           std::unique_ptr<CompressedImage>* image);

// The limits of the decompressor's process for the rest of this one: the
// memory it may take beyond the program's and its tile's (1 GiB unless set,
// a margin for the library's other needs), and the
// seconds it may give nothing (60 unless set). Fuzzers lower them, to find
// hangs and excess at their own pace.
void setDecompressorLimits(uint64_t extraMemory, int silenceSeconds);

// The same, with the decompressor in this process: its faults are this
// process's. For the process that decompresses, and for tests.
Status openCompressedImageHere(File& input, uint64_t offset,
                               std::unique_ptr<CompressedImage>* image);

// The decompressing process's work on `image`: writes all its samples into
// `pipe`, as readSamples gives them, read a run at a time (runEnd), runs of
// at most 32768 samples or of `runBytes`. Fails as a read fails; succeeds
// when the reader has gone. For that process, and for tests.
Status sendSamples(CompressedImage& image, uint64_t runBytes, ChildPipe& pipe);

}  // namespace fitsfloat

#endif  // FITSFLOAT_INPUT_COMPRESSED_IMAGE_H_
