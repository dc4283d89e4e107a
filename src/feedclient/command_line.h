#pragma once

// zelq-feed's command line: where to send, and what. Without a command, the lines of the named
// files (or of standard input) are sent as they are; a command builds one line from its options.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace feedclient {

// The socket path that the package suggests in its configuration file.
inline constexpr std::string_view kDefaultSocketPath = "/run/vyo-exporter/events.sock";

struct Invocation {
  std::string socket_path{kDefaultSocketPath};
  bool help = false;
  std::vector<std::string> files;   // none, or "-": standard input
  std::optional<std::string> line;  // a command's one line
};

// `args` without the program name; `now` (seconds since the epoch) is the graph's default start.
util::Result<Invocation> ParseCommandLine(std::span<const std::string> args, double now);

std::string Usage();

}  // namespace feedclient
