// Whether a batch need not convert a file again: what `-n` keeps. A batch
// gives an output its name only when it is whole, then its log, so a log
// that tells of a conversion that ended well vouches for the output beside
// it; anything less, and the file is converted again. A log of that name is
// whole whenever it is there, so it is read as it is, beside any other
// reader: another batch reading it is no sign of a conversion under way.
#ifndef FITSFLOAT_BATCH_FINISHED_CONVERSION_H_
#define FITSFLOAT_BATCH_FINISHED_CONVERSION_H_

#include <string>

#include "platform/files.h"

namespace fitsfloat {

// Whether `output` and its log `log` are there and the log is that of a
// finished conversion into `output`: it names `output` as its output, has
// logged an output header, ends a line and holds no "ERROR: " line; and the
// output holds whole FITS blocks, at least one. False when any of them
// cannot be read: converting again costs only time.
bool isFinishedConversion(Files& files, const std::string& output, const std::string& log);

}  // namespace fitsfloat

#endif  // FITSFLOAT_BATCH_FINISHED_CONVERSION_H_
