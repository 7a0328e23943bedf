// One conversion of a batch, written so that whatever stops it, a crash, a
// kill or a failure, each of its files is whole or not there, and a log is
// there only beside the output it tells of: the output is written under a
// temporary name, the log in memory, and once both are complete they are
// given their names, the output first, since the log is the record that the
// file is done (see finished_conversion.h). A conversion that fails never
// changes the output, nor a finished conversion's log, that was there.
#ifndef FITSFLOAT_BATCH_REPLACING_CONVERSION_H_
#define FITSFLOAT_BATCH_REPLACING_CONVERSION_H_

#include <functional>

#include "batch/batch_plan.h"
#include "platform/files.h"
#include "run/file_conversion.h"

namespace fitsfloat {

// Converts `item` as convertFile does, with the same bytes in its output and
// log, and returns its exit code, but through Files::openReplacing, reading
// the input beside any other reader, and:
// - the output and its log get their names only when the conversion ended
//   well and both were written whole, the output first; `naming` is called
//   just before the first change of a name (then the conversion must not be
//   cut short). A log of an earlier conversion that this one's does not
//   equal is removed before the output is renamed: no log ever stands beside
//   an output that it does not tell of.
// - a conversion that failed leaves the output of that name as it was, and
//   a log that tells of a finished conversion; its own log, which ends with
//   its ERROR line, takes the place of any other log of the name (another
//   failure's, or a part a machine that went down left), but where the
//   output could not be written (a full disk, a quota) only a free name.
// A log that cannot be written, and a name that cannot be given, fail the
// conversion with their reason reported. When `durable`, each file and each
// change of name reaches the disk before the next step.
int convertReplacing(Files& files, const BatchItem& item, bool durable, const ReportLine& report,
                     const std::function<void()>& naming);

}  // namespace fitsfloat

#endif  // FITSFLOAT_BATCH_REPLACING_CONVERSION_H_
