#pragma once

// The text exposition format, version 0.0.4.

#include <string>

#include "prom/model.h"

namespace prom {

// Appends the family's "# HELP" and "# TYPE" lines and one line per series.
void AppendTextFamily(std::string& out, const MetricFamily& family);

}  // namespace prom
