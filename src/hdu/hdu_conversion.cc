#include "hdu/hdu_conversion.h"

#include <optional>
#include <string>

#include "fits/axes.h"
#include "fits/sample_type.h"
#include "hdu/hdu_plan.h"
#include "header/card_editing.h"
#include "header/compressed_header.h"
#include "header/data_size.h"
#include "image/output_data.h"
#include "image/output_writer.h"
#include "input/compressed_image.h"

namespace fitsfloat {
namespace {

using Action = HduStatus::Action;
using Subject = HduStatus::Subject;

HduStatus failed(Status predicate) {
  return HduStatus::Faulty(Subject::kHdu, std::move(predicate));
}

// The values that pass from one step of an HDU's recipe to the next.
class HduConversion {
 public:
  HduConversion(File& input, const InputHdu& hdu, HduReporter& reporter, HduOutput& output)
      : input_(input), hdu_(hdu), reporter_(reporter), output_(output) {}

  HduStatus run() {
    switch (treatmentOf(hdu_, compressedImagesReadable)) {
      case Treatment::kConvert:
        return convertImage(storedImagePlan(hdu_), nullptr);
      case Treatment::kDecompress:
        return decompressImage();
      case Treatment::kCopy:
        break;
    }
    return copy();
  }

 private:
  // A tile-compressed image becomes the image it holds, converted by the same
  // recipe as any other: its header as the table's header describes it, its
  // samples decompressed.
  HduStatus decompressImage() {
    Status sound = checkCompressionCards(hdu_.header);
    if (!sound.ok()) return failed(sound);
    std::unique_ptr<CompressedImage> tiles;
    Status opened = openCompressedImage(
        input_, hdu_.offset, declaredTileOf(hdu_.header, static_cast<uint64_t>(hdu_.data.bytes)),
        &tiles);
    if (!opened.ok()) return HduStatus::DataFailed(opened);
    const ImagePlan image = compressedImagePlan(hdu_);
    int64_t sampleCount = 0;
    const std::optional<SampleType> type = sampleTypeFor(image.info.bitpix);
    Status size = imageSampleCount(image.info.axes, &sampleCount);
    if (!size.ok()) return failed(size);
    // The header must describe the samples that the tiles give, and no
    // other data.
    if (!type || type->bitpix != tiles->bitpix() || image.info.axes != tiles->axes()) {
      return failed(
          Status::Error("has a compressed image whose header does not describe its "
                        "tiles (ZBITPIX, ZNAXIS, ZNAXISn)"));
    }
    DataSize described;
    if (!hduDataSize(image.header, &described).ok() ||
        described.bytes != sampleCount * type->bytes) {
      return failed(
          Status::Error("has a compressed image whose ZPCOUNT or ZGCOUNT gives it other "
                        "data than its tiles"));
    }
    return convertImage(image, tiles.get());
  }

  // The one recipe of every converted HDU: the values found, the samples
  // read, the header written, the padding, then the HDU itself. `tiles`
  // gives the samples of a tile-compressed image; without it they are read
  // from the input.
  HduStatus convertImage(const ImagePlan& image, CompressedImage* tiles) {
    const bool primary = hdu_.index == 0;
    const HeaderInfo& info = image.info;
    reporter_.headerValues(info);
    int64_t sampleCount = 0;
    Status size = imageSampleCount(info.axes, &sampleCount);
    if (!size.ok()) return failed(size);

    // Random groups are no image, whatever their samples. Only a primary may
    // hold them: an extension that claims to is copied. A primary with their
    // PCOUNT or GCOUNT but no groups is refused as they are: its data hold
    // more than its image, which the output could not carry.
    const bool randomGroups = primary && info.randomGroups;
    const std::string groupCards =
        primary && !randomGroups ? groupCountCards(image.header) : std::string();
    const std::optional<SampleType> type =
        randomGroups || !groupCards.empty() ? std::nullopt : sampleTypeFor(info.bitpix);
    std::unique_ptr<ImageData> data;
    int64_t samplesRead = 0;
    if (type) {
      const PixelScaling scaling = scalingOf(image, *type);
      if (tiles != nullptr) {
        data = std::make_unique<DecompressedImageData>(*tiles, sampleCount, scaling);
      } else {
        data = std::make_unique<StoredImageData>(input_, hdu_.dataOffset(), sampleCount, scaling);
      }
      Status counted = data->countSamplesRead(&samplesRead);
      if (!counted.ok()) return HduStatus::DataFailed(counted);
      reporter_.samplesRead(type->bytes, samplesRead);
      if (!primary && samplesRead < sampleCount) {
        return HduStatus::CutShort(
            input_, Status::Error("ends early: " + std::to_string(sampleCount - samplesRead) +
                                  " of its " + std::to_string(sampleCount) +
                                  " samples are missing, so it was left out"));
      }
    }

    FitsHeader written;
    HduStatus made = makeWrittenHeader(image, data.get(), &written);
    if (!made.ok()) return made;
    reporter_.outputHeader(hdu_.index, written.text);
    reporter_.paddingLength(static_cast<int32_t>(paddingLength(4 * sampleCount)));

    if (randomGroups) return failed(Status::Error("holds random groups, not an image"));
    if (!groupCards.empty()) {
      return failed(Status::Error("has " + groupCards +
                                  " in its primary header, which holds no random groups"));
    }
    if (!type) {
      return failed(Status::Error("has BITPIX " + std::to_string(info.bitpix) + "; only " +
                                  std::string(kSampleTypeBitpixes) + " can be converted"));
    }
    HduStatus wrote = write(written, *data);
    if (!wrote.ok()) return wrote;
    if (samplesRead < sampleCount) {
      return HduStatus::CutShort(
          input_, Status::Error("ends early: " + std::to_string(sampleCount - samplesRead) +
                                " of its " + std::to_string(sampleCount) +
                                " samples are missing and were written as BZERO"));
    }
    return HduStatus::OK();
  }

