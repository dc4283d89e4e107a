#pragma once

// The figures of this process that its metrics report, read from /proc and the resource limits
// when asked: nothing runs in the background.

#include <cstdint>
#include <optional>
#include <string_view>

namespace selfstats {

// The fields of /proc/<pid>/stat that the metrics use, in the kernel's units.
struct ProcStat {
  uint64_t user_ticks = 0;
  uint64_t system_ticks = 0;
  uint64_t start_ticks = 0;  // after boot
  uint64_t virtual_memory_bytes = 0;
  uint64_t resident_pages = 0;
};

// Parses the text of /proc/<pid>/stat; nullopt when it does not have that form.
std::optional<ProcStat> ParseProcStat(std::string_view text);

struct ProcessSnapshot {
  // Each is missing when /proc could not tell it.
  std::optional<double> cpu_seconds;
  std::optional<double> virtual_memory_bytes;
  std::optional<double> resident_memory_bytes;
  std::optional<double> open_fds;
  // Soft limits; "unlimited" is the largest limit value, as the kernel writes it.
  double max_fds = 0;
  double virtual_memory_max_bytes = 0;
};

ProcessSnapshot TakeProcessSnapshot();

// The number of open descriptors. Since Linux 6.2 the size of /proc/self/fd tells it at once;
// before, the folder is listed, at a cost that grows with the count (about 1 us a descriptor).
std::optional<double> CountOpenFds();
// The listing, less the descriptor that the listing itself holds.
std::optional<double> ListOpenFds();

// Seconds since the Unix epoch; missing when /proc could not tell it.
std::optional<double> ProcessStartTime();

}  // namespace selfstats
