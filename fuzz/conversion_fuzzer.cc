// Fuzzes a whole run, exactly as the program makes it, on an input file held
// in memory: the bytes are the input file, the typed names "in.fit" and
// "out.fit". Checks what a run must leave behind, whatever the input: an exit
// code of 0 or 1 with one ERROR line; the input unchanged; the log's header
// entries equal to the input's header blocks (the output's differing only in
// the cards rewritten, the checksums included); an output of dataStart - 1 +
// D + P bytes whose every sample is what the conversion rule makes of the
// input's bytes. A file with extensions is checked up to the primary's
// entries: the tests follow the extensions. A gzip-compressed input must give
// exactly the run of the bytes it holds, or, when damaged, a failed run.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "fits/sample_type.h"
#include "fuzz/fuzz_check.h"
#include "header/data_size.h"
#include "header/fits_header.h"
#include "header/header_info.h"
#include "image/checksum.h"
#include "image/output_data.h"
#include "image/output_writer.h"
#include "image/sample_converter.h"
#include "log/number_text.h"
#include "run/conversion_run.h"
#include "testing/memory_files.h"
#include "testing/scripted_console.h"

namespace fitsfloat {
namespace {

// Outputs are cut here, as on a full disk, so that an image of two billion
// samples costs the fuzzer two blocks, not 8 GiB.
constexpr uint64_t kOutputLimit = 1 << 20;
// Images up to this many samples are checked sample by sample.
constexpr int64_t kCheckedSamples = 1 << 14;

// What out.fit holds before the run: it must stay so unless the run writes it.
const std::string kOldOutput = "the last run's output";
const std::string kNames = "INPUT FILE:   in.fit\r\nOUTPUT FILE:  out.fit\r\n\r\n";
const std::string kPaddingEntry = "\r\n\r\nNumber of NUL bytes added to end of data (padding) = ";

// Decompresses `input`, concatenated members and zero bytes after the last
// as gzip reads them, into `plain`, at most `limit` bytes of it. Returns
// whether the stream is intact and within the limit.
bool gunzip(const std::string& input, size_t limit, std::string* plain) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input.size());
  plain->assign(limit + 1, '\0');
  stream.next_out = reinterpret_cast<Bytef*>(plain->data());
  stream.avail_out = static_cast<uInt>(plain->size());
  bool intact = false;
  for (;;) {
    const int result = inflate(&stream, Z_FINISH);
    if (result != Z_STREAM_END) break;
    const char* rest = reinterpret_cast<const char*>(stream.next_in);
    if (std::all_of(rest, rest + stream.avail_in, [](char c) { return c == 0; })) {
      intact = true;
      break;
    }
    inflateReset(&stream);
  }
  // Not total_out: inflateReset starts it again for every member.
  plain->resize(static_cast<size_t>(reinterpret_cast<char*>(stream.next_out) - plain->data()));
  inflateEnd(&stream);
  return intact && plain->size() <= limit;
}

// Whether `written` differs from `read` only in the first 32 bytes of the
// BITPIX, BZERO and BSCALE cards, the CHECKSUM and DATASUM cards and, for
// integer samples, in the BLANK card.
bool onlyRewrittenCardsDiffer(const std::string& read, const std::string& written,
                              const HeaderInfo& info) {
  if (read.size() != written.size()) return false;
  std::string mask(read.size(), 0);
  auto allow = [&mask](int64_t position, size_t length) {
    if (position < 1) return;
    for (size_t i = static_cast<size_t>(position - 1); i < mask.size() && length > 0; ++i, --length)
      mask[i] = 1;
  };
  allow(info.bitpixCardPos, 32);
  allow(info.bzeroCardPos, 32);
  allow(info.bscaleCardPos, 32);
  const std::optional<SampleType> type = sampleTypeFor(info.bitpix);
  if (type && type->isInteger) allow(info.blankCardPos, 80);
  // Counted by whole blocks, as the run counts them: a header cut short by the
  // end of the input still has its last card searched.
  const FitsHeader header{read, static_cast<int64_t>((read.size() + 2879) / 2880 * 36)};
  for (const char* keyword : {"CHECKSUM", "DATASUM"}) {
    if (int64_t card = findExactKeywordCard(header, keyword); card != 0) allow(cardStart(card), 80);
  }
  for (size_t i = 0; i < read.size(); ++i) {
    if (read[i] != written[i] && !mask[i]) return false;
  }
  return true;
}

