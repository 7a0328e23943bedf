// Fuzzes a whole run, exactly as the program makes it, on an input file held
// in memory: the bytes are the input file, the typed names "in.fit" and
// "out.fit". Every input, with or without extensions, is checked against a
// model of the file of the fuzzer's own (hdu_model.h), which walks the HDUs
// from the headers as read, independently of the run:
// - where each HDU begins and ends in the input (the FITS standard's size
//   from BITPIX, NAXISn, PCOUNT and GCOUNT, counted here and held against
//   hduDataSize), and which are converted (the primary; an IMAGE extension
//   whose data are exactly its samples; a tile-compressed image, since this
//   build loads cfitsio), copied (everything else) or left out (bytes after
//   the last extension that start no XTENSION; after a lone primary they are
//   not even named);
// - the log, entry by entry: the names, each HDU's header as read, the values
//   of every converted image (read by the model from that header, not from
//   the one written), the samples read, the header written, which differs
//   only in the rewritten cards and the sums, the padding, the "Copied
//   unchanged" and "Left out" entries, and nothing after them but the ERROR
//   line of a failed run;
// - the output's exact length and every HDU at its place: copied ones byte
//   for byte (a missing last padding as zeros); converted ones as the header
//   logged, zeros to its blocks' end, samples as the conversion rule makes
//   them from the input's bytes (up to kCheckedSamples per input), zero
//   padding; CHECKSUM and DATASUM that hold for the HDU as written; a
//   converted extension's header that sizes its new data exactly;
// - the exit code and the exact ERROR line wherever the model knows the
//   reason: a header without END, data cut short, a size or a sample count
//   that cannot be had, a BITPIX or random groups that cannot be converted,
//   a primary with PCOUNT or GCOUNT of random groups but none, the output's
//   size limit;
// - after an extension that fails on its input, the output is exactly the
//   HDUs before it.
// What the model leaves open is checked by what must hold anyway: an
// extension whose size cannot be had must end the run with an error that
// names it; a tile-compressed image is either converted (its header logged
// and written at its place, sizing its data; its samples are cfitsio's and
// not checked) or ends the run with an error that names it. Whatever
// happens: exit code 0 or 1, one ERROR line exactly when it is 1, the input
// unchanged. A gzip-compressed input must give exactly the run of the bytes
// it holds, which is then checked as any other, or, when damaged, a failed run.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "convert/sample_converter.h"
#include "fits/checksum.h"
#include "fits/sample_type.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/hdu_model.h"
#include "header/data_size.h"
#include "header/fits_header.h"
#include "header/header_info.h"
#include "header/number_parser.h"
#include "input/compressed_image.h"
#include "log/number_text.h"
#include "run/conversion_run.h"
#include "testing/memory_files.h"
#include "testing/scripted_console.h"

