// The build without a decompressing library (the Windows program).
#include "image/compressed_image.h"

namespace fitsfloat {

bool compressedImagesReadable() { return false; }

Status openCompressedImageHere(File&, uint64_t, std::unique_ptr<CompressedImage>* image) {
  image->reset();
  return Status::Error("holds a tile-compressed image, which this build cannot decompress");
}

void setDecompressorLimits(uint64_t, int) {}

Status openCompressedImage(File& input, uint64_t offset, std::unique_ptr<CompressedImage>* image) {
  return openCompressedImageHere(input, offset, image);
}

}  // namespace fitsfloat
