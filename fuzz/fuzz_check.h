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

// Whether the card that begins at `at` of `text` is the END card: "END" in
// its first three columns and in its fourth nothing a keyword may hold (a
// capital letter, a digit, '-' or '_'), so that ENDIAN or END_OBS are
// keywords like any other. Written here apart from the reader it checks.
inline bool isEndCardAt(std::string_view text, size_t at) {
  if (at + 3 > text.size() || text.substr(at, 3) != "END") return false;
  if (at + 3 == text.size()) return true;
  const char fourth = text[at + 3];
  return !((fourth >= 'A' && fourth <= 'Z') || (fourth >= '0' && fourth <= '9') || fourth == '-' ||
           fourth == '_');
}

// The blocks of `input` up to and including the first one with an END card
// (isEndCardAt), as the header reader must return them: the length of that
// stretch, or std::string::npos when no block has such a card.
inline size_t expectedHeaderLength(std::string_view input) {
  for (size_t block = 0; block * 2880 < input.size(); ++block) {
    for (size_t card = 0; card < 36; ++card) {
      if (isEndCardAt(input, block * 2880 + card * 80)) {
        return std::min(input.size(), (block + 1) * 2880);
      }
    }
  }
  return std::string::npos;
}

}  // namespace fitsfloat

#endif  // FITSFLOAT_FUZZ_FUZZ_CHECK_H_