namespace fitsfloat {
namespace {

using model::blockPadding;

// Outputs are cut here, as on a full disk, so that an image of two billion
// samples costs the fuzzer two blocks, not 8 GiB.
constexpr uint64_t kOutputLimit = 1 << 20;
// Samples checked one by one against the conversion rule, in all HDUs of an
// input together.
constexpr int64_t kCheckedSamples = 1 << 14;

// What out.fit holds before the run: it must stay so unless the run writes it.
const std::string kOldOutput = "the last run's output";
const std::string kNames = "INPUT FILE:   in.fit\r\nOUTPUT FILE:  out.fit\r\n\r\n";
const std::string kInput = "input file 'in.fit'";
const std::string kNoSpace = "cannot write output file 'out.fit': No space left on device";
const std::string kPaddingTitle = "\r\nNumber of NUL bytes added to end of data (padding) = ";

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

FitsHeader asRead(std::string_view text, uint64_t wholeLength) {
  return FitsHeader{std::string(text), static_cast<int64_t>(wholeLength / 80)};
}

// Whether `written` differs from `read` only in the first 32 bytes of the
// BITPIX, BZERO and BSCALE cards, the CHECKSUM and DATASUM cards and, for
// integer samples, in the BLANK card.
bool onlyRewrittenCardsDiffer(std::string_view read, std::string_view written,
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
  for (const char* keyword : {"CHECKSUM", "DATASUM"}) {
    if (int64_t card = model::exactCard(read, keyword); card != 0) allow(80 * (card - 1) + 1, 80);
  }
  for (size_t i = 0; i < read.size(); ++i) {
    if (read[i] != written[i] && !mask[i]) return false;
  }
  return true;
}

bool allZero(std::string_view bytes) {
  return bytes.find_first_not_of('\0') == std::string_view::npos;
}

std::string count(uint64_t value) { return numberText(static_cast<long double>(value), kLongForm); }

// The log's entries, as the run log words them.
std::string samplesEntry(int sampleBytes, int64_t samples) {
  return "\r\nNumber of " + std::to_string(sampleBytes) +
         "-byte data strings read from file = " + count(static_cast<uint64_t>(samples)) + "\r\n";
}
std::string paddingEntry(uint64_t padding) { return kPaddingTitle + count(padding) + "\r\n"; }

// The entries of the values a run logs from an image's header: an empty
// line, then each value's line, for each card the model finds. The numbers
// in the short form; " Rows in image = " begins at the next 14-column zone
// after the columns' number, a full zone on when it ends at one.
std::string valueEntries(std::string_view header) {
  auto number = [](long double value) { return numberText(value, kShortForm); };
  const model::LoggedValues values = model::loggedValues(header);
  std::string entries;
  if (values.bitpix) {
    entries +=
        "\r\nFrom FITS image header:\r\nImage type (BITPIX) = " + number(*values.bitpix) + "\r\n";
  }
  if (values.dimensions) {
    std::string line = "Columns in image = " + number(values.dimensions->first);
    line.append(14 - line.size() % 14, ' ');
    entries += "\r\n" + line + " Rows in image = " + number(values.dimensions->second) + "\r\n";
  }
  if (values.bscale) entries += "\r\nValue of BSCALE = " + number(*values.bscale) + "\r\n";
  if (values.bzero) entries += "\r\nValue of BZERO = " + number(*values.bzero) + "\r\n";
  if (values.date) {
    const std::array<int16_t, 6>& date = *values.date;
    entries += "\r\nYear, month, day = " + number(date[0]) + number(date[1]) + number(date[2]) +
               "\r\nHour, minutes, seconds = " + number(date[3]) + number(date[4]) +
               number(date[5]) + "\r\n";
  }
  return entries;
}

// The model's size of a header against the one the program's size reader
// gives: both must find one, and the same, or neither.
void crossCheckSize(const model::FoundHeader& header, const std::optional<model::DataExtent>& own) {
  DataSize size;
  const bool sized = hduDataSize(asRead(header.text, header.length), &size).ok();
  FUZZ_CHECK(sized == own.has_value());
  if (sized) FUZZ_CHECK(size.bytes == own->bytes && size.padded == own->padded);
}

// The log read from its start, entry after entry, up to the ERROR line.
class LogReader {
 public:
  LogReader(std::string_view log, size_t end) : log_(log), end_(end) {}

  bool atEnd() const { return at_ == end_; }
  bool next(std::string_view text) const {
    return at_ + text.size() <= end_ && log_.substr(at_, text.size()) == text;
  }
  // The log must go on with `text`.
  void expect(std::string_view text) {
    FUZZ_CHECK(next(text));
    at_ += text.size();
  }
  std::string_view take(size_t length) {
    FUZZ_CHECK(at_ + length <= end_);
    at_ += length;
    return log_.substr(at_ - length, length);
  }
  // The text up to the first `text` from here on, which must follow.
  std::string_view takeUpTo(std::string_view text) {
    const size_t found = log_.find(text, at_);
    FUZZ_CHECK(found != std::string_view::npos && found + text.size() <= end_);
    return take(found - at_);
  }
  // The length of the header that follows, in whole blocks, when the
  // padding entry after it begins with `after`.
  size_t headerLengthBefore(std::string_view after) const {
    for (size_t length = 2880; at_ + length + after.size() <= end_; length += 2880) {
      if (log_.substr(at_ + length, after.size()) == after) return length;
    }
    return std::string_view::npos;
  }

