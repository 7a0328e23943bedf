// The conversion fuzzer's own reading of an input file's HDUs: where each one
// begins and ends, and what a run must make of it. Written apart from the
// run, from what the README and the headers of src/header promise, so that a
// fault in the run's walk shows as a difference. It reads cards on its own;
// of the program it uses only the number parser, the header values
// (extractHeaderInfo, for the values a converted image is scaled with) and
// the sample types. The values logged it reads on its own.
#ifndef FITSFLOAT_FUZZ_HDU_MODEL_H_
#define FITSFLOAT_FUZZ_HDU_MODEL_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fits/sample_type.h"
#include "header/header_info.h"

namespace fitsfloat::model {

constexpr uint64_t kBlock = 2880;

// `length` rounded up to whole blocks.
inline uint64_t wholeBlocks(uint64_t length) { return (length + kBlock - 1) / kBlock * kBlock; }

// The zero bytes that complete the last block after `length` bytes.
inline uint64_t blockPadding(uint64_t length) { return wholeBlocks(length) - length; }

// A header found in the input: the blocks from its first one up to the one
// with the END card (isEndCardAt), the last cut short where the input ends.
struct FoundHeader {
  std::string_view text;
  uint64_t length = 0;  // the text's length counted in whole blocks
};

// The header that begins at `offset`, or nullopt with the reason (as the run
// words it after "extension k ") when the input ends, or 10,000 blocks pass,
// before an END card.
std::optional<FoundHeader> findHeader(std::string_view input, uint64_t offset,
                                      std::string* failure);

// The number of the first card (1, 2, ...) of `header` whose keyword, columns
// 1-8, is exactly `keyword` with blanks after it; 0 when none is.
int64_t exactCard(std::string_view header, std::string_view keyword);

// Columns 11-30 of card `card` (1-based), cut short by the end of the text.
std::string_view valueOf(std::string_view header, int64_t card);

// The values a run logs from an image's header, as this model reads them:
// each from the first card whose text begins with the keyword, byte for byte
// (so "BZERO" also finds BZERO2), its value field (columns 11-30) read by the
// number parser and narrowed to the type the log shows; nullopt when no card
// begins so.
struct LoggedValues {
  std::optional<int16_t> bitpix;
  // NAXIS1's value and that of the card after it, whatever its keyword.
  std::optional<std::pair<int32_t, int32_t>> dimensions;
  std::optional<float> bscale;
  std::optional<float> bzero;
  // DATE-OBS as 'YYYY-MM-DDThh:mm:ss' at fixed places in the value field,
  // unchecked: year, month, day, hour, minute, second.
  std::optional<std::array<int16_t, 6>> date;
};
LoggedValues loggedValues(std::string_view header);

// A value field that holds the logical T.
bool logicalTrue(std::string_view field);

// The PCOUNT and GCOUNT cards (keywords exact) of a primary that holds no
// random groups, as the run names them when either is there with another
// value than 0 and 1 (the value as read by the number parser): "PCOUNT = 8
// and GCOUNT = 1", each card there with its value field, up to a comment,
// without blanks; empty when both are absent or 0 and 1.
std::string groupCardsOfAnImage(std::string_view header);

// The data of an HDU by the FITS standard's rule, from the cards BITPIX,
// NAXIS, NAXISn, PCOUNT and GCOUNT (keywords exact), each a whole number of
// 64 bits: |BITPIX| / 8 x GCOUNT x (PCOUNT + NAXIS1 x ... x NAXISn) bytes,
// NAXIS1 left out of the product in random groups (GROUPS = T, NAXIS1 = 0).
struct DataExtent {
  int64_t bytes = 0;
  int64_t padded = 0;  // to whole blocks
};
std::optional<DataExtent> dataExtent(std::string_view header);

// The samples of an image of these axes, as the run counts them: none for no
// axes or an empty one; nullopt with the reason for a negative length or
// more than 2^59 samples.
std::optional<int64_t> sampleCount(const std::vector<int64_t>& axes, std::string* failure);

// What the run makes of an extension.
enum class Fate {
  kConverted,   // an IMAGE whose data are exactly its samples: converted
  kCompressed,  // a tile-compressed image that this build decompresses
  kCopied,      // anything else: header, data and padding as they are
};

// Where and why the walk stops at an extension: the run fails there.
enum class Damage {
  kNone,
  kUnendedHeader,  // no END card before the input ends
  kUnsized,        // no data size from its cards
  kCutShort,       // the input ends inside its data (its padding may be missing)
};

struct Extension {
  int64_t number = 0;   // 1, 2, ...
  uint64_t offset = 0;  // of its header in the input
  FoundHeader header;
  Damage damage = Damage::kNone;
  std::string failure;  // kUnendedHeader: the reason the run gives
  DataExtent data;
  Fate fate = Fate::kCopied;
  // kConverted: its values, sample type and samples, and how many of these
  // the input holds.
  HeaderInfo info;
  SampleType type;
  int64_t samples = 0;
  int64_t samplesHeld = 0;
  // kCopied: how many data bytes, with padding, the input holds.
  uint64_t bytesHeld = 0;

  uint64_t dataOffset() const { return offset + header.length; }
  uint64_t extent() const { return header.length + static_cast<uint64_t>(data.padded); }
};

// The extensions after a primary HDU that ends at `offset`, one after the
// other while the bytes at their places begin with XTENSION, up to the first
// damaged one. `leftOut` gets the bytes after the last extension that start
// none (0 when the input ends there or there is no extension).
struct Walk {
  std::vector<Extension> extensions;
  uint64_t leftOut = 0;
};
Walk walkExtensions(std::string_view input, uint64_t offset, bool decompresses);

}  // namespace fitsfloat::model

#endif  // FITSFLOAT_FUZZ_HDU_MODEL_H_
