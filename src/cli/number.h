#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace cli {

// Reads `text` as a floating-point number (digits, an optional fraction, an optional exponent, or
// "Inf"/"Infinity"/"NaN" in any case) and truncates it toward zero: "100", "1e2" and "100.9" give 100.
// Values beyond the 64-bit range saturate at its ends, and NaN gives 0. Errors read like Go's
// strconv.ParseFloat: `strconv.ParseFloat: parsing "abc": invalid syntax`, or "value out of range"
// for a number too large for a double.
util::Result<int64_t> ParseTruncatedInteger(std::string_view text);

}  // namespace cli