 private:
  std::string_view log_;
  size_t end_;
  size_t at_ = 0;
};

// One run's log, output and messages against the model of `input`.
class RunCheck {
 public:
  RunCheck(std::string_view input, const std::string& log, const std::string& output,
           const std::vector<std::string>& messages, int exitCode)
      : input_(input), output_(output), reader_(log, log.size()) {
    FUZZ_CHECK(exitCode == kExitDone || exitCode == kExitFailed);
    FUZZ_CHECK(log.starts_with(kNames));
    FUZZ_CHECK(log.ends_with("\r\n"));
    if (exitCode == kExitDone) {
      FUZZ_CHECK(messages.empty());
    } else {
      FUZZ_CHECK(messages.size() == 1);
      const std::string& message = messages[0];
      FUZZ_CHECK(message.starts_with("ERROR: "));
      FUZZ_CHECK(log.ends_with("\r\n" + message + "\r\n"));
      error_ = message.substr(7);
      reader_ = LogReader(log, log.size() - message.size() - 2);
    }
  }

  void check() {
    reader_.expect(kNames);
    if (!checkPrimary()) return;
    const std::optional<model::DataExtent> primaryData = model::dataExtent(primary_.text);
    crossCheckSize(primary_, primaryData);
    // Without the primary's size nothing after it can be found.
    if (!primaryData) return succeeds();
    const model::Walk walk =
        model::walkExtensions(input_, primary_.length + static_cast<uint64_t>(primaryData->padded),
                              compressedImagesReadable());
    for (const model::Extension& hdu : walk.extensions) {
      if (!checkExtension(hdu)) return;
    }
    if (walk.leftOut != 0) {
      reader_.expect("\r\nLeft out after the last extension: " + count(walk.leftOut) +
                     " bytes\r\n");
    }
    succeeds();
  }

 private:
  // The run went through, and the output holds what the model expects.
  void succeeds() {
    FUZZ_CHECK(!error_);
    FUZZ_CHECK(reader_.atEnd());
    FUZZ_CHECK(output_.size() == outputEnd_);
  }

  // The run failed with `message`, and the log ends here.
  void failsWith(const std::string& message) {
    FUZZ_CHECK(error_ == message);
    FUZZ_CHECK(reader_.atEnd());
  }

  // Whether the run's error concerns `subject`.
  bool names(const std::string& subject) const {
    return error_ && (error_->starts_with(subject + " ") ||
                      error_->starts_with("cannot read " + subject + ": "));
  }

  // The run failed where the model knows only what the message concerns.
  void failsNaming(const std::string& subject) {
    FUZZ_CHECK(names(subject));
    FUZZ_CHECK(reader_.atEnd());
  }

