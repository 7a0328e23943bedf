// Tile-compressed images decompressed by cfitsio, the reference reader of the
// tile-compression convention. cfitsio reads the input through an I/O driver
// of our own over the run's open File, so that it sees exactly what the rest
// of the program reads, with the HDU at hand as the first of its file: the
// HDUs before it are not cfitsio's to judge.
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>

#include "base/sanitizers.h"
#include "fits/big_endian.h"
#include "input/cfitsio_api.h"
#include "input/compressed_image.h"
#include "input/tile_rows.h"

#ifdef FITSFLOAT_ADDRESS_SANITIZER
// cfitsio does not free every buffer on its failure paths (a damaged tile
// leaks its decompression buffer): the leak checker of a sanitizer build is
// to find the program's leaks, not the library's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcfitsio.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace fitsfloat {
namespace {

// cfitsio keeps global state (its drivers, its open files), and one fitsfile
// must not be used from two threads at once: every call into it holds this.
std::mutex& cfitsioMutex() {
  static std::mutex mutex;
  return mutex;
}

// What an open handle of the driver reads: `file` from `base` on.
struct Source {
  File* file = nullptr;
  uint64_t base = 0;
  uint64_t position = 0;
  Status failure = Status::OK();  // the first read that failed, for the message
};

// The driver's open handles, by number. Only touched with cfitsioMutex held.
std::map<int, Source>& sources() {
  static std::map<int, Source> table;
  return table;
}
int nextSourceId = 0;

constexpr char kUrlPrefix[] = "fitsfloatinput://";

Source* sourceOf(int handle) {
  auto found = sources().find(handle);
  return found == sources().end() ? nullptr : &found->second;
}

extern "C" {

int driverNothing() { return 0; }
int driverSetOptions(int) { return 0; }
int driverGetOptions(int* options) {
  *options = 0;
  return 0;
}
int driverGetVersion(int* version) {
  *version = 1;
  return 0;
}
int driverCheckFile(char*, char*, char*) { return 0; }

int driverOpen(char* name, int mode, int* handle) {
  if (mode != READONLY) return READONLY_FILE;
  // The name is the handle's number, which openCompressedImage put there.
  char* end = nullptr;
  const long number = std::strtol(name, &end, 10);
  if (end == name || *end != '\0' || sourceOf(static_cast<int>(number)) == nullptr) {
    return FILE_NOT_OPENED;
  }
  *handle = static_cast<int>(number);
  return 0;
}

int driverCreate(char*, int*) { return READONLY_FILE; }
int driverTruncate(int, LONGLONG) { return READONLY_FILE; }
int driverWrite(int, void*, long) { return READONLY_FILE; }
int driverRemove(char*) { return READONLY_FILE; }
int driverFlush(int) { return 0; }
int driverClose(int) { return 0; }  // the handle goes with the image

int driverSize(int handle, LONGLONG* size) {
  Source* source = sourceOf(handle);
  if (source == nullptr) return READ_ERROR;
  uint64_t bytes = 0;
  Status status = source->file->size(&bytes);
  if (!status.ok()) {
    if (source->failure.ok()) source->failure = status;
    return READ_ERROR;
  }
  *size = static_cast<LONGLONG>(bytes > source->base ? bytes - source->base : 0);
  return 0;
}

int driverSeek(int handle, LONGLONG offset) {
  Source* source = sourceOf(handle);
  if (source == nullptr || offset < 0) return READ_ERROR;
  source->position = static_cast<uint64_t>(offset);
  return 0;
}

int driverRead(int handle, void* buffer, long count) {
  Source* source = sourceOf(handle);
  if (source == nullptr || count < 0) return READ_ERROR;
  size_t got = 0;
  Status status = source->file->readAt(source->base + source->position, static_cast<char*>(buffer),
                                       static_cast<size_t>(count), &got);
  if (!status.ok()) {
    if (source->failure.ok()) source->failure = status;
    return READ_ERROR;
  }
  source->position += got;
  return got == static_cast<size_t>(count) ? 0 : END_OF_FILE;
}

}  // extern "C"

// Registers the driver once per process; 0 or cfitsio's status.
int registerDriver() {
  static const int status = [] {
    char prefix[] = "fitsfloatinput://";
    return cfitsio()->registerDriver(
        prefix, driverNothing, driverNothing, driverSetOptions, driverGetOptions, driverGetVersion,
        driverCheckFile, driverOpen, driverCreate, driverTruncate, driverClose, driverRemove,
        driverSize, driverFlush, driverSeek, driverRead, driverWrite);
  }();
  return status;
}

// cfitsio's reason for `status`, with the oldest message of its stack, which
// says what it was doing; or the input's own failure when a read failed.
Status failure(int status, const Source* source) {
  if (source != nullptr && !source->failure.ok()) return source->failure;
  char text[FLEN_STATUS] = "";
  cfitsio()->statusText(status, text);
  std::string message = "cannot be decompressed: ";
  message += text;
  char detail[FLEN_ERRMSG] = "";
  if (cfitsio()->nextMessage(detail) != 0 && detail[0] != '\0')
    message += std::string(" (") + detail + ")";
  cfitsio()->clearMessages();
  return Status::Error(message);
}

template <typename Word>
void storeInPlaceBigEndian(unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    Word sample;
    std::memcpy(&sample, bytes + sizeof(Word) * i, sizeof sample);
    storeBigEndian(sample, bytes + sizeof(Word) * i);
  }
}

