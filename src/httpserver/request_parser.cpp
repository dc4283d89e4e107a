#include "httpserver/request_parser.h"

#include <strings.h>

#include "http/path.h"

namespace httpserver {
namespace beast = boost::beast;

namespace {

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

}  // namespace

RequestParser::RequestParser(http::Request& request) : request_(request) {
  request_.method.clear();
  request_.target.clear();
  request_.path.clear();
  request_.raw_query.clear();
  request_.header = http::Headers();
  request_.body.clear();
}

void RequestParser::on_request_impl(beast::http::verb, string_view method_text, string_view target, int version,
                                    error_code& error) {
  request_.method.assign(View(method_text));
  request_.target.assign(View(target));
  version_ = version;
  if (http::ParseTarget(View(target), request_.path, request_.raw_query)) error = beast::http::error::bad_target;
}

void RequestParser::on_field_impl(beast::http::field field, string_view name, string_view value, error_code&) {
  request_.header.Add(View(name), View(value));
  if (field == beast::http::field::expect && value.size() == 12 && strncasecmp(value.data(), "100-continue", 12) == 0) {
    expects_continue_ = true;
  }
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length, error_code&) {
  // Beast has already held the length against the body limit.
  if (content_length) request_.body.reserve(*content_length);
}

std::size_t RequestParser::on_body_impl(string_view body, error_code&) {
  request_.body.append(body.data(), body.size());
  return body.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  request_.body.append(body.data(), body.size());
  return body.size();
}

}  // namespace httpserver
