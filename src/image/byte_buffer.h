// A grow-only buffer of bytes that are never zero-filled: a worker reuses
// one from block to block and writes every byte it reads back. Zero-filling
// a fresh buffer (as a std::vector does) costs a pass over memory that is
// overwritten at once.
#ifndef FITSFLOAT_IMAGE_BYTE_BUFFER_H_
#define FITSFLOAT_IMAGE_BYTE_BUFFER_H_

#include <cstddef>
#include <memory>

namespace fitsfloat {

class ByteBuffer {
 public:
  // At least `size` bytes, their contents unspecified; earlier contents are
  // lost when the buffer grows.
  unsigned char* bytes(size_t size) {
    if (size > capacity_) {
      data_ = std::make_unique_for_overwrite<unsigned char[]>(size);
      capacity_ = size;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<unsigned char[]> data_;
  size_t capacity_ = 0;
};

}  // namespace fitsfloat

#endif  // FITSFLOAT_IMAGE_BYTE_BUFFER_H_