// Rewrites `count` samples of `size` bytes in place, from the native order
// cfitsio gives them in to big-endian.
void samplesToBigEndian(unsigned char* bytes, size_t count, int size) {
  switch (size) {
    case 2:
      return storeInPlaceBigEndian<uint16_t>(bytes, count);
    case 4:
      return storeInPlaceBigEndian<uint32_t>(bytes, count);
    case 8:
      return storeInPlaceBigEndian<uint64_t>(bytes, count);
  }
}

// A run of whole rows of tiles that reaches this many samples takes no more
// rows: cfitsio's work for a call then outweighs the call.
constexpr int64_t kLeastRunSamples = int64_t{1} << 15;

class CfitsioImage : public CompressedImage {
 public:
  CfitsioImage(fitsfile* file, int source, int16_t bitpix, std::vector<int64_t> axes,
               bool quantized)
      : file_(file),
        source_(source),
        bitpix_(bitpix),
        axes_(std::move(axes)),
        quantized_(quantized) {}

  ~CfitsioImage() override {
    std::lock_guard<std::mutex> lock(cfitsioMutex());
    int status = 0;
    cfitsio()->closeFile(file_, &status);
    cfitsio()->clearMessages();
    sources().erase(source_);
  }

  int16_t bitpix() const override { return bitpix_; }
  const std::vector<int64_t>& axes() const override { return axes_; }

  // cfitsio makes every tile that a call touches whole, decompressed or
  // copied from the last one it decompressed in its column of tiles, into
  // a buffer of its own; a call of whole rows of tiles makes each tile once.
  // The tiles' lengths are those cfitsio decompresses by.
  int64_t runEnd(int64_t first, int64_t most) const override {
    std::array<int64_t, MAX_COMPRESS_DIM> tile{};
    const size_t axisCount = std::min(axes_.size(), tile.size());
    for (size_t i = 0; i < axisCount; ++i) tile[i] = file_->Fptr->tilesize[i];
    return tileRowsEnd(axes_, std::span<const int64_t>(tile.data(), axisCount), first,
                       kLeastRunSamples, most);
  }

