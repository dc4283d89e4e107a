#pragma once

#include <optional>

namespace systemd {

// The decimal number in an environment variable; nullopt when it is unset or not a number.
std::optional<long long> EnvironmentNumber(const char* name);

}  // namespace systemd
