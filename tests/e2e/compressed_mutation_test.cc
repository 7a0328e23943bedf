// Tile-compressed images of every algorithm damaged on purpose, many ways
// each: bytes of the compressed tiles and of the table's tile descriptors
// changed, the cards that size the image, its tiles and the table given
// wrong values, and the file cut short. Whatever the damage, every run must end as a run of
// the program ends: exit 0 with an output and no ERROR line, or exit 1 with
// the reason as the log's last line and on standard error, naming the
// damaged HDU, with everything before it written as from the intact file.
// Never a signal, never a hang.
//
// The damage is drawn from std::mt19937 seeded by the file and the mutant's
// number, so that every run makes the same mutants and a failure names the
// one to make again. FITSFLOAT_MUTATIONS=N makes N mutants of each file
// instead of the default (the default's mutants are the first of them);
// FITSFLOAT_KEEP_MUTANTS=DIR writes each mutant that fails into DIR.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cfitsio_images.h"
#include "program_runner.h"
#include "testing/fits_builder.h"
#include "base/sanitizers.h"
#include "testing/temp_dir.h"

namespace fitsfloat {
namespace {

// Mutants of each file. A sanitizer build's program takes ten times as long
// to start.
#ifdef FITSFLOAT_ADDRESS_SANITIZER
constexpr int kDefaultMutations = 20;
#else
constexpr int kDefaultMutations = 80;
#endif
// A run takes some 30 ms. The slowest that end by themselves, where a
// damaged descriptor has cfitsio read a PLIO_1 tile into 2 GB, take up to
// 20 s on a busy machine; a damaged GZIP_1 tile can keep cfitsio growing its
// buffer for hours.
constexpr int kTimeoutSeconds = 60;
constexpr unsigned kSeed = 20240305;
constexpr size_t kFailuresShown = 8;  // of each file

// The input: a small primary image, a binary table, the compressed image,
// another binary table. The damage is in HDU kDamaged (extension 2) or, cut
// short, wherever the cut falls.
constexpr int kDamaged = 2;
constexpr int kHdus = 4;

struct Subject {
  const char* name;  // a test name
  CompressedImageRecipe image;
};

// Integers from 0 to 3999 with some texture, as PLIO_1 takes them too.
std::vector<long long> texture(long columns, long rows) {
  std::vector<long long> samples;
  for (long y = 0; y < rows; ++y) {
    for (long x = 0; x < columns; ++x) {
      samples.push_back((x * y / 7 + (x * 7919 + y * 104729) % 23) % 4000);
    }
  }
  return samples;
}

std::vector<double> sky(long count) {
  std::vector<double> samples;
  for (long i = 0; i < count; ++i) {
    samples.push_back(1000.0 + 50.0 * std::sin(static_cast<double>(i) * 0.037) +
                      static_cast<double>((i * 7919) % 13) * 0.731);
  }
  samples[3] = std::numeric_limits<double>::quiet_NaN();
  return samples;
}

std::vector<Subject> subjects() {
  const long kColumns = 200;
  const long kRows = 150;
  auto image = [&](int compression, int type) {
    CompressedImageRecipe recipe;
    recipe.compression = compression;
    recipe.imageType = type;
    recipe.axes = {kColumns, kRows};
    if (type > 0) {
      recipe.integers = texture(kColumns, kRows);
    } else {
      recipe.floats = sky(kColumns * kRows);
    }
    return recipe;
  };
  std::vector<Subject> list;
  list.push_back({"Rice_RowTiles", image(RICE_1, SHORT_IMG)});
  list.push_back({"Rice_64x64Tiles", image(RICE_1, SHORT_IMG)});
  list.back().image.tile = {64, 64};
  list.push_back({"Gzip1", image(GZIP_1, LONG_IMG)});
  list.push_back({"Gzip2", image(GZIP_2, SHORT_IMG)});
  list.back().image.tile = {50, 30};
  list.push_back({"Plio", image(PLIO_1, SHORT_IMG)});
  list.push_back({"Hcompress", image(HCOMPRESS_1, SHORT_IMG)});
  list.push_back({"QuantizedFloats", image(RICE_1, FLOAT_IMG)});
  list.back().image.quantizeLevel = 4;
  list.push_back({"LosslessFloats", image(GZIP_2, FLOAT_IMG)});
  list.back().image.quantizeLevel = 0;
  return list;
}

void writeTable(fitsfile* file, const char* name, int rows, int* status) {
  char* types[] = {const_cast<char*>("ID"), const_cast<char*>("FLUX")};
  char* forms[] = {const_cast<char*>("1J"), const_cast<char*>("1D")};
  fits_create_tbl(file, BINARY_TBL, 0, 2, types, forms, nullptr, name, status);
  for (int row = 1; row <= rows; ++row) {
    double flux = row * 1.25;
    fits_write_col(file, TINT, 1, row, 1, 1, &row, status);
    fits_write_col(file, TDOUBLE, 2, row, 1, 1, &flux, status);
  }
}

void writeInput(const std::string& path, const CompressedImageRecipe& image) {
  int status = 0;
  fitsfile* file = nullptr;
  fits_create_file(&file, ("!" + path).c_str(), &status);
  long axes[] = {12, 10};
  std::vector<short> samples(12 * 10);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<short>(i * 331 - 9000);
  fits_create_img(file, SHORT_IMG, 2, axes, &status);
  fits_write_img(file, TSHORT, 1, static_cast<LONGLONG>(samples.size()), samples.data(), &status);
  writeTable(file, "BEFORE", 7, &status);
  addCompressedImage(file, image, &status);
  writeTable(file, "AFTER", 5, &status);
  fits_close_file(file, &status);
  ASSERT_EQ(status, 0) << cfitsioError(status);
}

// Where each HDU of a file begins, its data begin and end (cfitsio's
// offsets), and, for the compressed image, where its table's rows (the tile
// descriptors) and its heap (the compressed tiles) lie.
struct Layout {
  std::vector<LONGLONG> header, data, dataEnd;  // dataEnd: before the padding
  LONGLONG rowsBegin = 0, rowsEnd = 0, heapBegin = 0, heapEnd = 0;
  LONGLONG naxis1 = 0, naxis2 = 0, pcount = 0;
};

Layout layoutOf(const std::string& path) {
  Layout layout;
  int status = 0;
  fitsfile* file = nullptr;
  fits_open_file(&file, path.c_str(), READONLY, &status);
  int count = 0;
  fits_get_num_hdus(file, &count, &status);
  for (int hdu = 1; hdu <= count && status == 0; ++hdu) {
    LONGLONG header = 0, data = 0, end = 0;
    fits_movabs_hdu(file, hdu, nullptr, &status);
    fits_get_hduaddrll(file, &header, &data, &end, &status);
    layout.header.push_back(header);
    layout.data.push_back(data);
    // |BITPIX| / 8 x GCOUNT x (PCOUNT + NAXIS1 x ... x NAXISn), from the
    // cards as they are (a compressed image's are its table's).
    int bitpix = 0, axes = 0;
    LONGLONG pcount = 0, gcount = 1, size = 1;
    fits_read_key(file, TINT, "BITPIX", &bitpix, nullptr, &status);
    fits_read_key(file, TINT, "NAXIS", &axes, nullptr, &status);
    for (int axis = 1; axis <= axes; ++axis) {
      LONGLONG length = 0;
      fits_read_key(file, TLONGLONG, ("NAXIS" + std::to_string(axis)).c_str(), &length, nullptr,
                    &status);
      size *= length;
    }
    int missing = 0;
    fits_read_key(file, TLONGLONG, "PCOUNT", &pcount, nullptr, &missing);
    missing = 0;
    fits_read_key(file, TLONGLONG, "GCOUNT", &gcount, nullptr, &missing);
    layout.dataEnd.push_back(data +
                             (axes == 0 ? 0 : std::abs(bitpix) / 8 * gcount * (pcount + size)));
    if (hdu == kDamaged + 1) {
      fits_read_key(file, TLONGLONG, "NAXIS1", &layout.naxis1, nullptr, &status);
      fits_read_key(file, TLONGLONG, "NAXIS2", &layout.naxis2, nullptr, &status);
      fits_read_key(file, TLONGLONG, "PCOUNT", &layout.pcount, nullptr, &status);
      LONGLONG heap = layout.naxis1 * layout.naxis2;
      missing = 0;
      fits_read_key(file, TLONGLONG, "THEAP", &heap, nullptr, &missing);
      layout.rowsBegin = data;
      layout.rowsEnd = data + layout.naxis1 * layout.naxis2;
      layout.heapBegin = data + heap;
      layout.heapEnd = data + heap + layout.pcount;
    }
  }
  fits_close_file(file, &status);
  EXPECT_EQ(status, 0) << cfitsioError(status);
  return layout;
}

// A damaged copy of the input, what was done to it, and which HDUs an error
// may name: the first damaged one, or a later one when the damage changed
// where the HDUs after it begin.
struct Mutant {
  std::string bytes;
  std::string what;
  int firstDamaged = kDamaged;
  int lastBlamed = kDamaged;
  bool mustFail = false;      // exit 0 would mean the damage went unnoticed
  bool lastHduIntact = true;  // where it was, as it was
};

// Uniform enough below `bound` (> 0), and the same with every library: the
// standard fixes mt19937's numbers, not its distributions'.
uint64_t below(std::mt19937& random, uint64_t bound) { return random() % bound; }

std::string hex(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", value);
  return text;
}

// Changes a few bytes in [begin, end): single bits flipped, bytes replaced,
// or a burst of random bytes.
std::string changeBytes(std::string& bytes, LONGLONG begin, LONGLONG end, std::mt19937& random) {
  std::ostringstream what;
  const auto span = static_cast<uint64_t>(end - begin);
  switch (below(random, 3)) {
    case 0: {
      const uint64_t count = 1 + below(random, 3);
      what << count << " bit(s) flipped at";
      for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = static_cast<uint64_t>(begin) + below(random, span);
        const unsigned bit = 1u << below(random, 8);
        bytes[at] = static_cast<char>(static_cast<unsigned char>(bytes[at]) ^ bit);
        what << " " << at << "^" << hex(bit);
      }
      break;
    }
    case 1: {
      const uint64_t count = 1 + below(random, 4);
      what << count << " byte(s) replaced at";
      for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = static_cast<uint64_t>(begin) + below(random, span);
        const unsigned flip = 1 + static_cast<unsigned>(below(random, 255));
        bytes[at] = static_cast<char>(static_cast<unsigned char>(bytes[at]) ^ flip);
        what << " " << at << "^" << hex(flip);
      }
      break;
    }
    default: {
      const uint64_t length = std::min<uint64_t>(1 + below(random, 64), span);
      const uint64_t at = static_cast<uint64_t>(begin) + below(random, span - length + 1);
      for (uint64_t i = 0; i < length; ++i) bytes[at + i] = static_cast<char>(random() & 0xff);
      what << length << " random byte(s) from " << at;
      break;
    }
  }
  return what.str();
}