  Status readSamples(int64_t first, size_t count, unsigned char* out) override {
    if (count == 0) return Status::OK();
    std::lock_guard<std::mutex> lock(cfitsioMutex());
    int status = 0;
    int anyNull = 0;
    // Integers come as stored, with no null checking. Quantized floats have
    // their null pixels marked by an integer that cfitsio turns into the
    // value given: NaN. Floats stored whole are taken as they are, NaN
    // payloads and subnormal values included, which a null check would
    // change.
    float floatNull = std::numeric_limits<float>::quiet_NaN();
    double doubleNull = std::numeric_limits<double>::quiet_NaN();
    void* null = nullptr;
    int datatype = TSHORT;
    switch (bitpix_) {
      case 8:
        datatype = TBYTE;
        break;
      case 16:
        datatype = TSHORT;
        break;
      case 32:
        datatype = TINT;
        break;
      case 64:
        datatype = TLONGLONG;
        break;
      case -32:
        datatype = TFLOAT;
        if (quantized_) null = &floatNull;
        break;
      case -64:
        datatype = TDOUBLE;
        if (quantized_) null = &doubleNull;
        break;
    }
    cfitsio()->readImage(file_, datatype, static_cast<LONGLONG>(first) + 1,
                         static_cast<LONGLONG>(count), null, out, &anyNull, &status);
    if (status != 0) return failure(status, sourceOf(source_));
    samplesToBigEndian(out, count, std::abs(bitpix_) / 8);
    return Status::OK();
  }

 private:
  fitsfile* file_;
  int source_;
  int16_t bitpix_;
  std::vector<int64_t> axes_;
  bool quantized_;
};

}  // namespace

bool compressedImagesReadable() { return cfitsio() != nullptr; }

Status openCompressedImageHere(File& input, uint64_t offset,
                               std::unique_ptr<CompressedImage>* image) {
  image->reset();
  Status loaded = Status::OK();
  if (cfitsio(&loaded) == nullptr) return loaded;
  std::lock_guard<std::mutex> lock(cfitsioMutex());
  int status = registerDriver();
  if (status != 0) return failure(status, nullptr);
  const int source = nextSourceId++;
  sources()[source] = Source{&input, offset, 0, Status::OK()};
  const std::string url = kUrlPrefix + std::to_string(source);
  fitsfile* file = nullptr;
  cfitsio()->openFile(CFITSIO_SONAME, &file, url.c_str(), READONLY, &status);
  auto give_up = [&](Status why) {
    if (file != nullptr) {
      int ignored = 0;
      cfitsio()->closeFile(file, &ignored);
    }
    cfitsio()->clearMessages();
    sources().erase(source);
    return why;
  };
  if (status != 0) return give_up(failure(status, sourceOf(source)));
  if (!cfitsio()->isCompressedImage(file, &status) || status != 0) {
    return give_up(status != 0 ? failure(status, sourceOf(source))
                               : Status::Error("holds no tile-compressed image"));
  }
  int bitpix = 0;
  int axisCount = 0;
  LONGLONG lengths[MAX_COMPRESS_DIM] = {};
  cfitsio()->imageParameters(file, MAX_COMPRESS_DIM, &bitpix, &axisCount, lengths, &status);
  // The samples as stored: cfitsio's own scaling by BSCALE and BZERO off.
  cfitsio()->setScaling(file, 1.0, 0.0, &status);
  if (status != 0) return give_up(failure(status, sourceOf(source)));
  if (bitpix > 0 && file->Fptr->cn_zblank > 0) {
    return give_up(
        Status::Error("has a null value of its own in each tile, which is not supported"));
  }
  std::vector<int64_t> axes(lengths, lengths + std::min(axisCount, MAX_COMPRESS_DIM));
  // Quantized floats have their scale as a column or a card (ZSCALE).
  const bool quantized = bitpix < 0 && file->Fptr->cn_zscale != 0;
  *image = std::make_unique<CfitsioImage>(file, source, static_cast<int16_t>(bitpix),
                                          std::move(axes), quantized);
  return Status::OK();
}

}  // namespace fitsfloat
