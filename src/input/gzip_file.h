// Gzip-compressed input: a File that reads the decompressed bytes of another,
// as a stream, so that nothing after the open knows the file was compressed.
// Concatenated gzip members read as one stream, as gzip itself reads them.
#ifndef FITSFLOAT_INPUT_GZIP_FILE_H_
#define FITSFLOAT_INPUT_GZIP_FILE_H_

#include <cstddef>
#include <memory>

#include "base/status.h"
#include "platform/files.h"

namespace fitsfloat {

// The recently decompressed bytes kept for positioned reads that come a
// little behind the decompression, as the output writer's two workers' do. A
// read further behind decompresses the file again from its start: correct,
// only slow.
constexpr size_t kGzipWindowBytes = size_t{4} << 20;

// When `*input` begins with the gzip magic bytes (1F 8B), replaces it with a
// File that reads its decompressed bytes and owns it; otherwise leaves it.
// Fails, leaving `*input`, when its first bytes or its length cannot be read.
//
// The decompressed file's length is known for certain only once the whole
// stream is decompressed. held() answers without that wherever the last
// member's trailer (its length modulo 2^32, never more than the whole
// stream's) shows the stretch is there, and decompresses up to the end
// otherwise. A stream that turns out damaged (cut short, corrupt, a check
// value or length that does not match) ends where the damage begins; from
// then on checkIntact says so.
Status decompressIfGzip(std::unique_ptr<File>* input);

// The file `file` reads: the compressed file when decompressIfGzip made
// `file`, `file` itself otherwise. For a process that must open the same
// file again and decompress it for itself.
File& fileUnderGzip(File& file);

}  // namespace fitsfloat

#endif  // FITSFLOAT_INPUT_GZIP_FILE_H_