  // The primary HDU's entries and its output. Returns whether the run goes on.
  bool checkPrimary() {
    std::string failure;
    const std::optional<model::FoundHeader> found = model::findHeader(input_, 0, &failure);
    if (!found) {
      failsWith(kInput + " " + failure);
      FUZZ_CHECK(output_ == kOldOutput);
      return false;
    }
    primary_ = *found;
    const std::string_view header = primary_.text;
    reader_.expect("ORIGINAL FILE HEADER:\r\n");
    reader_.expect(header);
    reader_.expect("\r\n");
    const HeaderInfo info = extractHeaderInfo(asRead(header, primary_.length));
    reader_.expect(valueEntries(header));
    const std::optional<int64_t> samples = model::sampleCount(info.axes, &failure);
    if (!samples) {
      failsWith(kInput + " " + failure);
      FUZZ_CHECK(output_ == kOldOutput);
      return false;
    }
    // PCOUNT and GCOUNT other than 0 and 1 belong to random groups alone: a
    // primary that has them otherwise is refused as random groups are.
    const std::string groupCards = model::groupCardsOfAnImage(header);
    const std::optional<SampleType> type =
        info.randomGroups || !groupCards.empty() ? std::nullopt : sampleTypeFor(info.bitpix);
    const uint64_t dataOffset = primary_.length;
    int64_t held = 0;
    if (type) {
      held = std::min<int64_t>(
          *samples,
          static_cast<int64_t>((input_.size() > dataOffset ? input_.size() - dataOffset : 0) /
                               static_cast<uint64_t>(type->bytes)));
      reader_.expect(samplesEntry(type->bytes, held));
    }
    reader_.expect("\r\nOUTPUT FILE HEADER:\r\n");
    const std::string_view written = reader_.take(header.size());
    reader_.expect("\r\n");
    FUZZ_CHECK(onlyRewrittenCardsDiffer(header, written, info));
    const uint64_t dataLength = 4 * static_cast<uint64_t>(*samples);
    reader_.expect(paddingEntry(blockPadding(dataLength)));
    if (info.randomGroups) {
      failsWith(kInput + " holds random groups, not an image");
      FUZZ_CHECK(output_ == kOldOutput);
      return false;
    }
    if (!groupCards.empty()) {
      failsWith(kInput + " has " + groupCards +
                " in its primary header, which holds no random groups");
      FUZZ_CHECK(output_ == kOldOutput);
      return false;
    }
    if (!type) {
      failsWith(kInput + " has BITPIX " + std::to_string(info.bitpix) +
                "; only 8, 16, 32, 64, -32 and -64 can be converted");
      FUZZ_CHECK(output_ == kOldOutput);
      return false;
    }
    if (!checkConverted(written, primary_.length, info, *type, dataOffset, *samples)) return false;
    if (held < *samples) {
      failsWith(kInput + " ends early: " + std::to_string(*samples - held) + " of its " +
                std::to_string(*samples) + " samples are missing and were written as BZERO");
      FUZZ_CHECK(output_.size() == outputEnd_);
      return false;
    }
    return true;
  }

  // A converted HDU in the output at outputEnd_: `written` (the header
  // logged), zeros to `headerLength`, the samples converted from the input's
  // bytes at `dataOffset`, zero padding. Returns whether it was written whole,
  // which moves outputEnd_ past it.
  bool checkConverted(std::string_view written, uint64_t headerLength, const HeaderInfo& info,
                      const SampleType& type, uint64_t dataOffset, int64_t samples) {
    const uint64_t dataLength = 4 * static_cast<uint64_t>(samples);
    const uint64_t length = headerLength + dataLength + blockPadding(dataLength);
    if (outputEnd_ + length > kOutputLimit) {
      failsWith(kNoSpace);
      return false;
    }
    const std::string_view hdu = checkWrittenHdu(written, headerLength, dataLength);
    if (samples <= checkedSamplesLeft_) {
      checkedSamplesLeft_ -= samples;
      const PixelScaling scaling{
          type, info.bscale, info.bzero,
          info.blankCardPos != 0 ? nullSample(type, info.blank) : std::nullopt};
      std::string raw(dataOffset < input_.size() ? input_.substr(dataOffset) : "");
      raw.resize(static_cast<size_t>(samples) * static_cast<size_t>(type.bytes), '\0');
      std::string want(dataLength, '\0');
      convertSamplesExact(scaling, reinterpret_cast<const unsigned char*>(raw.data()),
                          static_cast<size_t>(samples),
                          reinterpret_cast<unsigned char*>(want.data()));
      FUZZ_CHECK(hdu.substr(headerLength, dataLength) == want);
    }
    return true;
  }

  // The checks every converted HDU's output passes, its data aside: the
  // header logged, zeros to the end of its blocks, zeros after the data, and
  // sums that hold. Moves outputEnd_ past it; returns its bytes.
  std::string_view checkWrittenHdu(std::string_view written, uint64_t headerLength,
                                   uint64_t dataLength) {
    const uint64_t length = headerLength + dataLength + blockPadding(dataLength);
    FUZZ_CHECK(output_.size() >= outputEnd_ + length);
    const std::string_view hdu = std::string_view(output_).substr(outputEnd_, length);
    outputEnd_ += length;
    FUZZ_CHECK(hdu.substr(0, written.size()) == written);
    FUZZ_CHECK(allZero(hdu.substr(written.size(), headerLength - written.size())));
    FUZZ_CHECK(allZero(hdu.substr(headerLength + dataLength)));
    // Sums made again for the HDU as written, where their cards are whole.
    OnesComplementSum dataSum;
    dataSum.add(hdu.substr(headerLength));
    const int64_t checksum = model::exactCard(written, "CHECKSUM");
    if (checksum != 0 && static_cast<size_t>(80 * checksum) <= written.size()) {
      OnesComplementSum sum;
      sum.add(hdu);
      FUZZ_CHECK(sum.value() == 0xFFFFFFFFu);
    }
    const int64_t datasum = model::exactCard(written, "DATASUM");
    if (datasum != 0 && static_cast<size_t>(80 * datasum) <= written.size()) {
      std::string value = std::to_string(dataSum.value());
      if (value.size() < 8) value.resize(8, ' ');
      FUZZ_CHECK(written.substr(80 * static_cast<size_t>(datasum - 1) + 8, value.size() + 4) ==
                 "= '" + value + "'");
    }
    return hdu;
  }

