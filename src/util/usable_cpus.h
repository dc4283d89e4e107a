#pragma once

#include <optional>
#include <string_view>

namespace util {

// How many CPUs this process may keep busy at once: the CPUs of its affinity mask (as set by
// taskset, systemd's CPUAffinity= or a cpuset), fewer where a cgroup v2 CPU quota (cpu.max, of its
// cgroup or any above it) allows less, rounded up; at least 1.
int UsableCpus();

// The CPUs that one line of a cgroup v2 "cpu.max" file allows ("QUOTA PERIOD", in microseconds),
// rounded up; none when it sets no quota ("max ...") or cannot be read.
std::optional<int> CpusOfQuota(std::string_view cpu_max);

}  // namespace util
