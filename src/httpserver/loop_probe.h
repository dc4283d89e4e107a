#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "util/asio.h"

namespace httpserver {

// Gives each loop a small task and waits until all of them have run it, at most until the
// deadline: true when they all did, so that none is stuck.
bool AllTurn(const std::vector<std::unique_ptr<boost::asio::io_context>>& loops,
             std::chrono::steady_clock::time_point deadline);

}  // namespace httpserver