  // Extension `hdu`'s section of the log and its output. Returns whether the
  // run goes on after it.
  bool checkExtension(const model::Extension& hdu) {
    const std::string number = std::to_string(hdu.number);
    const std::string subject = kInput + " extension " + number;
    if (hdu.damage == model::Damage::kUnendedHeader) {
      failsWith(subject + " " + hdu.failure);
      FUZZ_CHECK(output_.size() == outputEnd_);
      return false;
    }
    const std::string_view header = hdu.header.text;
    reader_.expect("\r\nEXTENSION " + number + " HEADER:\r\n");
    reader_.expect(header);
    reader_.expect("\r\n");
    crossCheckSize(hdu.header, hdu.damage == model::Damage::kUnsized
                                   ? std::nullopt
                                   : std::optional<model::DataExtent>(hdu.data));
    if (hdu.damage == model::Damage::kUnsized) {
      failsNaming(subject);
      FUZZ_CHECK(error_->starts_with(subject + " has "));
      FUZZ_CHECK(output_.size() == outputEnd_);
      return false;
    }
    switch (hdu.fate) {
      case model::Fate::kConverted:
        return checkConvertedExtension(hdu, number, subject);
      case model::Fate::kCompressed:
        return checkCompressedImage(number, subject);
      case model::Fate::kCopied:
        break;
    }
    const uint64_t bytes = static_cast<uint64_t>(hdu.data.bytes);
    if (hdu.damage == model::Damage::kCutShort) {
      failsWith(subject + " ends early: " + std::to_string(bytes - hdu.bytesHeld) + " of its " +
                std::to_string(bytes) + " data bytes are missing, so it was left out");
      FUZZ_CHECK(output_.size() == outputEnd_);
      return false;
    }
    reader_.expect("\r\nCopied unchanged: " + count(static_cast<uint64_t>(hdu.data.padded)) +
                   " bytes\r\n");
    const uint64_t length = hdu.extent();
    if (outputEnd_ + length > kOutputLimit) {
      failsWith(kNoSpace);
      return false;
    }
    // The HDU as the input holds it, what is missing of its padding as zeros.
    std::string want(input_.substr(hdu.offset, length));
    want.resize(length, '\0');
    FUZZ_CHECK(output_.size() >= outputEnd_ + length);
    FUZZ_CHECK(output_.compare(outputEnd_, length, want) == 0);
    outputEnd_ += length;
    return true;
  }

  bool checkConvertedExtension(const model::Extension& hdu, const std::string& number,
                               const std::string& subject) {
    reader_.expect(valueEntries(hdu.header.text));
    reader_.expect(samplesEntry(hdu.type.bytes, hdu.samplesHeld));
    if (hdu.damage == model::Damage::kCutShort) {
      failsWith(subject + " ends early: " + std::to_string(hdu.samples - hdu.samplesHeld) +
                " of its " + std::to_string(hdu.samples) +
                " samples are missing, so it was left out");
      FUZZ_CHECK(output_.size() == outputEnd_);
      return false;
    }
    const std::string_view header = hdu.header.text;
    reader_.expect("\r\nOUTPUT EXTENSION " + number + " HEADER:\r\n");
    const std::string_view written = reader_.take(header.size());
    reader_.expect("\r\n");
    FUZZ_CHECK(onlyRewrittenCardsDiffer(header, written, hdu.info));
    const uint64_t dataLength = 4 * static_cast<uint64_t>(hdu.samples);
    reader_.expect(paddingEntry(blockPadding(dataLength)));
    describesItsData(written, dataLength);
    return checkConverted(written, hdu.header.length, hdu.info, hdu.type, hdu.dataOffset(),
                          hdu.samples);
  }