bool allZero(std::string_view bytes) {
  return bytes.find_first_not_of('\0') == std::string_view::npos;
}

}  // namespace
}  // namespace fitsfloat

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fitsfloat;
  const std::string input(reinterpret_cast<const char*>(data), size);
  MemoryFiles files;
  files.put("in.fit", input);
  files.put("out.fit", kOldOutput);
  files.limitSize("out.fit", kOutputLimit);
  ScriptedConsole console({"in.fit", "out.fit"});
  const int exitCode = runConversion(files, console);

  FUZZ_CHECK(exitCode == kExitDone || exitCode == kExitFailed);
  FUZZ_CHECK(files.content("in.fit") == input);

  if (input.starts_with("\x1f\x8b")) {
    std::string plain;
    const bool intact = gunzip(input, kOutputLimit, &plain);
    if (!intact) {
      // A stream too large to decompress here says nothing.
      FUZZ_CHECK(exitCode == kExitFailed || plain.size() > kOutputLimit);
      return 0;
    }
    MemoryFiles plainFiles;
    plainFiles.put("in.fit", plain);
    plainFiles.put("out.fit", kOldOutput);
    plainFiles.limitSize("out.fit", kOutputLimit);
    ScriptedConsole plainConsole({"in.fit", "out.fit"});
    FUZZ_CHECK(runConversion(plainFiles, plainConsole) == exitCode);
    FUZZ_CHECK(plainConsole.messages() == console.messages());
    FUZZ_CHECK(plainFiles.content("FITS-LOG.txt") == files.content("FITS-LOG.txt"));
    FUZZ_CHECK(plainFiles.content("out.fit") == files.content("out.fit"));
    return 0;
  }
  const std::string& log = files.content("FITS-LOG.txt");
  FUZZ_CHECK(log.starts_with(kNames));
  FUZZ_CHECK(log.ends_with("\r\n"));
  std::string error;  // the message of the ERROR line, if any
  if (exitCode == kExitDone) {
    FUZZ_CHECK(console.messages().empty());
  } else {
    FUZZ_CHECK(console.messages().size() == 1);
    const std::string& message = console.messages()[0];
    FUZZ_CHECK(message.starts_with("ERROR: "));
    FUZZ_CHECK(log.ends_with("\r\n" + message + "\r\n"));
    error = message.substr(7);
  }

  const size_t headerLength = expectedHeaderLength(input);
  if (headerLength == std::string::npos) {
    FUZZ_CHECK(log ==
               kNames + "ERROR: input file 'in.fit' ends before the END card of its header\r\n");
    FUZZ_CHECK(files.content("out.fit") == kOldOutput);
    return 0;
  }
  const std::string header = input.substr(0, headerLength);
  const std::string headerEntry = "ORIGINAL FILE HEADER:\r\n" + header + "\r\n";
  FUZZ_CHECK(log.compare(kNames.size(), headerEntry.size(), headerEntry) == 0);

  // The values as the run took them, from the header as read.
  const FitsHeader read{header, static_cast<int64_t>((headerLength + 2879) / 2880 * 36)};
  DataSize primaryData;
  if (hduDataSize(read, &primaryData).ok()) {
    const uint64_t next = (headerLength + 2879) / 2880 * 2880 + primaryData.padded;
    if (next < input.size() && input.compare(next, 8, "XTENSION") == 0) return 0;
  }
  // The run found an extension after the primary, wherever it looked for it:
  // what follows models a file of the primary alone.
  if (log.find("\r\nEXTENSION 1 HEADER:\r\n") != std::string::npos ||
      error.find("' extension ") != std::string::npos) {
    return 0;
  }
  const HeaderInfo info = extractHeaderInfo(read);
  int64_t sampleCount = 0;
  if (!imageSampleCount(info.axes, &sampleCount).ok()) {
    FUZZ_CHECK(exitCode == kExitFailed && files.content("out.fit") == kOldOutput);
    return 0;
  }

  // The output header entry: the last one before the padding entry, the
  // same length as the header read.
  const size_t logEnd = error.empty() ? log.size() : log.size() - error.size() - 9;
  const size_t padding = log.rfind(kPaddingEntry, logEnd);
  FUZZ_CHECK(padding != std::string::npos && padding >= header.size() + 21);
  const size_t outputHeaderAt = padding - header.size();
  FUZZ_CHECK(log.compare(outputHeaderAt - 21, 21, "OUTPUT FILE HEADER:\r\n") == 0);
  const std::string written = log.substr(outputHeaderAt, header.size());
  FUZZ_CHECK(onlyRewrittenCardsDiffer(header, written, info));
  const int64_t dataLength = 4 * sampleCount;
  const int64_t paddingLength = (2880 - dataLength % 2880) % 2880;
  const std::string paddingText =
      numberText(static_cast<int32_t>(paddingLength), kLongForm) + "\r\n";
  FUZZ_CHECK(log.compare(padding + kPaddingEntry.size(), paddingText.size(), paddingText) == 0);

  // The entries between the two headers: the values, and the samples read.
  const size_t valuesAt = kNames.size() + headerEntry.size();
  FUZZ_CHECK(outputHeaderAt - 21 >= valuesAt);
  const std::string_view values =
      std::string_view(log).substr(valuesAt, outputHeaderAt - 21 - valuesAt);
  const std::optional<SampleType> type = sampleTypeFor(info.bitpix);
  if (info.randomGroups || !type) {
    FUZZ_CHECK(error == (info.randomGroups
                             ? "input file 'in.fit' holds random groups, not an image"
                             : "input file 'in.fit' has BITPIX " + std::to_string(info.bitpix) +
                                   "; only 8, 16, 32, 64, -32 and -64 can be converted"));
    FUZZ_CHECK(values.find("data strings read from file") == std::string_view::npos);
    FUZZ_CHECK(files.content("out.fit") == kOldOutput);
    return 0;
  }
  const int sampleSize = type->bytes;
  const std::string samplesEntry =
      "\r\n\r\nNumber of " + std::to_string(sampleSize) + "-byte data strings read from file = ";
  const size_t samplesAt = values.find(samplesEntry);
  FUZZ_CHECK(samplesAt != std::string_view::npos);
  const uint64_t dataOffset = static_cast<uint64_t>(info.dataStart - 1);
  const int64_t present =
      input.size() > dataOffset ? static_cast<int64_t>(input.size() - dataOffset) / sampleSize : 0;
  const std::string countText =
      numberText(static_cast<long double>(std::min(present, sampleCount)), kLongForm) + "\r\n";
  FUZZ_CHECK(values.substr(samplesAt + samplesEntry.size()) == countText + "\r\n");
  const uint64_t outputLength =
      static_cast<uint64_t>(info.dataStart - 1 + dataLength + paddingLength);
  if (outputLength > kOutputLimit) {
    FUZZ_CHECK(error == "cannot write output file 'out.fit': No space left on device");
    return 0;
  }
  if (present >= sampleCount) {
    FUZZ_CHECK(exitCode == kExitDone);
  } else {
    FUZZ_CHECK(error == "input file 'in.fit' ends early: " + std::to_string(sampleCount - present) +
                            " of its " + std::to_string(sampleCount) +
                            " samples are missing and were written as BZERO");
  }

  // The output file: header, zero bytes to the data, data, zero padding.
  const std::string& output = files.content("out.fit");
  FUZZ_CHECK(output.size() == outputLength);
  FUZZ_CHECK(output.compare(0, written.size(), written) == 0);
  FUZZ_CHECK(allZero(std::string_view(output).substr(written.size(), dataOffset - written.size())));
  FUZZ_CHECK(allZero(std::string_view(output).substr(dataOffset + dataLength)));
  // A CHECKSUM card made again makes the whole output sum to -0.
  if (exitCode == kExitDone && findExactKeywordCard(read, "CHECKSUM") != 0) {
    OnesComplementSum sum;
    sum.add(output);
    FUZZ_CHECK(sum.value() == 0xFFFFFFFFu);
  }
  if (sampleCount > kCheckedSamples) return 0;
  const PixelScaling scaling{*type, info.bscale, info.bzero,
                             info.blankCardPos != 0 ? nullSample(*type, info.blank) : std::nullopt};
  std::string raw = dataOffset < input.size() ? input.substr(dataOffset) : "";
  raw.resize(static_cast<size_t>(sampleCount * sampleSize), '\0');
  std::string want(static_cast<size_t>(dataLength), '\0');
  convertSamplesExact(scaling, reinterpret_cast<const unsigned char*>(raw.data()),
                      static_cast<size_t>(sampleCount),
                      reinterpret_cast<unsigned char*>(want.data()));
  FUZZ_CHECK(output.compare(dataOffset, want.size(), want) == 0);
  return 0;
}
