// One conversion of a batch, written so that whatever stops it, a crash or
// a kill, the next run sees each of its files whole or not at all: the
// output and the log are written under temporary names and given theirs
// once complete, the log last, since the log is the record that the file is
// done (see finished_conversion.h).
#ifndef FITSFLOAT_BATCH_REPLACING_CONVERSION_H_
#define FITSFLOAT_BATCH_REPLACING_CONVERSION_H_

#include "batch/batch_plan.h"
#include "platform/files.h"
#include "run/file_conversion.h"

namespace fitsfloat {

// Converts `item` as convertFile does, with the same bytes in its output and
// log and the same exit code, but through Files::openReplacing. The log of an
// earlier run is emptied first, so that no log outlives the output it
// vouched for. When `durable`, each file and each change of name reaches the disk
// before the next step.
int convertReplacing(Files& files, const BatchItem& item, bool durable, const ReportLine& report);

// The directory that holds `path`, as a name to give Files.
std::string directoryOf(std::string_view path);

}  // namespace fitsfloat

#endif  // FITSFLOAT_BATCH_REPLACING_CONVERSION_H_
