#pragma once

#include "util/asio.h"

namespace httpserver {

// The completion token of an awaited operation that reports its failure in `error` instead of
// throwing it.
inline auto Redirect(boost::system::error_code& error) {
  return boost::asio::redirect_error(boost::asio::use_awaitable, error);
}

}  // namespace httpserver
