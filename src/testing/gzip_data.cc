#include "testing/gzip_data.h"

#include <zlib.h>

#include <stdexcept>

namespace fitsfloat {

std::string gzipped(std::string_view data, int level) {
  z_stream stream{};
  // 16 + 15: a gzip wrapper, and the largest window.
  if (deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // Without the room deflateBound asked for: a test that starts a program
  // must not hold it, since the program's peak memory counts what its
  // process held before exec.
  out.shrink_to_fit();
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  return out;
}

std::string gunzipped(std::string_view data) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    throw std::runtime_error("inflateInit2 failed");
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[1 << 16];
  int result = Z_OK;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
    // The next member, if any, starts where this one ended.
    if (result == Z_STREAM_END && stream.avail_in > 0) result = inflateReset(&stream);
  } while (result == Z_OK);
  inflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("the gzip stream is not whole");
  return out;
}

}  // namespace fitsfloat
