#pragma once

// Byte sizes as written in the configuration: "10MB", "10 mb", "10MiB", "1.5G", "1,024".

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace config {

// A number (digits, "." and "," thousands separators) and a unit of the decimal (k, kb ... e, eb)
// or binary (ki, kib ... ei, eib) kind, or "b" or none; case and surrounding blanks are ignored.
// Fails with the number parser's error, "unhandled size name: UNIT" or "too large: TEXT" (2^64 or more).
util::Result<uint64_t> ParseByteSize(std::string_view text);

}  // namespace config
