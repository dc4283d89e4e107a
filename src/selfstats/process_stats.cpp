/*
 * Reads this process's CPU time, memory, descriptors and start time from /proc, the clocks and the
 * resource limits on each call, keeping nothing in between. TakeProcessSnapshot and
 * ProcessStartTime both pass /proc/self/stat through ParseProcStat. A failed read becomes an empty
 * text, which does not parse and so leaves the figures that depend on it missing. Ticks and pages
 * become seconds and bytes only after parsing.
 */
#include "selfstats/process_stats.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <string>

#include "util/files.h"

namespace selfstats {
namespace {

// Fields of /proc/<pid>/stat, numbered as in proc(5), counted after the command name.
constexpr int kFirstFieldAfterName = 3;  // state
constexpr int kUserTicksField = 14;
constexpr int kSystemTicksField = 15;
constexpr int kStartTicksField = 22;
constexpr int kVirtualMemoryField = 23;
constexpr int kResidentPagesField = 24;

// The whole of a small /proc file; empty when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  util::Result<std::string> content = util::ReadFile(path);
  return content.ok() ? std::move(content.value) : std::string();
}

// Accepts only text that is a decimal number from end to end: "12x", "-1" and an empty text fail,
// as does a number beyond 64 bits.
bool ParseNumber(std::string_view text, uint64_t& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

double SoftLimit(int resource) {
  rlimit limit{};
  // A failed query is reported as 0, not as a missing value.
  if (::getrlimit(resource, &limit) != 0) return 0;
  return static_cast<double>(limit.rlim_cur);
}

double TicksPerSecond() { return static_cast<double>(::sysconf(_SC_CLK_TCK)); }

double Seconds(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

std::optional<double> ListOpenFds() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return std::nullopt;
  int64_t entries = 0;
  while (const dirent* entry = ::readdir(folder)) {
    // Skips "." and ".."; the descriptors themselves are listed by number.
    if (entry->d_name[0] != '.') entries++;
  }
  ::closedir(folder);
  // With only 0, 1 and 2 open, the listing has 4 entries and the result is 3.
  return static_cast<double>(entries - 1);
}

std::optional<double> CountOpenFds() {
  struct stat folder {};
  // A size of 0 means that the kernel does not tell the count here, so the folder is listed
  // instead.
  if (::stat("/proc/self/fd", &folder) == 0 && folder.st_size > 0) return static_cast<double>(folder.st_size);
  return ListOpenFds();
}

std::optional<ProcStat> ParseProcStat(std::string_view text) {
  // The command name is in parentheses and may itself hold blanks and parentheses.
  size_t name_end = text.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(name_end + 1);
  // Indexed by field number, so the slots below kFirstFieldAfterName stay unused.
  std::array<std::string_view, kResidentPagesField + 1> fields{};
  for (int field = kFirstFieldAfterName; field <= kResidentPagesField; field++) {
    // Each field follows a blank: after the name, " S 1" gives "S" as field 3 and "1" as field 4.
    // A text that ends before the last wanted field is refused here.
    if (rest.empty() || rest.front() != ' ') return std::nullopt;
    rest.remove_prefix(1);
    size_t end = std::min(rest.find_first_of(" \n"), rest.size());
    fields[static_cast<size_t>(field)] = rest.substr(0, end);
    rest.remove_prefix(end);
  }
  auto parse = [&fields](int field, uint64_t& value) { return ParseNumber(fields[static_cast<size_t>(field)], value); };
  ProcStat stat;
  if (!parse(kUserTicksField, stat.user_ticks) || !parse(kSystemTicksField, stat.system_ticks) ||
      !parse(kStartTicksField, stat.start_ticks) || !parse(kVirtualMemoryField, stat.virtual_memory_bytes) ||
      !parse(kResidentPagesField, stat.resident_pages)) {
    return std::nullopt;
  }
  return stat;
}

ProcessSnapshot TakeProcessSnapshot() {
  ProcessSnapshot snapshot;
  if (std::optional<ProcStat> stat = ParseProcStat(ReadSmallFile("/proc/self/stat"))) {
    // At 100 ticks per second, 150 user and 50 system ticks give 2 seconds.
    snapshot.cpu_seconds = static_cast<double>(stat->user_ticks + stat->system_ticks) / TicksPerSecond();
    snapshot.virtual_memory_bytes = static_cast<double>(stat->virtual_memory_bytes);
    snapshot.resident_memory_bytes =
        static_cast<double>(stat->resident_pages) * static_cast<double>(::sysconf(_SC_PAGESIZE));
  }
  snapshot.open_fds = CountOpenFds();
  snapshot.max_fds = SoftLimit(RLIMIT_NOFILE);
  snapshot.virtual_memory_max_bytes = SoftLimit(RLIMIT_AS);
  return snapshot;
}

std::optional<double> ProcessStartTime() {
  std::optional<ProcStat> stat = ParseProcStat(ReadSmallFile("/proc/self/stat"));
  if (!stat) return std::nullopt;
  // The start is counted from boot, suspended time included. The boot clock tells the same without
  // /proc/stat, which a service unit with ProcSubset=pid cannot read.
  double since_start = Seconds(CLOCK_BOOTTIME) - static_cast<double>(stat->start_ticks) / TicksPerSecond();
  // The wall clock less the process's age: 5000 s after boot, a start at tick 200000 with 100
  // ticks per second makes the process 3000 s old.
  return Seconds(CLOCK_REALTIME) - since_start;
}

}  // namespace selfstats
