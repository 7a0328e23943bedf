// What every console shares about a typed line: its length limit, and how a
// scripted run's names are cut from standard input.
#ifndef FITSFLOAT_CONSOLE_TYPED_LINE_H_
#define FITSFLOAT_CONSOLE_TYPED_LINE_H_

#include <cstddef>
#include <string>

namespace fitsfloat {

// The most bytes a typed line keeps; further characters are dropped.
constexpr size_t kMaxLineBytes = 10000;

// One line taken a byte at a time from `readByte` (bool(char*): false at the
// end of the input or on a failed read), so that nothing after the line is
// consumed. LF ends the line and a CR right before it is dropped; the end of
// the input ends the last line. Like a typed line it keeps at most
// kMaxLineBytes bytes: the rest of a longer one is read and dropped, so that
// input without line ends cannot fill the memory.
template <typename ReadByte>
std::string readInputLine(ReadByte readByte) {
  std::string line;
  bool cut = false;
  char byte;
  while (readByte(&byte) && byte != '\n') {
    if (line.size() < kMaxLineBytes) {
      line.push_back(byte);
    } else {
      cut = true;
    }
  }
  if (!cut && !line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace fitsfloat

#endif  // FITSFLOAT_CONSOLE_TYPED_LINE_H_
