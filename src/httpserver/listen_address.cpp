/*
 * Takes a listen address apart, checks it and puts one together again. SplitHostPort cuts at the
 * last colon and hands the port on as unchecked text, which ParsePort turns into a number.
 * JoinHostPort goes the other way and restores the brackets that the split removed. Bad input
 * comes back as an error that quotes it.
 */
#include "httpserver/listen_address.h"

namespace httpserver {
namespace {

util::Error AddressError(std::string_view address, std::string_view why) {
  return util::Error("address " + std::string(address) + ": " + std::string(why));
}

constexpr std::string_view kMissingPort = "missing port in address";
constexpr std::string_view kTooManyColons = "too many colons in address";

}  // namespace

// "[::1]:80" has its last colon at 5 and its ']' at 4, which gives the host "::1" and the port
// "80".
util::Result<HostPort> SplitHostPort(std::string_view address) {
  size_t last_colon = address.rfind(':');
  if (last_colon == std::string_view::npos) return AddressError(address, kMissingPort);
  std::string_view host;
  // Where the search for stray brackets starts: at 0, or just past the bracket that has already
  // been accounted for.
  size_t no_open_bracket_from = 0;
  size_t no_close_bracket_from = 0;
  // front() needs a non-empty address, which the colon found above guarantees.
  if (address.front() == '[') {
    // The first ']' must come right before the last ':'.
    size_t close = address.find(']');
    if (close == std::string_view::npos) return AddressError(address, "missing ']' in address");
    // "[::1]" ends at its bracket, so the port is missing; in "[::1]:80:90" a colon follows the
    // bracket but is not the last one, so there are too many.
    if (close + 1 != last_colon) {
      bool colon_follows = close + 1 < address.size() && address[close + 1] == ':';
      return AddressError(address, colon_follows ? kTooManyColons : kMissingPort);
    }
    host = address.substr(1, close - 1);
    no_open_bracket_from = 1;
    no_close_bracket_from = close + 1;
  } else {
    host = address.substr(0, last_colon);
    if (host.find(':') != std::string_view::npos) return AddressError(address, kTooManyColons);
  }
  if (address.find('[', no_open_bracket_from) != std::string_view::npos) {
    return AddressError(address, "unexpected '[' in address");
  }
  if (address.find(']', no_close_bracket_from) != std::string_view::npos) {
    return AddressError(address, "unexpected ']' in address");
  }
  return HostPort{std::string(host), std::string(address.substr(last_colon + 1))};
}

util::Result<uint16_t> ParsePort(std::string_view port) {
  std::string_view digits = port;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return util::Error("lookup tcp/" + std::string(port) + ": unknown port");
    // Growth stops above 65535, so the value stays at 655359 or less and cannot overflow. The loop
    // still runs on, so a later letter is reported as an unknown port.
    if (value <= 0xFFFF) value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  // "-0" passes as 0, while "-1" is refused.
  if (value > 0xFFFF || (negative && value != 0)) return AddressError(port, "invalid port");
  return static_cast<uint16_t>(value);
}

std::string JoinHostPort(std::string_view host, uint16_t port) {
  std::string joined = host.find(':') == std::string_view::npos ? std::string(host) : "[" + std::string(host) + "]";
  return joined + ":" + std::to_string(port);
}

}  // namespace httpserver