// The cards whose values are changed, and the values tried besides the
// hostile ones every card gets: values a file could plausibly hold.
struct CardDamage {
  const char* keyword;
  bool sizesTheData;  // a wrong value moves the HDUs after it
  std::vector<std::string> plausible;
};

const std::vector<CardDamage>& cardDamages() {
  static const std::vector<CardDamage> list = {
      {"ZTILE1", false, {"1", "16", "64", "100", "200", "201", "4096"}},
      {"ZTILE2", false, {"1", "2", "16", "64", "150", "151"}},
      {"ZNAXIS", false, {"1", "3", "999", "-2"}},
      {"ZNAXIS1", false, {"1", "64", "201", "400", "100000"}},
      {"ZNAXIS2", false, {"1", "64", "149", "300", "100000"}},
      {"ZBITPIX", false, {"8", "16", "32", "64", "-32", "-64", "12"}},
      {"ZCMPTYPE",
       false,
       {"'RICE_1'", "'GZIP_1'", "'GZIP_2'", "'PLIO_1'", "'HCOMPRESS_1'", "'NOCOMPRESS'",
        "'RICE_ONE'", "'BZIP2_1'", "'NONE'", "''"}},
      {"ZVAL1", false, {"1", "8", "16", "32", "64", "0.5"}},
      {"NAXIS1", true, {"4", "16", "24"}},
      {"NAXIS2", true, {"1", "2", "150", "10000"}},
      {"PCOUNT", true, {"1", "2880", "100000"}},
      {"THEAP", false, {"1", "2880", "100000"}},
  };
  return list;
}

