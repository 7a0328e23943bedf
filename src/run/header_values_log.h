// The log's lines for the values found in a header: one group for each card
// found, in the order the cards are searched.
#ifndef FITSFLOAT_RUN_HEADER_VALUES_LOG_H_
#define FITSFLOAT_RUN_HEADER_VALUES_LOG_H_

#include "header/header_info.h"
#include "log/run_log.h"

namespace fitsfloat {

// Logs BITPIX, the image size, BSCALE, BZERO and DATE-OBS, each only when its
// card was found: a missing card drops its own group and nothing else, and
// default values never give a line.
void logHeaderValues(RunLog& log, const HeaderInfo& info);

}  // namespace fitsfloat

#endif  // FITSFLOAT_RUN_HEADER_VALUES_LOG_H_
