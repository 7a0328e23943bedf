#include "run/file_conversion.h"

#include <memory>
#include <optional>
#include <string>

#include "fits/axes.h"
#include "fits/sample_type.h"
#include "hdu/hdu_plan.h"
#include "hdu/input_hdu.h"
#include "header/card_editing.h"
#include "header/compressed_header.h"
#include "header/data_size.h"
#include "image/output_data.h"
#include "image/output_writer.h"
#include "input/compressed_image.h"
#include "input/gzip_file.h"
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

// The values that pass from one step of the conversion to the next. Each
// step returns false once the conversion has failed and its failure has been
// reported.
class FileConversion {
 public:
  FileConversion(Files& files, const ConversionNames& names, const ReportLine& report)
      : files_(files), names_(names), report_(report) {}

  int run() {
    bool done = openInputAndLog() && convertPrimary() && carryExtensions() && checkInputIntact() &&
                closeOutput();
    return done ? kExitDone : kExitFailed;
  }

 private:
  bool openInputAndLog() {
    // The input is opened first. A log that is the input, by its name or
    // through a link, is then refused as a file already held, before it
    // could be emptied: a log must never cost the input.
    // For reading only, and never created: a mistyped name must not leave an
    // empty file behind.
    Status inputOpened = files_.open(names_.input, Files::Mode::kReadExisting, &input_);
    Status logOpened = log_.openLog(files_, names_.log);
    if (!logOpened.ok()) {
      // The conversion does not depend on the log; the user is told and the
      // run goes on.
      report_(LineKind::kWarning, "cannot open the log " + quoted(names_.log) + ": " +
                                      logOpened.message() + "; going on without a log");
    }
    log_.logFileNames(names_.input, names_.output);
    if (!inputOpened.ok()) return fail(inputFile(), Action::kOpen, inputOpened);
    // From here on everything reads the bytes a gzip-compressed input holds.
    Status unwrapped = decompressIfGzip(&input_);
    if (!unwrapped.ok()) return fail(inputFile(), Action::kRead, unwrapped);
    return true;
  }

  bool convertPrimary() {
    InputHdu primary;
    Status read = readInputHdu(*input_, 0, 0, &primary);
    if (!read.ok()) return failOnInput(inputFile(), Action::kNone, read);
    log_.logInputHeader(primary.header.text);
    // Without the primary's size nothing after it can be found: the file is
    // taken as the primary alone.
    if (primary.sized.ok()) primaryEnd_ = primary.end();
    return convertImage(primary, storedImagePlan(primary), nullptr);
  }

  // The extensions that follow the primary, each converted or copied at the
  // end of the output, until the input ends or holds no further extension.
  bool carryExtensions() {
    if (!primaryEnd_) return true;
    uint64_t offset = *primaryEnd_;
    for (int64_t index = 1;; ++index) {
      Following following = Following::kNothing;
      Status looked = whatFollows(*input_, offset, &following);
      if (!looked.ok()) return fail(inputFile(), Action::kRead, looked);
      if (following == Following::kNothing) return true;
      if (following == Following::kOtherBytes) {
        // Zeros or other bytes that are no HDU. A file of the primary alone
        // keeps the log it always had.
        if (index > 1) {
          uint64_t left = 0;
          Status sized = input_->held(offset, UINT64_MAX - offset, &left);
          if (!sized.ok()) return fail(inputFile(), Action::kRead, sized);
          log_.logLeftOut(static_cast<int64_t>(left));
        }
        return true;
      }
      InputHdu hdu;
      if (!carryExtension(index, offset, &hdu)) return false;
      offset = hdu.end();
    }
  }

  bool carryExtension(int64_t index, uint64_t offset, InputHdu* hdu) {
    Status read = readInputHdu(*input_, index, offset, hdu);
    if (!read.ok()) return failOnInput(hduSubject(index), Action::kNone, read);
    log_.logExtensionHeader(index, hdu->header.text);
    if (!hdu->sized.ok()) return fail(hduSubject(index), Action::kNone, hdu->sized);
    switch (treatmentOf(*hdu, compressedImagesReadable)) {
      case Treatment::kConvert:
        return convertImage(*hdu, storedImagePlan(*hdu), nullptr);
      case Treatment::kDecompress:
        return decompressImage(*hdu);
      case Treatment::kCopy:
        break;
    }
    return copy(*hdu);
  }

