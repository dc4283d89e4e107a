#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "http/buffered_response.h"

namespace httpserver {

// Appends the status line and header fields of a buffered response: the handler's fields (those
// that frame the message excepted, which the server sets), a sniffed Content-Type when the handler
// named none, Date, Content-Length where the status allows a body, and Connection when
// `connection` is not empty. Line breaks in values become blanks; fields with invalid names are dropped.
void AppendResponseHead(std::string& out, const http::BufferedResponse& response, std::string_view connection);

// 1xx, 204 and 304 responses carry no body.
bool StatusAllowsBody(int status);

// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string HttpDate(std::time_t time);

}  // namespace httpserver
