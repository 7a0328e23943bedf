#include "run/conversion_run.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "header/compressed_header.h"
#include "header/data_size.h"
#include "header/fits_header.h"
#include "header/header_info.h"
#include "image/compressed_image.h"
#include "image/hdu_data.h"
#include "image/output_writer.h"
#include "image/pixel_conversion.h"
#include "image/sample_type.h"
#include "log/run_log.h"
#include "platform/gzip_file.h"
#include "run/console_dialogue.h"
#include "run/header_values_log.h"

namespace fitsfloat {
namespace {

std::string quoted(std::string_view name) { return std::string("'").append(name).append("'"); }

// What a failed step was doing to the file it names, if anything: "cannot
// read input file 'x': why" rather than "input file 'x' why".
enum class Action { kNone, kOpen, kRead, kWrite };

const char* verb(Action action) {
  switch (action) {
    case Action::kOpen:
      return "open";
    case Action::kRead:
      return "read";
    case Action::kWrite:
      return "write";
    case Action::kNone:
      break;
  }
  return "";
}

// One header-data unit of the input, and where it goes in the output. Its
// place in the input comes from its header as read, which nothing rewrites:
// the header that is written is a value of its own.
struct Hdu {
  int64_t extension = 0;     // 0 for the primary, k for the k-th extension
  uint64_t inputOffset = 0;  // where its header begins in the input
  // Its header blocks and padded data in the input; none when its header
  // gives no size, so that nothing after it can be found.
  std::optional<uint64_t> inputSize;
  uint64_t outputOffset = 0;  // where it begins in the output
  uint64_t outputSize = 0;    // its length in the output, once written
  FitsHeader header;          // as read
  FitsHeader written;         // as written, once made
  HeaderInfo info;            // of the image it holds, when it holds one
};

uint64_t headerLength(const FitsHeader& header) {
  return static_cast<uint64_t>(dataStart(header) - 1);
}

// The values that pass from one step of the run to the next. Each step
// returns false once the run has failed and its failure has been reported.
class ConversionRun {
 public:
  ConversionRun(Files& files, Console& console) : files_(files), console_(console) {}

  int run() {
    console_.prepareConsole();
    bool done = askNames() && openLogAndInput() && readHeader(primary_) &&
                convertPrimary(primary_) && carryExtensions() && checkInputIntact() &&
                closeOutput();
    return done ? kExitDone : kExitFailed;
  }

 private:
  bool askNames() {
    showBanner(console_);
    std::optional<std::string> inputName = askFileName(console_, kInputPrompt);
    std::optional<std::string> outputName;
    if (inputName) outputName = askFileName(console_, kOutputPrompt);
    if (!outputName) {
      // Nothing has been opened yet, so there is no log to write to.
      return fail("the console", Action::kNone,
                  Status::Error("was lost before both file names were typed"));
    }
    inputName_ = std::move(*inputName);
    outputName_ = std::move(*outputName);
    return true;
  }

  bool openLogAndInput() {
    // The input is opened first. A log that is the input, by its name or
    // through a link, is then refused as a file already held, before it
    // could be emptied: a log must never cost the input.
    // For reading only, and never created: a mistyped name must not leave an
    // empty file behind.
    Status inputOpened = files_.open(inputName_, Files::Mode::kReadExisting, &input_);
    Status logOpened = log_.openLog(files_);
    if (!logOpened.ok()) {
      // The conversion does not depend on the log; the user is told and the
      // run goes on.
      console_.showMessage("WARNING: cannot open the log " + quoted(kLogName) + ": " +
                           logOpened.message() + "; going on without a log");
    }
    log_.logFileNames(inputName_, outputName_);
    if (!inputOpened.ok()) return fail(inputFile(), Action::kOpen, inputOpened);
    // From here on everything reads the bytes a gzip-compressed input holds.
    Status unwrapped = decompressIfGzip(&input_);
    if (!unwrapped.ok()) return fail(inputFile(), Action::kRead, unwrapped);
    return true;
  }

  bool readHeader(Hdu& hdu) {
    Status read = readFitsHeader(*input_, hdu.inputOffset, &hdu.header);
    if (!read.ok()) return failOnInput(inputFile(), Action::kNone, read);
    log_.logInputHeader(hdu.header.text);
    DataSize size;
    if (hduDataSize(hdu.header, &size).ok()) {
      hdu.inputSize = headerLength(hdu.header) + static_cast<uint64_t>(size.padded);
    }
    hdu.info = extractHeaderInfo(hdu.header);
    logHeaderValues(log_, hdu.info);
    return true;
  }

