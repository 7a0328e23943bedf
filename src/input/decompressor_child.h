// The one call a program's main makes for the decompressor of tile-compressed
// images, whose process may be a new start of the program itself (on
// Windows): all a main needs of compressed input, without its headers.
#ifndef FITSFLOAT_INPUT_DECOMPRESSOR_CHILD_H_
#define FITSFLOAT_INPUT_DECOMPRESSOR_CHILD_H_

namespace fitsfloat {

// In a start of the program as another's decompressor (on Windows, where
// the decompressor's process is a new start of the program): decompresses,
// and returns true with the exit code the program is to end with. In any
// other start returns false at once. Called first thing in main.
bool serveAsDecompressorWhenAsked(int* exitCode);

}  // namespace fitsfloat

#endif  // FITSFLOAT_INPUT_DECOMPRESSOR_CHILD_H_