  // The header written for a converted image: the one that describes it,
  // with the cards rewritten for the new data; then, when it carries CHECKSUM
  // or DATASUM cards and the data are known, with the sums of the HDU as it
  // will be written in them, from a pass over the data that only sums them.
  HduStatus makeWrittenHeader(const ImagePlan& image, const OutputData* data, FitsHeader* written) {
    *written = image.header;
    rewriteOutputCards(*written, image.info);
    const ChecksumCards cards = findChecksumCards(*written);
    if (data == nullptr || !cards.any()) return HduStatus::OK();
    uint32_t dataSum = 0;
    HduWriteStatus summed = sumData(*data, &dataSum);
    if (!summed.status.ok()) return HduStatus::DataFailed(summed.status);
    updateChecksumCards(*written, cards, dataSum);
    return HduStatus::OK();
  }

  HduStatus copy() {
    CopiedData data(input_, hdu_.dataOffset(), static_cast<uint64_t>(hdu_.data.padded));
    uint64_t held = 0;
    Status measured = data.measure(&held);
    if (!measured.ok()) return HduStatus::Cannot(Subject::kHdu, Action::kRead, measured);
    // The padding after the data may be missing; it is written anyway.
    const auto bytes = static_cast<uint64_t>(hdu_.data.bytes);
    if (held < bytes) {
      return HduStatus::CutShort(
          input_,
          Status::Error("ends early: " + std::to_string(bytes - held) + " of its " +
                        std::to_string(bytes) + " data bytes are missing, so it was left out"));
    }
    reporter_.copiedUnchanged(hdu_.data.padded);
    return write(hdu_.header, data);
  }

  // Writes an HDU of `header` and `data` where the output ends so far, the
  // output opened at the first; then checks that the input held out
  // meanwhile. An extension whose input fails on the way is cut off again.
  HduStatus write(const FitsHeader& header, const OutputData& data) {
    if (output_.file == nullptr) {
      Status opened = output_.open(&output_.file);
      if (!opened.ok()) return HduStatus::Cannot(Subject::kOutput, Action::kOpen, opened);
    }
    const uint64_t start = output_.end;
    HduWriteStatus written = writeHdu(*output_.file, start, header, data);
    if (!written.status.ok()) {
      // An output that failed is named as such: it is left as it stands.
      return written.inputFailed
                 ? cutOff(start, HduStatus::DataFailed(written.status))
                 : HduStatus::Cannot(Subject::kOutput, Action::kWrite, written.status);
    }
    output_.end += hduOutputLength(header, data);
    Status complete = data.checkNothingWasLost();
    return complete.ok() ? HduStatus::OK() : cutOff(start, HduStatus::CutShort(input_, complete));
  }

  // An extension's failure on its input, once what it wrote is cut off from
  // `start` on: the output is then the HDUs before it, each whole, and
  // nothing of one the run did not convert. The primary's data stay as far
  // as they were written, as they always have.
  HduStatus cutOff(uint64_t start, HduStatus failure) {
    if (hdu_.index == 0) return failure;
    output_.end = start;
    Status cut = output_.file->truncate(start);
    // An output that could not be cut holds part of an HDU: that is the
    // failure the user must hear of.
    if (!cut.ok()) return HduStatus::Cannot(Subject::kOutput, Action::kWrite, cut);
    return failure;
  }

  File& input_;
  const InputHdu& hdu_;
  HduReporter& reporter_;
  HduOutput& output_;
};

}  // namespace

HduStatus convertHdu(File& input, const InputHdu& hdu, HduReporter& reporter, HduOutput& output) {
  return HduConversion(input, hdu, reporter, output).run();
}

}  // namespace fitsfloat
