#pragma once

// What a handler sees of one HTTP exchange: the parsed request and a response writer. The HTTP
// server (httpserver/) fills these from the wire; handlers never see the socket.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// Header fields in arrival order; names compare without regard to case.
class Headers {
 public:
  // The first value of the field, or an empty text.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of the field by this one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// The request's body is kept only for the requests that the server is told take one; for every
// other request it is read off the wire and dropped.
struct Request {
  std::string method;     // as sent: "GET", "HEAD", ...
  std::string target;     // the request-target as sent
  std::string path;       // the target's path, percent-decoded
  std::string raw_query;  // the text after '?', without it
  Headers header;
  std::string body;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual Headers& Header() = 0;
  // Sets the status; only the first call (or the first Write, which implies 200) counts.
  virtual void WriteHeader(int status) = 0;
  // Appends to the body, which the server sends once the handler returns.
  virtual void Write(std::string_view bytes) = 0;
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

// The standard error reply: "Content-Type" "text/plain; charset=utf-8", "X-Content-Type-Options"
// "nosniff", the status, and the text with a line feed as the body.
void Error(ResponseWriter& writer, std::string_view text, int status);

// The standard not-found reply: 404 "404 page not found\n".
void NotFound(ResponseWriter& writer, const Request& request);

}  // namespace http