  // A tile-compressed image becomes the image it holds, converted by the same
  // recipe as any other: its header as the table's header describes it, its
  // samples decompressed.
  bool decompressImage(const InputHdu& hdu) {
    const std::string subject = hduSubject(hdu.index);
    Status sound = checkCompressionCards(hdu.header);
    if (!sound.ok()) return fail(subject, Action::kNone, sound);
    std::unique_ptr<CompressedImage> tiles;
    Status opened = openCompressedImage(*input_, hdu.offset, &tiles);
    if (!opened.ok()) return failOnData(subject, opened);
    const ImagePlan image = compressedImagePlan(hdu);
    int64_t sampleCount = 0;
    const std::optional<SampleType> type = sampleTypeFor(image.info.bitpix);
    Status size = imageSampleCount(image.info.axes, &sampleCount);
    if (!size.ok()) return fail(subject, Action::kNone, size);
    // The header must describe the samples that the tiles give, and no
    // other data.
    if (!type || type->bitpix != tiles->bitpix() || image.info.axes != tiles->axes()) {
      return fail(subject, Action::kNone,
                  Status::Error("has a compressed image whose header does not describe its "
                                "tiles (ZBITPIX, ZNAXIS, ZNAXISn)"));
    }
    DataSize described;
    if (!hduDataSize(image.header, &described).ok() ||
        described.bytes != sampleCount * type->bytes) {
      return fail(subject, Action::kNone,
                  Status::Error("has a compressed image whose ZPCOUNT or ZGCOUNT gives it other "
                                "data than its tiles"));
    }
    return convertImage(hdu, image, tiles.get());
  }

  // The one recipe of every converted HDU: the values found, the samples
  // read, the header written, the padding, then the HDU itself. `tiles`
  // gives the samples of a tile-compressed image; without it they are read
  // from the input. The primary keeps the log it always had: its entries
  // whatever stands in the way of its conversion, and its data written even
  // when they end early.
  bool convertImage(const InputHdu& hdu, const ImagePlan& image, CompressedImage* tiles) {
    const std::string subject = hduSubject(hdu.index);
    const bool primary = hdu.index == 0;
    const HeaderInfo& info = image.info;
    logHeaderValues(log_, info);
    int64_t sampleCount = 0;
    Status size = imageSampleCount(info.axes, &sampleCount);
    if (!size.ok()) return fail(subject, Action::kNone, size);

    // Random groups are no image, whatever their samples. Only a primary may
    // hold them: an extension that claims to is copied.
    const bool randomGroups = primary && info.randomGroups;
    const std::optional<SampleType> type = randomGroups ? std::nullopt : sampleTypeFor(info.bitpix);
    std::unique_ptr<ImageData> data;
    int64_t samplesRead = 0;
    if (type) {
      const PixelScaling scaling = scalingOf(image, *type);
      if (tiles != nullptr) {
        data = std::make_unique<DecompressedImageData>(*tiles, sampleCount, scaling);
      } else {
        data = std::make_unique<StoredImageData>(*input_, hdu.dataOffset(), sampleCount, scaling);
      }
      Status counted = data->countSamplesRead(&samplesRead);
      if (!counted.ok()) return failOnData(subject, counted);
      log_.logSamplesRead(type->bytes, samplesRead);
      if (!primary && samplesRead < sampleCount) {
        return failOnInput(
            subject, Action::kNone,
            Status::Error("ends early: " + std::to_string(sampleCount - samplesRead) + " of its " +
                          std::to_string(sampleCount) +
                          " samples are missing, so it was left out"));
      }
    }

    FitsHeader written;
    if (!makeWrittenHeader(subject, image, data.get(), &written)) return false;
    if (primary) {
      log_.logOutputHeader(written.text);
    } else {
      log_.logOutputExtensionHeader(hdu.index, written.text);
    }
    log_.logPaddingLength(static_cast<int32_t>(paddingLength(4 * sampleCount)));

    if (randomGroups) {
      return fail(subject, Action::kNone, Status::Error("holds random groups, not an image"));
    }
    if (!type) {
      return fail(subject, Action::kNone,
                  Status::Error("has BITPIX " + std::to_string(info.bitpix) + "; only " +
                                std::string(kSampleTypeBitpixes) + " can be converted"));
    }
    if (!write(subject, written, *data)) return false;
    if (samplesRead < sampleCount) {
      return failOnInput(subject, Action::kNone,
                         Status::Error("ends early: " + std::to_string(sampleCount - samplesRead) +
                                       " of its " + std::to_string(sampleCount) +
                                       " samples are missing and were written as BZERO"));
    }
    return true;
  }