// The value a card holds: the text of its value field, blanks dropped.
std::string valueOf(const std::string& card) {
  std::string value = card.substr(10);
  value = value.substr(0, value.find('/'));
  const size_t first = value.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  value = value.substr(first, value.find_last_not_of(' ') - first + 1);
  // A string without the blanks that pad it: 'RICE_1  ' is 'RICE_1'.
  if (value.size() > 2 && value.front() == '\'' && value.back() == '\'') {
    const size_t last = value.find_last_not_of(' ', value.size() - 2);
    value = value.substr(0, last + 1) + "'";
  }
  return value;
}

// Gives the card `damage` names in HDU kDamaged's header a new value, drawn
// from the plausible ones and from: 0, -1, one off, twice, huge, beyond 64
// bits, a fraction, a string, a logical, none. A card the header lacks is
// added before END.
std::string changeCard(std::string& bytes, const Layout& layout, const CardDamage& damage,
                       std::mt19937& random) {
  const auto headerBegin = static_cast<size_t>(layout.header[kDamaged]);
  const auto headerEnd = static_cast<size_t>(layout.data[kDamaged]);
  std::vector<std::string> cards;
  for (size_t at = headerBegin; at < headerEnd; at += 80) {
    std::string card = bytes.substr(at, 80);
    if (card.compare(0, 8, "END     ") == 0) break;
    cards.push_back(card);
  }
  std::string keyword = damage.keyword;
  keyword.resize(8, ' ');
  auto found = std::find_if(cards.begin(), cards.end(), [&](const std::string& card) {
    return card.compare(0, 8, keyword) == 0;
  });
  const bool absent = found == cards.end();
  std::string original = absent ? "" : valueOf(*found);
  std::string was = absent ? "absent" : "was " + original;
  if (absent && std::string(damage.keyword) == "THEAP") {
    // Without the card the heap follows the rows.
    original = std::to_string(layout.naxis1 * layout.naxis2);
    was += ", the heap at " + original;
  }
  std::vector<std::string> values = damage.plausible;
  char* numberEnd = nullptr;
  const long long number = std::strtoll(original.c_str(), &numberEnd, 10);
  if (!original.empty() && *numberEnd == '\0') {
    values.insert(values.end(),
                  {std::to_string(number + 1), std::to_string(number - 1),
                   std::to_string(number * 2), original + ".5", "'" + original + "'"});
  }
  values.insert(values.end(), {"0", "-1", "-2147483648", "2147483647", "4294967296",
                               "9223372036854775807", "-9223372036854775808",
                               "99999999999999999999999", "1E300", "NAN", "T", "'abc'", ""});
  values.erase(std::remove(values.begin(), values.end(), original), values.end());
  const std::string value = values[below(random, values.size())];
  std::string card = value.empty() ? rawCard(keyword + "= ") : valueCard(damage.keyword, value);
  if (absent) {
    cards.push_back(card);
  } else {
    *found = card;
  }
  bytes.replace(headerBegin, headerEnd - headerBegin, headerText(cards));
  return std::string(damage.keyword) + " = " + (value.empty() ? "(no value)" : value) + " (" + was +
         ")";
}

