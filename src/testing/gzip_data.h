// Gzip-compressed bytes made in memory, for tests.
#ifndef FITSFLOAT_TESTING_GZIP_DATA_H_
#define FITSFLOAT_TESTING_GZIP_DATA_H_

#include <string>
#include <string_view>

namespace fitsfloat {

// `data` as one gzip member, compressed at `level` (0 stores, 9 compresses most).
std::string gzipped(std::string_view data, int level = 6);

// The bytes that the gzip members of `data` hold, one after another. Throws
// when the stream is not whole.
std::string gunzipped(std::string_view data);

}  // namespace fitsfloat

#endif  // FITSFLOAT_TESTING_GZIP_DATA_H_
