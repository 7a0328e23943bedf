/*
 * Writes the header's values to the log, taking a card position of 0 as not found; the position of
 * NAXIS1 alone decides for both dimensions.
 */
#include "run/header_values_log.h"

namespace fitsfloat {

void logHeaderValues(RunLog& log, const HeaderInfo& info) {
  if (info.bitpixCardPos != 0) log.logBitpix(info.bitpix);
  if (info.naxis1CardPos != 0) log.logDimensions(info.naxis1, info.naxis2);
  if (info.bscaleCardPos != 0) log.logBscale(info.bscale);
  if (info.bzeroCardPos != 0) log.logBzero(info.bzero);
  if (info.dateObsCardPos != 0) {
    log.logObservationDate(info.obsYear, info.obsMonth, info.obsDay, info.obsHour, info.obsMinute,
                           info.obsSecond);
  }
}

}  // namespace fitsfloat
