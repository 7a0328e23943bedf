// Writes the sample image that ships in examples/ to the file named on the
// command line (examples/sample16.fit when regenerated with `make sample`).
#include <cstdio>

#include "testing/fits_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fitsgen OUTPUT.fit\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::string image = fitsfloat::sampleImage();
  bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
  return std::fclose(out) == 0 && written ? 0 : 1;
}