  bool convertPrimary(Hdu& hdu) {
    const HeaderInfo& info = hdu.info;
    int64_t sampleCount = 0;
    Status size = imageSampleCount(info.axes, &sampleCount);
    if (!size.ok()) return fail(inputFile(), Action::kNone, size);

    // Random groups are no image, whatever their samples.
    const std::optional<SampleType> type =
        info.randomGroups ? std::nullopt : sampleTypeFor(info.bitpix);
    std::optional<PixelConversion> pixels;
    int64_t samplesRead = 0;
    if (type) {
      pixels.emplace(*input_, static_cast<int64_t>(hdu.inputOffset) + info.dataStart, sampleCount,
                     scalingOf(info, *type));
      Status counted = pixels->countSamplesRead(&samplesRead);
      if (!counted.ok()) return fail(inputFile(), Action::kRead, counted);
      log_.logSamplesRead(type->bytes, samplesRead);
    }

    std::optional<ConvertedData> data;
    if (pixels) data.emplace(*pixels, sampleCount);
    if (!rewriteHeader(hdu, hdu.header, data ? &*data : nullptr)) return false;
    log_.logOutputHeader(hdu.written.text);
    log_.logPaddingLength(static_cast<int32_t>(paddingLength(4 * sampleCount)));

    if (info.randomGroups) {
      return fail(inputFile(), Action::kNone, Status::Error("holds random groups, not an image"));
    }
    if (!type) {
      return fail(inputFile(), Action::kNone,
                  Status::Error("has BITPIX " + std::to_string(info.bitpix) +
                                "; only 8, 16, 32, 64, -32 and -64 can be converted"));
    }
    if (!openOutput() || !write(hdu, *data)) return false;
    if (samplesRead < sampleCount) {
      return failOnInput(inputFile(), Action::kNone,
                         Status::Error("ends early: " + std::to_string(sampleCount - samplesRead) +
                                       " of its " + std::to_string(sampleCount) +
                                       " samples are missing and were written as BZERO"));
    }
    return true;
  }

  // The extensions that follow the primary, each converted or copied at the
  // end of the output, until the input ends or holds no further extension.
  bool carryExtensions() {
    // Without the primary's size in the input nothing after it can be found:
    // the file is taken as the primary alone.
    if (!primary_.inputSize) return true;
    uint64_t inputOffset = *primary_.inputSize;
    uint64_t outputOffset = primary_.outputOffset + primary_.outputSize;
    for (int64_t extension = 1;; ++extension) {
      uint64_t left = 0;
      Status sized = input_->held(inputOffset, 1, &left);
      if (!sized.ok()) return fail(inputFile(), Action::kRead, sized);
      if (left == 0) return true;
      bool starts = false;
      if (!startsExtension(inputOffset, &starts)) return false;
      if (!starts) {
        // Zeros or other bytes that are no HDU. A file of the primary alone
        // keeps the log it always had.
        if (extension > 1) {
          sized = input_->held(inputOffset, UINT64_MAX - inputOffset, &left);
          if (!sized.ok()) return fail(inputFile(), Action::kRead, sized);
          log_.logLeftOut(static_cast<int64_t>(left));
        }
        return true;
      }
      Hdu hdu;
      hdu.extension = extension;
      hdu.inputOffset = inputOffset;
      hdu.outputOffset = outputOffset;
      if (!carryExtension(hdu)) return false;
      inputOffset += *hdu.inputSize;
      outputOffset += hdu.outputSize;
    }
  }

  // Whether the bytes at `offset` begin with the keyword XTENSION.
  bool startsExtension(uint64_t offset, bool* starts) {
    constexpr std::string_view kKeyword = "XTENSION";
    char first[kKeyword.size()];
    size_t got = 0;
    Status read = input_->readAt(offset, first, sizeof first, &got);
    if (!read.ok()) return fail(inputFile(), Action::kRead, read);
    *starts = std::string_view(first, got) == kKeyword;
    return true;
  }

