#include "util/usable_cpus.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace util {
namespace {

// The mask is sized from the CPUs the kernel knows of, so that machines with more than
// CPU_SETSIZE (1024) CPUs are counted too.
struct CpuSetDeleter {
  void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};

std::optional<int> AffinityCpus() {
  const int possible = std::max(static_cast<int>(std::thread::hardware_concurrency()), CPU_SETSIZE);
  const std::unique_ptr<cpu_set_t, CpuSetDeleter> mask(CPU_ALLOC(possible));
  if (!mask) return std::nullopt;
  const size_t size = CPU_ALLOC_SIZE(possible);
  if (::sched_getaffinity(0, size, mask.get()) != 0) return std::nullopt;
  return CPU_COUNT_S(size, mask.get());
}

// The process's cgroup v2 path ("/system.slice/x.service"), from the "0::PATH" line.
std::optional<std::string> CgroupPath() {
  std::ifstream file("/proc/self/cgroup");
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("0::")) return line.substr(3);
  }
  return std::nullopt;
}

// The smallest quota on the way from the process's cgroup up to the root of the hierarchy.
std::optional<int> QuotaCpus() {
  std::optional<std::string> path = CgroupPath();
  if (!path || !path->starts_with('/')) return std::nullopt;
  std::optional<int> smallest;
  while (true) {
    std::ifstream file("/sys/fs/cgroup" + *path + (path->ends_with('/') ? "" : "/") + "cpu.max");
    std::string line;
    if (std::getline(file, line)) {
      if (const std::optional<int> cpus = CpusOfQuota(line)) smallest = std::min(smallest.value_or(*cpus), *cpus);
    }
    if (*path == "/") return smallest;
    path->erase(std::max<size_t>(path->rfind('/'), 1));
  }
}

std::optional<int64_t> ParseCount(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<int> CpusOfQuota(std::string_view cpu_max) {
  const size_t space = cpu_max.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::optional<int64_t> quota = ParseCount(cpu_max.substr(0, space));
  const std::optional<int64_t> period = ParseCount(cpu_max.substr(space + 1));
  if (!quota || !period) return std::nullopt;
  const int64_t cpus = *quota / *period + (*quota % *period != 0 ? 1 : 0);
  return static_cast<int>(std::min<int64_t>(cpus, 1 << 20));
}

int UsableCpus() {
  int cpus = AffinityCpus().value_or(static_cast<int>(std::thread::hardware_concurrency()));
  if (const std::optional<int> quota = QuotaCpus()) cpus = std::min(cpus, *quota);
  return std::max(cpus, 1);
}

}  // namespace util
