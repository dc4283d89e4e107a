/*
 * Fills an http::Request from the callbacks that Beast makes while it parses: the request line,
 * each header field, the end of the head, then the body in pieces. The field callback mostly
 * stores and counts, and on_header_impl judges the counts once all fields are in. Setting `error`
 * in a callback ends the parsing with that error.
 */
#include "httpserver/request_parser.h"

#include "http/path.h"
#include "util/ascii.h"

namespace httpserver {
namespace beast = boost::beast;

namespace {

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

}  // namespace

// The request is held by reference and must outlive the parser. Clearing it keeps parts of an
// earlier request from showing up in this one.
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
  // The views point into Beast's input and hold only during the callback, so the text is copied.
  request_.method.assign(View(method_text));
  request_.target.assign(View(target));
  version_ = version;
  if (http::ParseTarget(View(target), request_.path, request_.raw_query)) error = beast::http::error::bad_target;
}

void RequestParser::on_field_impl(beast::http::field field, string_view name, string_view value, error_code&) {
  request_.header.Add(View(name), View(value));
  if (field == beast::http::field::host) hosts_++;
  if (field == beast::http::field::transfer_encoding) NoteTransferCodings(value);
  if (field == beast::http::field::expect && util::EqualFold(View(value), "100-continue")) expects_continue_ = true;
}

// Transfer-Encoding fields form one list of codings, in order.
void RequestParser::NoteTransferCodings(string_view value) {
  has_transfer_encoding_ = true;
  // "gzip, chunked" sets unsupported_coding_ but ends properly; "chunked, gzip" leaves
  // last_coding_chunked_ false, and on_header_impl refuses it.
  for (beast::string_view coding : beast::http::token_list(value)) {
    last_coding_chunked_ = util::EqualFold(View(coding), "chunked");
    if (last_coding_chunked_) {
      chunked_codings_++;
    } else {
      unsupported_coding_ = true;
    }
  }
}

// last_coding_chunked_ starts out true, so a request without Transfer-Encoding passes the check on
// it. A missing Host is let through only below HTTP/1.1, a repeated one in no version.
void RequestParser::on_header_impl(error_code& error) {
  if (hosts_ > 1 || (hosts_ == 0 && version_ >= 11)) error = beast::http::error::bad_field;
  // Without a final "chunked" the body's end is unknown; twice "chunked" is not a valid framing.
  if (!last_coding_chunked_ || chunked_codings_ > 1) error = beast::http::error::bad_transfer_encoding;
  // Only HTTP/1.1 clients wait for "100 Continue".
  if (version_ < 11) expects_continue_ = false;
}

// Beast holds the body's length against the body limit before any of it arrives.
void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length, error_code&) {
  // A chunked body has no length here, so its string grows as pieces arrive.
  if (keep_body_ && content_length) request_.body.reserve(*content_length);
}

std::size_t RequestParser::on_body_impl(string_view body, error_code&) {
  if (keep_body_) request_.body.append(body.data(), body.size());
  // Returning the full size tells Beast that the piece is used up, even when it was dropped.
  return body.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  if (keep_body_) request_.body.append(body.data(), body.size());
  return body.size();
}

}  // namespace httpserver