  bool carryExtension(Hdu& hdu) {
    Status read = readFitsHeader(*input_, hdu.inputOffset, &hdu.header);
    if (!read.ok()) return failOnInput(hduSubject(hdu), Action::kNone, read);
    log_.logExtensionHeader(hdu.extension, hdu.header.text);
    DataSize size;
    Status sized = hduDataSize(hdu.header, &size);
    if (!sized.ok()) return fail(hduSubject(hdu), Action::kNone, sized);
    hdu.inputSize = headerLength(hdu.header) + static_cast<uint64_t>(size.padded);
    if (hasExtensionType(hdu.header, "IMAGE")) {
      hdu.info = extractHeaderInfo(hdu.header);
      int64_t sampleCount = 0;
      const std::optional<SampleType> type = sampleTypeFor(hdu.info.bitpix);
      // Converted by the same rule as the primary only when that rule finds
      // exactly the data that the HDU holds.
      if (type && !hdu.info.randomGroups && imageSampleCount(hdu.info.axes, &sampleCount).ok() &&
          sampleCount * type->bytes == size.bytes) {
        return convertExtension(hdu, *type, sampleCount);
      }
    }
    if (compressedImagesReadable() && isCompressedImage(hdu.header)) {
      return convertCompressedImage(hdu);
    }
    return copyExtension(hdu, size);
  }

  // A tile-compressed image becomes the image it holds, converted by the same
  // rule as any other: its header as the table's header describes it, its
  // samples decompressed.
  bool convertCompressedImage(Hdu& hdu) {
    Status sound = checkCompressionCards(hdu.header);
    if (!sound.ok()) return fail(hduSubject(hdu), Action::kNone, sound);
    std::unique_ptr<CompressedImage> image;
    Status opened = openCompressedImage(*input_, hdu.inputOffset, &image);
    if (!opened.ok()) return fail(hduSubject(hdu), Action::kRead, opened);
    const std::optional<long double> compressedNull = compressedNullValue(hdu.header);
    const FitsHeader imageHeader = compressedImageHeader(hdu.header);
    hdu.info = extractHeaderInfo(imageHeader);
    int64_t sampleCount = 0;
    const std::optional<SampleType> type = sampleTypeFor(hdu.info.bitpix);
    Status size = imageSampleCount(hdu.info.axes, &sampleCount);
    if (!size.ok()) return fail(hduSubject(hdu), Action::kNone, size);
    // The header must describe the samples that the tiles give.
    if (!type || type->bitpix != image->bitpix() || hdu.info.axes != image->axes()) {
      return fail(hduSubject(hdu), Action::kNone,
                  Status::Error("has a compressed image whose header does not describe its "
                                "tiles (ZBITPIX, ZNAXIS, ZNAXISn)"));
    }
    logHeaderValues(log_, hdu.info);
    log_.logSamplesRead(type->bytes, sampleCount);
    PixelScaling scaling = scalingOf(hdu.info, *type);
    // The compressed samples mark null pixels with ZBLANK when they have one.
    if (compressedNull) scaling.blank = nullSample(*type, *compressedNull);
    DecompressedData data(*image, sampleCount, scaling);
    return writeConvertedExtension(hdu, imageHeader, data);
  }

  bool convertExtension(Hdu& hdu, const SampleType& type, int64_t sampleCount) {
    logHeaderValues(log_, hdu.info);
    PixelConversion pixels(*input_, static_cast<int64_t>(hdu.inputOffset) + hdu.info.dataStart,
                           sampleCount, scalingOf(hdu.info, type));
    int64_t samplesRead = 0;
    Status counted = pixels.countSamplesRead(&samplesRead);
    if (!counted.ok()) return fail(hduSubject(hdu), Action::kRead, counted);
    log_.logSamplesRead(type.bytes, samplesRead);
    if (samplesRead < sampleCount) {
      return failOnInput(
          hduSubject(hdu), Action::kNone,
          Status::Error("ends early: " + std::to_string(sampleCount - samplesRead) + " of its " +
                        std::to_string(sampleCount) + " samples are missing, so it was left out"));
    }
    ConvertedData data(pixels, sampleCount);
    return writeConvertedExtension(hdu, hdu.header, data);
  }

  // The rest of a converted extension's section and the HDU itself: the
  // rewritten header, logged, its padding's length, then header and data.
  bool writeConvertedExtension(Hdu& hdu, const FitsHeader& imageHeader, const HduData& data) {
    if (!rewriteHeader(hdu, imageHeader, &data)) return false;
    log_.logOutputExtensionHeader(hdu.extension, hdu.written.text);
    log_.logPaddingLength(static_cast<int32_t>(paddingLength(static_cast<int64_t>(data.length()))));
    return write(hdu, data);
  }

  bool copyExtension(Hdu& hdu, const DataSize& size) {
    const uint64_t dataOffset = hdu.inputOffset + headerLength(hdu.header);
    CopiedData data(*input_, dataOffset, static_cast<uint64_t>(size.padded));
    uint64_t held = 0;
    Status measured = data.measure(&held);
    if (!measured.ok()) return fail(hduSubject(hdu), Action::kRead, measured);
    // The padding after the data may be missing; it is written anyway.
    if (held < static_cast<uint64_t>(size.bytes)) {
      return failOnInput(
          hduSubject(hdu), Action::kNone,
          Status::Error("ends early: " + std::to_string(static_cast<uint64_t>(size.bytes) - held) +
                        " of its " + std::to_string(size.bytes) +
                        " data bytes are missing, so it was left out"));
    }
    log_.logCopiedUnchanged(size.padded);
    hdu.written = hdu.header;
    return write(hdu, data);
  }

