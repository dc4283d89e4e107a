/*
 * Writes the status line and header fields of a response onto the end of a caller's string. The
 * handler's fields come first, filtered and with their values cleaned of line breaks, and then
 * those the server adds itself. Content-Length is taken from the buffered body, so the response
 * must be complete before its head is built. The formatted date is kept per thread, so threads
 * share no state here.
 */
#include "httpserver/response_head.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "http/sniff.h"
#include "http/status.h"
#include "util/ascii.h"

namespace httpserver {
namespace {

// Fields that the server writes itself from the buffered body and the connection's state.
bool IsFramingField(std::string_view name) {
  return util::EqualFold(name, "Content-Length") || util::EqualFold(name, "Transfer-Encoding") ||
         util::EqualFold(name, "Connection");
}

// A name with a blank, a colon or a line break in it would change how the client reads the line.
bool IsValidFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!util::IsTokenChar(c)) return false;
  }
  return true;
}

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  // A line break left in a value could start another field or end the head early. "a\r\nb" becomes
  // "a", two blanks and "b".
  for (char c : value) out += (c == '\r' || c == '\n') ? ' ' : c;
  out += "\r\n";
}

void AppendNumber(std::string& out, uint64_t number) {
  // The largest 64-bit number has 20 digits, so to_chars has room enough and its error needs no
  // check.
  std::array<char, 24> digits;
  auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
  out.append(digits.data(), end);
}

// The Date value of the current second, formatted once per second and thread.
std::string_view CurrentDate() {
  thread_local std::time_t formatted_second = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != formatted_second) {
    text = HttpDate(now);
    formatted_second = now;
  }
  // The view points to this thread's `text`, which a later call may rewrite, so it has to be used
  // at once, as AppendField does.
  return text;
}

}  // namespace

std::string HttpDate(std::time_t time) {
  // Fixed tables keep the names English whatever the locale. tm_wday counts from Sunday as 0 and
  // tm_mon from January as 0, which is the order here.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[64];
  // tm_year counts from 1900, so 106 prints as 2006.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

// Connection::Send asks this too, so the head and the bytes after it agree on whether there is a
// body.
bool StatusAllowsBody(int status) { return status >= 200 && status != 204 && status != 304; }

void AppendResponseHead(std::string& out, const http::BufferedResponse& response, std::string_view connection) {
  int status = response.status();
  out += "HTTP/1.1 ";
  AppendNumber(out, static_cast<uint64_t>(status));
  out += ' ';
  out += http::StatusText(status);
  out += "\r\n";
  const http::Headers& header = response.header();
  for (const auto& [name, value] : header.All()) {
    // A Content-Length set by the handler could contradict the real body size, so framing fields
    // are skipped here.
    if (IsValidFieldName(name) && !IsFramingField(name)) AppendField(out, name, value);
  }
  bool has_body = StatusAllowsBody(status);
  if (has_body && !response.body().empty() && !header.Has("Content-Type")) {
    AppendField(out, "Content-Type", http::DetectContentType(response.body()));
  }
  if (!header.Has("Date")) AppendField(out, "Date", CurrentDate());
  // An empty body still gets "Content-Length: 0", which tells a client on a kept-alive connection
  // that the response is over.
  if (has_body) {
    out += "Content-Length: ";
    AppendNumber(out, response.body().size());
    out += "\r\n";
  }
  if (!connection.empty()) AppendField(out, "Connection", connection);
  // The empty line ends the head; whatever follows is body.
  out += "\r\n";
}

}  // namespace httpserver
