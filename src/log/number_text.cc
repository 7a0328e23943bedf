// Text of the numbers in the run log. The digits come from one exact decimal
// conversion to 18 significant digits, which is then cut to the form's digit
// count by looking at a single deciding digit, so the log reads the same
// whatever the platform's own float printing would round to.
#include "log/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fitsfloat {

std::string numberText(long double value, int digits) {
  if (value == 0 || std::isnan(value)) return " 0 ";  // negative zero too
  const char sign = value < 0 ? '-' : ' ';
  if (std::isinf(value)) return sign + ("9." + std::string(digits - 1, '9')) + "E+998 ";

  // "d.ddddddddddddddddde+x": glibc converts exactly and rounds in the current mode,
  // which the run keeps at nearest-even.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17Le", std::fabs(value));
  const std::string all = std::string(1, buf[0]) + std::string(buf + 2, 17);
  int point = std::atoi(buf + 20) + 1;  // digits in front of the point: 0.N x 10^point

  // Only the digit after the kept ones decides; a 5 rounds towards an even last digit
  // no matter what follows it.
  std::string kept = all.substr(0, digits);
  const char deciding = all[digits];
  if (deciding > '5' || (deciding == '5' && (kept.back() - '0') % 2 == 1)) {
    int i = digits - 1;
    for (; i >= 0 && kept[i] == '9'; --i) kept[i] = '0';
    if (i >= 0) {
      ++kept[i];
    } else {  // all nines: 0.99...9 became 0.10...0 one decade up
      kept.front() = '1';
      ++point;
    }
  }
  kept.erase(kept.find_last_not_of('0') + 1);
  const int k = static_cast<int>(kept.size());

  std::string body;
  if (point > digits || k - point > digits) {
    const int exponent = point - 1;
    body = kept.substr(0, 1);
    if (k > 1) body.append(".").append(kept, 1);
    body += (exponent >= 0 ? "E+" : "E-") + std::to_string(std::abs(exponent));
  } else if (point >= k) {
    body = kept + std::string(point - k, '0');
  } else if (point >= 1) {
    body = kept.substr(0, point) + "." + kept.substr(point);
  } else {
    body.append(".").append(-point, '0').append(kept);
  }
  return sign + body + " ";
}

}  // namespace fitsfloat