  static PixelScaling scalingOf(const HeaderInfo& info, const SampleType& type) {
    const std::optional<int64_t> blank =
        info.blankCardPos != 0 ? nullSample(type, info.blank) : std::nullopt;
    return PixelScaling{type, info.bscale, info.bzero, blank};
  }

  // Makes the header written for a converted HDU: `imageHeader`, the header
  // that describes its image, with the cards rewritten for the new data;
  // then, when it carries CHECKSUM or DATASUM cards and the data are known,
  // with the sums of the HDU as it will be written in them, from a pass over
  // the data that only sums them.
  bool rewriteHeader(Hdu& hdu, const FitsHeader& imageHeader, const HduData* data) {
    hdu.written = imageHeader;
    rewriteOutputCards(hdu.written, hdu.info);
    const ChecksumCards cards = findChecksumCards(hdu.written);
    if (data == nullptr || !cards.any()) return true;
    uint32_t dataSum = 0;
    HduWriteStatus summed = sumData(*data, &dataSum);
    if (!summed.status.ok()) return fail(hduSubject(hdu), Action::kRead, summed.status);
    updateChecksumCards(hdu.written, cards, dataSum);
    return true;
  }

  // Creates or empties the output, only once it is known to be ours alone.
  bool openOutput() {
    Status opened = files_.open(outputName_, Files::Mode::kWriteEmptied, &output_);
    return opened.ok() || fail(outputFile(), Action::kOpen, opened);
  }

  // Writes `hdu` with `data` at its place in the output, and checks that the
  // input held out meanwhile.
  bool write(Hdu& hdu, const HduData& data) {
    HduWriteStatus written = writeHdu(*output_, hdu.outputOffset, hdu.written, data);
    if (!written.status.ok()) {
      return written.inputFailed ? fail(hduSubject(hdu), Action::kRead, written.status)
                                 : fail(outputFile(), Action::kWrite, written.status);
    }
    hdu.outputSize = hduOutputLength(hdu.written, data);
    Status complete = data.checkNothingWasLost();
    return complete.ok() || failOnInput(hduSubject(hdu), Action::kNone, complete);
  }

  // Damage in what the run did not need to read, such as a compressed
  // input's check value after the last HDU, still makes the input unsound.
  bool checkInputIntact() {
    Status intact = input_->checkIntact(true);
    return intact.ok() || fail(inputFile(), Action::kNone, intact);
  }

  bool closeOutput() {
    Status closed = output_->close();
    return closed.ok() || fail(outputFile(), Action::kWrite, closed);
  }

  std::string inputFile() const { return "input file " + quoted(inputName_); }
  // What the failures of an HDU concern: the input file, and which extension.
  std::string hduSubject(const Hdu& hdu) const {
    if (hdu.extension == 0) return inputFile();
    return inputFile() + " extension " + std::to_string(hdu.extension);
  }
  std::string outputFile() const { return "output file " + quoted(outputName_); }

  // Ends the run with a failure of the input that ended early: a damaged
  // compressed input ends where the damage begins, and the damage, rather
  // than what it cut short, is the reason given.
  bool failOnInput(const std::string& subject, Action action, const Status& status) {
    Status intact = input_->checkIntact(false);
    return intact.ok() ? fail(subject, action, status) : fail(subject, Action::kNone, intact);
  }

  // Ends the run with a failure: `status` gives the reason, and `subject` what
  // it concerns, with the `action` that failed on it. The message is shown on
  // the console and becomes the log's last line.
  bool fail(const std::string& subject, Action action, const Status& status) {
    const std::string message =
        action == Action::kNone
            ? subject + " " + status.message()
            : "cannot " + std::string(verb(action)) + " " + subject + ": " + status.message();
    console_.showMessage("ERROR: " + message);
    log_.logError(message);
    return false;
  }

  Files& files_;
  Console& console_;
  RunLog log_;
  std::string inputName_;
  std::string outputName_;
  std::unique_ptr<File> input_;
  std::unique_ptr<File> output_;
  Hdu primary_;
};

}  // namespace

int runConversion(Files& files, Console& console) {
  ConversionRun run(files, console);
  return run.run();
}

}  // namespace fitsfloat