// Mutant `index` of the input `intact`. Every fourth is of each kind, so that
// any run makes all kinds; the cards are taken in turn.
Mutant mutate(const std::string& intact, const Layout& layout, unsigned subject, int index) {
  std::seed_seq seed{kSeed, subject, static_cast<unsigned>(index)};
  std::mt19937 random(seed);
  Mutant mutant;
  mutant.bytes = intact;
  std::ostringstream what;
  what << "#" << index << " ";
  switch (index % 4) {
    case 0:
      what << "compressed tiles: "
           << changeBytes(mutant.bytes, layout.heapBegin, layout.heapEnd, random);
      break;
    case 1:
      what << "tile descriptors: "
           << changeBytes(mutant.bytes, layout.rowsBegin, layout.rowsEnd, random);
      break;
    case 2: {
      const std::vector<CardDamage>& damages = cardDamages();
      // Each file starts at a card of its own, so that a short run changes
      // every card in some file.
      const CardDamage& damage =
          damages[(static_cast<size_t>(index / 4) + subject) % damages.size()];
      what << "card " << changeCard(mutant.bytes, layout, damage, random);
      if (damage.sizesTheData) {
        mutant.lastBlamed = kHdus - 1;
        mutant.lastHduIntact = false;
      }
      break;
    }
    default: {
      const uint64_t length = below(random, intact.size());
      mutant.bytes.resize(length);
      const auto at = static_cast<LONGLONG>(length);
      int hdu = kHdus - 1;
      while (hdu > 0 && layout.header[static_cast<size_t>(hdu)] > at) --hdu;
      mutant.firstDamaged = hdu;
      mutant.lastBlamed = hdu;
      mutant.lastHduIntact = false;
      // Cut inside a header or the data: the HDU cannot be read whole.
      // (Cut at its first byte, the file ends after the HDU before; cut in
      // the padding after its data, nothing of it is lost.)
      mutant.mustFail = at > layout.header[static_cast<size_t>(hdu)] &&
                        at < layout.dataEnd[static_cast<size_t>(hdu)];
      what << "cut to " << length << " of " << intact.size() << " bytes, in "
           << (hdu == 0 ? std::string("the primary") : "extension " + std::to_string(hdu));
      break;
    }
  }
  mutant.what = what.str();
  return mutant;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int mutationCount() {
  const char* text = std::getenv("FITSFLOAT_MUTATIONS");
  if (text == nullptr || *text == '\0') return kDefaultMutations;
  return std::max(1, std::atoi(text));
}

// The intact input and what the program made of it.
struct Intact {
  std::string input;
  Layout layout;
  std::string output;
  Layout written;  // the output's layout
};

// How a run ended, and what it left.
enum class Ending { kExit0, kExit1, kOtherExit, kSignal, kHang };
constexpr int kEndings = 5;

struct Outcome {
  ProgramResult result;
  Ending ending = Ending::kExit0;
  std::chrono::steady_clock::duration took{};
  std::string log;
  std::optional<std::string> output;  // none when the program wrote none
};

Outcome runOn(const TempDir& dir, const Mutant& mutant) {
  dir.write("in.fit", mutant.bytes);
  std::filesystem::remove(dir.file("out.fit"));
  std::filesystem::remove(dir.file("FITS-LOG.txt"));
  Outcome run;
  const auto started = std::chrono::steady_clock::now();
  run.result = runProgram(dir.path(), "in.fit\nout.fit\n", {}, kTimeoutSeconds);
  run.took = std::chrono::steady_clock::now() - started;
  switch (run.result.exitCode) {
    case 0:
      run.ending = Ending::kExit0;
      break;
    case 1:
      run.ending = Ending::kExit1;
      break;
    case -1:
      // runProgram kills the program only when its time is up.
      run.ending =
          run.took >= std::chrono::seconds(kTimeoutSeconds) ? Ending::kHang : Ending::kSignal;
      break;
    default:
      run.ending = Ending::kOtherExit;
      break;
  }
  run.log = dir.read("FITS-LOG.txt");
  if (dir.exists("out.fit")) run.output = readFile(dir.file("out.fit"));
  return run;
}

// The log's last line without its CR LF; "" when the log does not end in one.
std::string lastLine(const std::string& log) {
  if (!log.ends_with("\r\n")) return "";
  const std::string_view lines(log.data(), log.size() - 2);
  const size_t end = lines.rfind("\r\n");
  return std::string(end == std::string_view::npos ? lines : lines.substr(end + 2));
}

// The HDU an error names: k for "input file 'in.fit' extension k", 0 for the
// input alone (its primary), -1 for none.
int blamedHdu(const std::string& message) {
  constexpr std::string_view kInput = "input file 'in.fit'";
  constexpr std::string_view kExtension = " extension ";
  const size_t input = message.find(kInput);
  if (input == std::string::npos) return -1;
  const size_t extension = input + kInput.size();
  if (message.compare(extension, kExtension.size(), kExtension) != 0) return 0;
  return std::atoi(message.c_str() + extension + kExtension.size());
}

// The rules the run on `mutant` broke; none when it ended as it should.
std::vector<std::string> rulesBroken(const Mutant& mutant, const Outcome& run,
                                     const Intact& intact) {
  std::vector<std::string> broken;
  const ProgramResult& result = run.result;
  switch (run.ending) {
    case Ending::kExit0:
    case Ending::kExit1:
      break;
    case Ending::kSignal:
      broken.push_back("killed by a signal");
      break;
    case Ending::kHang:
      broken.push_back("still running after " + std::to_string(kTimeoutSeconds) + " s");
      break;
    case Ending::kOtherExit:
      broken.push_back("exit code " + std::to_string(result.exitCode));
      break;
  }
  if (!result.standardOutput.empty()) broken.push_back("wrote to standard output");
  const std::string output = run.output.value_or("");
  if (run.ending == Ending::kExit0) {
    if (run.log.find("\r\nERROR: ") != std::string::npos) {
      broken.push_back("exit 0 with an ERROR line");
    }
    if (!result.standardError.empty()) broken.push_back("exit 0 with " + result.standardError);
    if (!run.output) broken.push_back("exit 0 without an output");
    if (mutant.mustFail) broken.push_back("exit 0 from a file that lost a part of an HDU");
    // The table after the damage is copied as from the intact file.
    const auto lastHdu = static_cast<size_t>(intact.written.header[kHdus - 1]);
    const size_t tail = intact.output.size() - lastHdu;
    if (mutant.lastHduIntact &&
        (output.size() < tail ||
         output.compare(output.size() - tail, tail, intact.output, lastHdu, tail) != 0)) {
      broken.push_back("exit 0 without the last HDU as from the intact file");
    }
  }
  if (run.ending == Ending::kExit1) {
    const std::string message = lastLine(run.log);
    const int blamed = blamedHdu(message);
    if (message.rfind("ERROR: ", 0) != 0) {
      broken.push_back("exit 1, the log's last line \"" + message.substr(0, 160) + "\"");
    } else if (result.standardError.find(message + "\n") == std::string::npos) {
      broken.push_back("exit 1, \"" + message + "\" not on standard error: \"" +
                       result.standardError + "\"");
    } else if (blamed < mutant.firstDamaged || blamed > mutant.lastBlamed) {
      broken.push_back("exit 1 naming the wrong HDU: " + message);
    }
  }
  // Whichever the exit, the HDUs before the damage are written whole.
  if ((run.ending == Ending::kExit0 || run.ending == Ending::kExit1) && mutant.firstDamaged > 0) {
    const auto before =
        static_cast<size_t>(intact.written.header[static_cast<size_t>(mutant.firstDamaged)]);
    if (output.size() < before || output.compare(0, before, intact.output, 0, before) != 0) {
      broken.push_back("the HDUs before the damage not written as from the intact file");
    }
  }
  return broken;
}

// The runs' endings, their count of each, and the first mutants that broke a
// rule.
struct Tally {
  int endings[kEndings] = {};
  int failed = 0;
  std::vector<std::string> failures;
  std::chrono::steady_clock::duration slowest{};
  std::string slowestMutant;
  long largestKb = 0;  // peak resident memory
  std::string largestMutant;

  void add(const Mutant& mutant, const Outcome& run, const std::vector<std::string>& broken) {
    ++endings[static_cast<int>(run.ending)];
    if (run.took > slowest) {
      slowest = run.took;
      slowestMutant = mutant.what;
    }
    if (run.result.peakMemoryKb > largestKb) {
      largestKb = run.result.peakMemoryKb;
      largestMutant = mutant.what;
    }
    if (broken.empty()) return;
    ++failed;
    if (failures.size() == kFailuresShown) return;
    std::string line = mutant.what + ": ";
    for (size_t i = 0; i < broken.size(); ++i) line += (i == 0 ? "" : "; ") + broken[i];
    failures.push_back(line);
  }

  int count(Ending ending) const { return endings[static_cast<int>(ending)]; }
};

class MutationTest : public testing::TestWithParam<unsigned> {};

TEST_P(MutationTest, EveryRunEndsWithItsExitCodeAndLog) {
  const std::vector<Subject> all = subjects();
  const unsigned subjectNumber = GetParam();
  const Subject& subject = all[subjectNumber];
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(writeInput(dir.file("in.fit"), subject.image));
  Intact intact;
  intact.input = readFile(dir.file("in.fit"));
  intact.layout = layoutOf(dir.file("in.fit"));
  ASSERT_EQ(intact.layout.header.size(), static_cast<size_t>(kHdus));
  ASSERT_LT(intact.layout.rowsBegin, intact.layout.rowsEnd);
  ASSERT_LT(intact.layout.heapBegin, intact.layout.heapEnd);

  // The intact file converts, and its output is what the HDUs before the
  // damage must be written as.
  const ProgramResult intactRun = runProgram(dir.path(), "in.fit\nout.fit\n");
  ASSERT_EQ(intactRun.exitCode, 0) << intactRun.standardError;
  intact.output = readFile(dir.file("out.fit"));
  intact.written = layoutOf(dir.file("out.fit"));
  ASSERT_EQ(intact.written.header.size(), static_cast<size_t>(kHdus));

  const char* keep = std::getenv("FITSFLOAT_KEEP_MUTANTS");
  const int mutants = mutationCount();
  Tally tally;
  const auto started = std::chrono::steady_clock::now();
  for (int index = 0; index < mutants; ++index) {
    const Mutant mutant = mutate(intact.input, intact.layout, subjectNumber, index);
    const Outcome run = runOn(dir, mutant);
    const std::vector<std::string> broken = rulesBroken(mutant, run, intact);
    tally.add(mutant, run, broken);
    if (!broken.empty() && keep != nullptr && *keep != '\0') {
      std::filesystem::create_directories(keep);
      std::ofstream(std::string(keep) + "/" + subject.name + "-" + std::to_string(index) + ".fit",
                    std::ios::binary)
          << mutant.bytes;
    }
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  std::ostringstream summary;
  summary << subject.name << ": " << mutants << " mutants in " << seconds.count()
          << " s: exit 0: " << tally.count(Ending::kExit0)
          << ", exit 1: " << tally.count(Ending::kExit1)
          << ", signal: " << tally.count(Ending::kSignal)
          << ", hang: " << tally.count(Ending::kHang)
          << ", other exit: " << tally.count(Ending::kOtherExit) << "; " << tally.failed
          << " broke a rule";
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(tally.slowest).count();
  std::ostringstream extremes;
  extremes << "  the slowest run: " << milliseconds << " ms (" << tally.slowestMutant
           << ")\n  the largest: " << tally.largestKb / 1024 << " MiB (" << tally.largestMutant
           << ")";
  if (tally.failed == 0) {
    std::printf("%s\n%s\n", summary.str().c_str(), extremes.str().c_str());
    return;
  }
  std::string shown;
  for (const std::string& line : tally.failures) shown += "\n  " + line;
  ADD_FAILURE() << summary.str() << "; the first of them:" << shown
                << "\n(FITSFLOAT_KEEP_MUTANTS=DIR writes them out as DIR/" << subject.name
                << "-N.fit)\n"
                << extremes.str();
}

INSTANTIATE_TEST_SUITE_P(CompressedMutants, MutationTest,
                         testing::Range(0u, static_cast<unsigned>(subjects().size())),
                         [](const testing::TestParamInfo<unsigned>& param) {
                           return std::string(subjects()[param.param].name);
                         });

}  // namespace
}  // namespace fitsfloat