  // A converted extension's header must give its new data's size, so that a
  // reader of the output finds the next HDU.
  static void describesItsData(std::string_view written, uint64_t dataLength) {
    const std::optional<model::DataExtent> size = model::dataExtent(written);
    FUZZ_CHECK(size && static_cast<uint64_t>(size->bytes) == dataLength);
  }

  // A tile-compressed image: converted, or a failure that names it.
  bool checkCompressedImage(const std::string& number, const std::string& subject) {
    if (reader_.atEnd()) {
      failsNaming(subject);
      FUZZ_CHECK(output_.size() == outputEnd_);
      return false;
    }
    // The image's values, and the samples decompressed.
    reader_.takeUpTo("\r\nNumber of ");
    reader_.expect("\r\nNumber of ");
    const std::string_view sampleBytes = reader_.take(1);
    FUZZ_CHECK(sampleBytes.find_first_of("1248") == 0);
    reader_.expect("-byte data strings read from file = ");
    const std::string_view samplesText = reader_.takeUpTo("\r\n");
    reader_.expect("\r\n");
    const long double samples = parseNumber(samplesText);
    FUZZ_CHECK(samples >= 0 && samples == std::trunc(samples));
    if (samples >= 1e15L) {
      // Too many to be counted exactly in the log, or written here.
      FUZZ_CHECK(error_ == kNoSpace || names(subject));
      if (error_ != kNoSpace) FUZZ_CHECK(output_.size() == outputEnd_);
      return false;
    }
    const uint64_t dataLength = 4 * static_cast<uint64_t>(samples);
    FUZZ_CHECK(samplesText == count(dataLength / 4));
    if (reader_.atEnd()) {
      failsNaming(subject);
      FUZZ_CHECK(output_.size() == outputEnd_);
      return false;
    }
    reader_.expect("\r\nOUTPUT EXTENSION " + number + " HEADER:\r\n");
    const size_t headerLength = reader_.headerLengthBefore("\r\n" + kPaddingTitle);
    FUZZ_CHECK(headerLength != std::string_view::npos);
    const std::string_view written = reader_.take(headerLength);
    reader_.expect("\r\n");
    reader_.expect(paddingEntry(blockPadding(dataLength)));
    const uint64_t length = headerLength + dataLength + blockPadding(dataLength);
    // Tiles that cannot be decompressed, or the output's limit, end the run
    // while it writes the image; any later failure, after it.
    // Damaged tiles leave the output as the HDUs before it made it.
    if (error_ == kNoSpace && reader_.atEnd() && outputEnd_ + length > kOutputLimit) return false;
    if (error_ && reader_.atEnd() && names(subject)) {
      FUZZ_CHECK(output_.size() == outputEnd_);
      return false;
    }
    describesItsData(written, dataLength);
    checkWrittenHdu(written, headerLength, dataLength);
    return true;
  }

  std::string_view input_;
  const std::string& output_;
  LogReader reader_;
  std::optional<std::string> error_;
  model::FoundHeader primary_;
  uint64_t outputEnd_ = 0;  // where the next HDU goes in the output
  int64_t checkedSamplesLeft_ = kCheckedSamples;
};

}  // namespace
}  // namespace fitsfloat

// The decompressor's process may take 64 MiB and stay silent for 3 s: the
// fuzzer's inputs are small, and the fuzzer gives each run 10 s.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fitsfloat::setDecompressorLimits(uint64_t{64} << 20, 3);
  return 0;
}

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

  std::string plain = input;
  if (input.starts_with("\x1f\x8b")) {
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
  }
  RunCheck(plain, files.content("FITS-LOG.txt"), files.content("out.fit"), console.messages(),
           exitCode)
      .check();
  return 0;
}
