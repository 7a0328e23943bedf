// What the fuzz targets share: a check that stops the run with a message (the
// fuzzer then keeps the input that failed it), and where a header must end.
#ifndef FITSFLOAT_FUZZ_FUZZ_CHECK_H_
#define FITSFLOAT_FUZZ_FUZZ_CHECK_H_

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fitsfloat {

[[noreturn]] inline void fuzzCheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

// Unlike assert, never compiled out.
#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::fitsfloat::fuzzCheckFailed(#condition, __FILE__, __LINE__))

// The blocks of `input` up to and including the first one with a card that
// begins with "END", as the header reader must return them: the length of
// that stretch, or std::string::npos when no block has such a card.
inline size_t expectedHeaderLength(std::string_view input) {
  for (size_t block = 0; block * 2880 < input.size(); ++block) {
    for (size_t card = 0; card < 36; ++card) {
      size_t at = block * 2880 + card * 80;
      if (at + 3 <= input.size() && input.substr(at, 3) == "END") {
        return std::min(input.size(), (block + 1) * 2880);
      }
    }
  }
  return std::string::npos;
}

}  // namespace fitsfloat

#endif  // FITSFLOAT_FUZZ_FUZZ_CHECK_H_
