#pragma once

#include "httpserver/beast.h"

#include "http/message.h"

namespace httpserver {

// Beast's HTTP/1 request parser, writing one request straight into an http::Request (cleared
// first), with the framing checks that keep a request from being read two ways: an HTTP/1.1
// request has exactly one Host, and a Transfer-Encoding ends in one "chunked". Beast's limits stay
// on: 8 KiB of header, 1 MiB of body. The body is dropped unless KeepBody is called once the head is done.
class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  explicit RequestParser(http::Request& request);

  // 10 for HTTP/1.0, 11 for HTTP/1.1.
  int version() const { return version_; }
  // The client waits for "100 Continue" before it sends the body.
  bool expects_continue() const { return expects_continue_; }
  // A transfer coding other than chunked was asked for, which the server cannot decode.
  bool unsupported_coding() const { return unsupported_coding_; }
  // The connection may carry another request after this one: Beast's reading of the Connection
  // field, except that an HTTP/1.0 request with a Transfer-Encoding may have been framed
  // differently by a proxy in front, so nothing after it is trusted.
  bool may_keep_alive() const { return keep_alive() && !(version_ < 11 && has_transfer_encoding_); }
  // From now on the body is kept in the request instead of dropped.
  void KeepBody() { keep_body_ = true; }

 private:
  using error_code = boost::system::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb method, string_view method_text, string_view target, int version,
                       error_code& error) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field field, string_view name, string_view value, error_code& error) override;
  void on_header_impl(error_code& error) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length, error_code& error) override;
  std::size_t on_body_impl(string_view body, error_code& error) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t remain, string_view body, error_code& error) override;
  void on_finish_impl(error_code&) override {}
  void NoteTransferCodings(string_view value);

  http::Request& request_;
  int version_ = 11;
  bool expects_continue_ = false;
  int hosts_ = 0;
  int chunked_codings_ = 0;
  bool last_coding_chunked_ = true;
  bool unsupported_coding_ = false;
  bool has_transfer_encoding_ = false;
  bool keep_body_ = false;
};

}  // namespace httpserver
