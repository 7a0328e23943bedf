#include "batch/finished_conversion.h"

#include <memory>
#include <string_view>

#include "header/fits_header.h"

namespace fitsfloat {
namespace {

// The whole of the file `name`, or false.
bool readWhole(Files& files, const std::string& name, std::string* content) {
  std::unique_ptr<File> file;
  uint64_t bytes = 0;
  if (!files.open(name, Files::Mode::kReadShared, &file).ok() || !file->size(&bytes).ok()) {
    return false;
  }
  content->resize(static_cast<size_t>(bytes));
  size_t got = 0;
  return file->readAt(0, content->data(), content->size(), &got).ok() && got == content->size();
}

}  // namespace

bool isFinishedConversion(Files& files, const std::string& output, const std::string& log) {
  std::optional<FoundFile> found;
  if (!files.lookUp(output, &found).ok() || !found || found->bytes == 0 ||
      found->bytes % kBlockSize != 0) {
    return false;
  }
  std::string text;
  if (!readWhole(files, log, &text)) return false;
  // The log's first block names the input, then the output.
  const size_t names = text.find("\r\n");
  const std::string outputLine = "OUTPUT FILE:  " + output + "\r\n";
  if (names == std::string::npos || text.compare(names + 2, outputLine.size(), outputLine) != 0) {
    return false;
  }
  // The last line of a failed conversion is its error; a header's text is
  // one line, so no other line starts so.
  return text.ends_with("\r\n") && text.find("\r\nOUTPUT FILE HEADER:\r\n") != std::string::npos &&
         !text.starts_with("ERROR: ") && text.find("\r\nERROR: ") == std::string::npos;
}

}  // namespace fitsfloat
