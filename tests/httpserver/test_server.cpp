/*
 * Runs an HttpServer on a thread inside the test process and talks to it over raw sockets. The
 * options are built from one handler and the traits of each path, and a TestServer is ready for
 * use once its port accepts connections. Shutdown asks serving to end; Served joins the thread
 * before it reads the result that thread wrote. A Client keeps bytes that arrive beyond one
 * response in pending_, where the next read begins.
 */
#include "test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/service.h"

namespace httpserver_test {

httpserver::ServerOptions OptionsFor(std::string address, const http::Handler& handler, const PathTraits& traits) {
  auto router = std::make_shared<http::Router>();
  // The root route is added even when traits does not name it, so that other paths have a handler.
  // The loop below leaves it out to avoid adding it twice.
  router->Handle("/", handler, traits.contains("/") ? traits.at("/") : http::RouteTraits{});
  for (const auto& [path, path_traits] : traits) {
    if (path != "/") router->Handle(path, handler, path_traits);
  }
  httpserver::ServerOptions options;
  options.address = std::move(address);
  options.router = std::move(router);
  return options;
}

namespace {

httpserver::ServerOptions TestOptions(const std::string& host, int port, const http::Handler& handler,
                                      httpserver::Limits limits, const PathTraits& traits, httpserver::TlsContexts tls,
                                      httpserver::AdmissionCheck admit) {
  // A host with a colon is an IPv6 address and needs brackets to keep its colons apart from the
  // port's: "::" with port 9098 becomes "[::]:9098".
  httpserver::ServerOptions options = OptionsFor(
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port), handler, traits);
  options.limits = limits;
  options.tls = std::move(tls);
  options.admit = std::move(admit);
  return options;
}

}  // namespace

TestServer::TestServer(http::Handler handler, const std::string& host, httpserver::Limits limits,
                       const PathTraits& traits, httpserver::TlsContexts tls, httpserver::AdmissionCheck admit)
    : port_(testing_support::FreePort()),
      server_(TestOptions(host, port_, handler, limits, traits, std::move(tls), std::move(admit))) {
  // Started in the body, when all members exist, because the thread uses server_ and writes
  // served_.
  thread_ = std::thread([this] { served_ = server_.ListenAndServe(); });
  if (!testing_support::WaitForPort(port_, std::chrono::seconds(5))) throw std::runtime_error("server did not listen");
}

TestServer::~TestServer() {
  // A test that cares how serving ended asks itself; here it only has to end.
  if (!shut_down_) util::IgnoreError(Shutdown(std::chrono::seconds(5)));
  // The join has to come after the shutdown, which lets ListenAndServe return, and before the
  // members used by the thread are destroyed.
  util::IgnoreError(Served());
}

util::Error TestServer::Shutdown(std::chrono::milliseconds within) {
  // Set whatever the result, so the destructor does not repeat a shutdown that the test made
  // itself, even one that ran out of time.
  shut_down_ = true;
  return server_.Shutdown(std::chrono::steady_clock::now() + within);
}

util::Error TestServer::Served() {
  // The test may call this and the destructor calls it again; a thread that was already joined is
  // passed over.
  if (thread_.joinable()) thread_.join();
  return served_;
}

Client::Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect failed");
  }
}

Client::~Client() { ::close(fd_); }

void Client::Send(std::string_view bytes) const {
  while (!bytes.empty()) {
    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
    // closed by the server into an error instead of a SIGPIPE that would end the test process.
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) throw std::runtime_error("send failed");
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

// Closes the sending direction only, so the answer can still be read.
void Client::CloseWrite() const { ::shutdown(fd_, SHUT_WR); }

bool Client::Receive(std::chrono::milliseconds wait) {
  pollfd readable{fd_, POLLIN, 0};
  if (::poll(&readable, 1, static_cast<int>(wait.count())) <= 0) return false;
  char buffer[65536];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  // Zero means that the server closed its side and a negative value is an error; neither adds to
  // pending_.
  if (n <= 0) return false;
  pending_.append(buffer, static_cast<size_t>(n));
  return true;
}

std::string Client::ReadResponse(bool head_request) {
  size_t head_end;
  // Looks in pending_ before reading, since an earlier read may have brought this response along.
  while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (!Receive(std::chrono::seconds(5))) throw std::runtime_error("no response head; got: " + pending_);
  }
  size_t length = head_end + 4;
  std::string content_length = HeaderValue(pending_.substr(0, length), "Content-Length");
  // With the blank line at offset 60 and a Content-Length of 2, length goes from 64 to 66. An
  // answer to HEAD may name a length without sending a body, so waiting for one would time out.
  if (!head_request && !content_length.empty()) length += std::stoul(content_length);
  while (pending_.size() < length) {
    if (!Receive(std::chrono::seconds(5))) throw std::runtime_error("short response body; got: " + pending_);
  }
  std::string response = pending_.substr(0, length);
  pending_.erase(0, length);
  return response;
}

std::optional<std::string> Client::ReadUntilClosed(std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    // The time left shrinks with each round, so a server that keeps sending cannot stretch the
    // wait. On a time-out the bytes read so far stay in pending_.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd readable{fd_, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // A connection reset counts as closed, just like an orderly end.
    if (n <= 0) break;
    pending_.append(buffer, static_cast<size_t>(n));
  }
  std::string all = std::move(pending_);
  pending_.clear();
  return all;
}

bool Client::ClosedByServer(std::chrono::milliseconds wait) { return ReadUntilClosed(wait).has_value(); }

std::string HeaderValue(const std::string& response, const std::string& name) {
  // Keeps the line break of the last field, so every field line ends in one. Without a blank line,
  // npos + 2 wraps round to 1 and the single character left yields an empty result.
  std::string head = response.substr(0, response.find("\r\n\r\n") + 2);
  for (size_t line = head.find("\r\n"); line != std::string::npos && line + 2 < head.size();
       line = head.find("\r\n", line + 2)) {
    size_t start = line + 2;
    size_t colon = head.find(':', start);
    if (colon == std::string::npos) break;
    // The colon must follow directly after the name: for "Connection" it has to stand 10
    // characters into the line, which rules out longer names with the same beginning.
    if (strncasecmp(head.c_str() + start, name.c_str(), name.size()) == 0 && colon - start == name.size()) {
      // For an empty value this stops at the line break, and the result is an empty text.
      size_t value = head.find_first_not_of(' ', colon + 1);
      return head.substr(value, head.find("\r\n", value) - value);
    }
  }
  return "";
}

std::string Body(const std::string& response) {
  size_t head_end = response.find("\r\n\r\n");
  return head_end == std::string::npos ? "" : response.substr(head_end + 4);
}

}  // namespace httpserver_test