  // The header written for a converted image: the one that describes it,
  // with the cards rewritten for the new data; then, when it carries CHECKSUM
  // or DATASUM cards and the data are known, with the sums of the HDU as it
  // will be written in them, from a pass over the data that only sums them.
  bool makeWrittenHeader(const std::string& subject, const ImagePlan& image, const OutputData* data,
                         FitsHeader* written) {
    *written = image.header;
    rewriteOutputCards(*written, image.info);
    const ChecksumCards cards = findChecksumCards(*written);
    if (data == nullptr || !cards.any()) return true;
    uint32_t dataSum = 0;
    HduWriteStatus summed = sumData(*data, &dataSum);
    if (!summed.status.ok()) return failOnData(subject, summed.status);
    updateChecksumCards(*written, cards, dataSum);
    return true;
  }

  bool copy(const InputHdu& hdu) {
    const std::string subject = hduSubject(hdu.index);
    CopiedData data(*input_, hdu.dataOffset(), static_cast<uint64_t>(hdu.data.padded));
    uint64_t held = 0;
    Status measured = data.measure(&held);
    if (!measured.ok()) return fail(subject, Action::kRead, measured);
    // The padding after the data may be missing; it is written anyway.
    const auto bytes = static_cast<uint64_t>(hdu.data.bytes);
    if (held < bytes) {
      return failOnInput(
          subject, Action::kNone,
          Status::Error("ends early: " + std::to_string(bytes - held) + " of its " +
                        std::to_string(bytes) + " data bytes are missing, so it was left out"));
    }
    log_.logCopiedUnchanged(hdu.data.padded);
    return write(subject, hdu.header, data);
  }

  // Writes an HDU of `header` and `data` where the output ends so far, the
  // output created or emptied at the first; then checks that the input held
  // out meanwhile.
  bool write(const std::string& subject, const FitsHeader& header, const OutputData& data) {
    if (output_ == nullptr) {
      // Created or emptied only once it is known to be ours alone.
      Status opened = files_.open(names_.output, Files::Mode::kWriteEmptied, &output_);
      if (!opened.ok()) return fail(outputFile(), Action::kOpen, opened);
    }
    HduWriteStatus written = writeHdu(*output_, outputEnd_, header, data);
    if (!written.status.ok()) {
      return written.inputFailed ? failOnData(subject, written.status)
                                 : fail(outputFile(), Action::kWrite, written.status);
    }
    outputEnd_ += hduOutputLength(header, data);
    Status complete = data.checkNothingWasLost();
    return complete.ok() || failOnInput(subject, Action::kNone, complete);
  }

  // Damage in what the conversion did not need to read, such as a compressed
  // input's check value after the last HDU, still makes the input unsound.
  bool checkInputIntact() {
    Status intact = input_->checkIntact(true);
    return intact.ok() || fail(inputFile(), Action::kNone, intact);
  }

  bool closeOutput() {
    Status closed = output_->close();
    return closed.ok() || fail(outputFile(), Action::kWrite, closed);
  }

  std::string inputFile() const { return "input file " + quoted(names_.input); }
  // What the failures of an HDU concern: the input file, and which extension.
  std::string hduSubject(int64_t index) const {
    if (index == 0) return inputFile();
    return inputFile() + " extension " + std::to_string(index);
  }
  std::string outputFile() const { return "output file " + quoted(names_.output); }

  // Ends the conversion with a failure of the input that ended early: a
  // damaged compressed input ends where the damage begins, and the damage,
  // rather than what it cut short, is the reason given.
  bool failOnInput(const std::string& subject, Action action, const Status& status) {
    Status intact = input_->checkIntact(false);
    return intact.ok() ? fail(subject, action, status) : fail(subject, Action::kNone, intact);
  }

  // Ends the conversion with a failure to get an HDU's data: a read that
  // failed, or data found damaged.
  bool failOnData(const std::string& subject, const Status& status) {
    return fail(subject, status.isDamage() ? Action::kNone : Action::kRead, status);
  }

  // Ends the conversion with a failure: `status` gives the reason, and
  // `subject` what it concerns, with the `action` that failed on it. The
  // message is reported and becomes the log's last line.
  bool fail(const std::string& subject, Action action, const Status& status) {
    const std::string message =
        action == Action::kNone
            ? subject + " " + status.message()
            : "cannot " + std::string(verb(action)) + " " + subject + ": " + status.message();
    report_(LineKind::kError, message);
    log_.logError(message);
    return false;
  }

  Files& files_;
  const ConversionNames& names_;
  const ReportLine& report_;
  RunLog log_;
  std::unique_ptr<File> input_;
  std::unique_ptr<File> output_;
  std::optional<uint64_t> primaryEnd_;  // where the input's primary ends, once known
  uint64_t outputEnd_ = 0;              // where the output's HDUs written so far end
};

}  // namespace

int convertFile(Files& files, const ConversionNames& names, const ReportLine& report) {
  FileConversion conversion(files, names, report);
  return conversion.run();
}

}  // namespace fitsfloat
