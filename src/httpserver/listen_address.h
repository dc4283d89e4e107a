#pragma once

// Listen addresses in the "host:port" form, split and checked with the rules and error texts that
// operators know from Go servers.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace httpserver {

struct HostPort {
  std::string host;  // without the brackets of an IPv6 literal; empty for "all addresses"
  std::string port;
};

// "0.0.0.0:9098", "[::]:9098", ":9098". Errors read "address :::9098: too many colons in address",
// "address 9098: missing port in address", and so on.
util::Result<HostPort> SplitHostPort(std::string_view address);

// A port number: decimal, optionally signed, empty for 0. Errors read "address 99999: invalid
// port", or "lookup tcp/http: unknown port" for a name (service names are not looked up).
util::Result<uint16_t> ParsePort(std::string_view port);

// "host:port", with brackets around a host that contains a colon.
std::string JoinHostPort(std::string_view host, uint16_t port);

}  // namespace httpserver
