/*
 * Sets a gauge to the wall clock, dividing as a double so that the fraction survives.
 */
#include "prom/series.h"

namespace prom {

void GaugeSeries::SetToCurrentTime() {
  auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch());
  Set(static_cast<double>(since_epoch.count()) / 1e9);
}

}  // namespace prom
