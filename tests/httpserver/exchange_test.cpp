// Requests and responses on the wire: methods, bodies, keep-alive, framing, malformed input.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "httpserver/response_head.h"
#include "support/service.h"
#include "test_server.h"
#include "util/gotext.h"

namespace httpserver_test {
namespace {

using ::testing::AnyOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Answers with what it was given, so that the tests can see how the request was read.
void Echo(http::ResponseWriter& writer, const http::Request& request) {
  writer.Write(request.method + " " + request.target + " path=" + request.path + " query=" + request.raw_query +
               " x=" + std::string(request.header.Get("X-Test")) + " body=" + request.body);
}

// Each request is followed on its connection by a second one, which is read correctly only when
// the first one's body was taken off the wire exactly. Only the path that takes a body gets it.
TEST(ExchangeTest, HandlerSeesTheRequestAsSent) {
  // Only a POST to "/keep" has its body handed to the handler. For "/p" the body is read and
  // dropped, so the echo shows it as empty.
  TestServer server(Echo, "127.0.0.1", {},
                    {{"/keep", {.cost = http::HandlerCost::kQuick, .body_method = "POST", .is_public = false}}});
  struct Case {
    std::string request, echo;
  };
  // The chunked body arrives as "abc" and "de" and must be joined to "abcde", without the size
  // lines. The lowercase "x-test" must be found as "X-Test", since header names ignore case.
  const std::vector<Case> cases = {
      {"GET /a%20b?q=1&r=%20 HTTP/1.1\r\nHost: h\r\nx-test: v\r\n\r\n",
       "GET /a%20b?q=1&r=%20 path=/a b query=q=1&r=%20 x=v body="},
      {"POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", "POST /p path=/p query= x= body="},
      {"POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       "POST /p path=/p query= x= body="},
      {"POST /keep HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello",
       "POST /keep path=/keep query= x= body=hello"},
      {"POST /keep HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       "POST /keep path=/keep query= x= body=abcde"},
      {"PURGE http://other:1/x?y HTTP/1.1\r\nHost: h\r\n\r\n", "PURGE http://other:1/x?y path=/x query=y x= body="},
  };
  for (const auto& c : cases) {
    Client client(server.port());
    // Both requests leave in one write. If the five bytes of "hello" were left unread, the next
    // request would start as "helloGET" and fail.
    client.Send(c.request + "GET /next HTTP/1.1\r\nHost: h\r\n\r\n");
    std::string response = client.ReadResponse();
    EXPECT_THAT(response, StartsWith("HTTP/1.1 200 OK\r\n")) << c.request;
    EXPECT_EQ(Body(response), c.echo);
    EXPECT_EQ(HeaderValue(response, "Content-Length"), std::to_string(c.echo.size()));
    EXPECT_EQ(Body(client.ReadResponse()), "GET /next path=/next query= x= body=") << c.request;
  }
  Client old_client(server.port());
  // HTTP/1.0 does not require a Host header, so this request must be accepted without one.
  old_client.Send("GET /old HTTP/1.0\r\n\r\n");
  EXPECT_EQ(Body(old_client.ReadResponse()), "GET /old path=/old query= x= body=");
}

TEST(ExchangeTest, HeadGetsTheHeadersWithoutTheBody) {
  TestServer server([](http::ResponseWriter& writer, const http::Request&) { writer.Write("twelve bytes"); });
  Client client(server.port());
  client.Send("HEAD /x HTTP/1.1\r\nHost: h\r\n\r\nGET /x HTTP/1.1\r\nHost: h\r\n\r\n");
  // The reader has to be told that this answers a HEAD request. The Content-Length of 12 would
  // otherwise make it wait for a body, or take the next response for one.
  std::string head = client.ReadResponse(/*head_request=*/true);
  EXPECT_THAT(head, EndsWith("\r\n\r\n"));
  EXPECT_EQ(HeaderValue(head, "Content-Length"), "12");
  // The next response follows straight after the head: no body bytes came in between.
  EXPECT_EQ(Body(client.ReadResponse()), "twelve bytes");
}

TEST(ExchangeTest, ResponseCarriesDateLengthAndAContentType) {
  TestServer server([](http::ResponseWriter& writer, const http::Request& request) {
    if (request.path == "/typed") writer.Header().Set("Content-Type", "application/json");
    if (request.path == "/empty") {
      // A 204 has no body by definition, which is why the check below expects no Content-Length
      // rather than a length of 0.
      writer.WriteHeader(204);
      return;
    }
    writer.Write("{}\n");
  });
  auto plain = testing_support::HttpGet(server.port(), "/");
  EXPECT_EQ(plain.status, 200);
  // The handler set no type, so the server guessed one from "{}". The "/typed" request shows that
  // a type set by the handler is kept.
  EXPECT_EQ(plain.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(plain.Header("Content-Length"), "3");
  // The clock is read after the response came, so the second may have turned in between. The check
  // therefore accepts this second and the one before it.
  std::time_t now = std::time(nullptr);
  EXPECT_THAT(plain.Header("Date").value_or(""), AnyOf(httpserver::HttpDate(now), httpserver::HttpDate(now - 1)));
  // A fixed time pins down the exact format, which the comparison above cannot do because it uses
  // the same function on both sides.
  EXPECT_EQ(httpserver::HttpDate(1136214245), "Mon, 02 Jan 2006 15:04:05 GMT");

  EXPECT_EQ(testing_support::HttpGet(server.port(), "/typed").Header("Content-Type"), "application/json");

  auto empty = testing_support::HttpGet(server.port(), "/empty");
  EXPECT_EQ(empty.status, 204);
  EXPECT_FALSE(empty.Header("Content-Length"));
  EXPECT_TRUE(empty.Header("Date"));
}

TEST(ExchangeTest, ConnectionStaysOpenWhileTheClientWantsIt) {
  TestServer server([](http::ResponseWriter& writer, const http::Request& request) {
    if (request.path == "/bye") writer.Header().Set("Connection", "close");
    writer.Write("ok");
  });
  {
    Client client(server.port());
    for (int i = 0; i < 2; i++) {
      client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
      std::string response = client.ReadResponse();
      EXPECT_EQ(Body(response), "ok");
      // Staying open is the default in HTTP/1.1, so the response does not mention it.
      EXPECT_EQ(HeaderValue(response, "Connection"), "");
    }
    EXPECT_FALSE(client.ClosedByServer(std::chrono::milliseconds(100)));
  }
  {
    Client client(server.port());
    // In HTTP/1.0 closing is the default, and keep-alive has to be asked for with each request.
    // The second request on this connection does not ask, so the server announces the close and
    // carries it out.
    client.Send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(HeaderValue(client.ReadResponse(), "Connection"), "keep-alive");
    client.Send("GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(HeaderValue(client.ReadResponse(), "Connection"), "close");
    EXPECT_TRUE(client.ClosedByServer());
  }
  {
    // A body framed by Transfer-Encoding in HTTP/1.0 may end elsewhere for a proxy in front: what
    // follows it is not read as a request.
    Client client(server.port());
    client.Send("POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
    std::string response = client.ReadResponse();
    EXPECT_EQ(Body(response), "ok");
    EXPECT_EQ(HeaderValue(response, "Connection"), "close");
    EXPECT_TRUE(client.ClosedByServer());
  }
  {
    Client client(server.port());
    // The handler can end a connection that would otherwise stay open by setting the Connection
    // header itself.
    client.Send("GET /bye HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(HeaderValue(client.ReadResponse(), "Connection"), "close");
    EXPECT_TRUE(client.ClosedByServer());
  }
}

TEST(ExchangeTest, ExpectContinueGetsTheGoAheadBeforeTheBody) {
  TestServer server(Echo);
  Client client(server.port());
  // Only the head is sent here. The client holds its two body bytes back until the interim 100
  // arrives, so a server that waited for them first would stall.
  client.Send("PUT /p HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(client.ReadResponse(/*head_request=*/true), "HTTP/1.1 100 Continue\r\n\r\n");
  client.Send("hi");
  EXPECT_EQ(Body(client.ReadResponse()), "PUT /p path=/p query= x= body=");
  // This request is read correctly only if "hi" was taken off the wire, although the handler never
  // saw it.
  client.Send("GET /next HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(Body(client.ReadResponse()), "GET /next path=/next query= x= body=");
}

// Admits a request that carries "X-Pass: yes" and refuses the others with a 401, at once or, with
// "X-Check: slow", after a slow check.
httpserver::Admission PassWord(const http::Route&, const http::Request& request, std::string_view,
                               http::ResponseWriter& writer) {
  using Verdict = httpserver::Admission::Verdict;
  // The closure copies the yes or no, not a reference to the request, so it can be called after
  // this function has returned.
  auto decide = [pass = request.header.Get("X-Pass") == "yes"](http::ResponseWriter& response) {
    if (!pass) http::Error(response, "Unauthorized", 401);
    return pass;
  };
  // Nothing is written to the writer on this path. The 401, if there is one, goes to the response
  // that is passed to the closure when it is called.
  if (request.header.Get("X-Check") == "slow")
    return {.verdict = Verdict::kCheckSlowly, .rank = 0, .slow_check = decide};
  httpserver::Admission at_once;
  // For a refusal, decide has already written the 401 by the time the verdict is set, so the
  // answer and the verdict reach the caller together.
  at_once.verdict = decide(writer) ? Verdict::kAdmit : Verdict::kRefuse;
  return at_once;
}

// The admission check decides on the head: a refused client is never asked for its body, its body
// is never kept, and the connection closes after the answer unless the request had no body.
TEST(ExchangeTest, RefusedRequestIsAnsweredBeforeItsBody) {
  // The handler may run on a server thread while the test reads the count, hence the atomic.
  std::atomic<int> bodies_kept = 0;
  auto echo_counting_bodies = [&bodies_kept](http::ResponseWriter& writer, const http::Request& request) {
    if (!request.body.empty()) bodies_kept++;
    Echo(writer, request);
  };
  // POST bodies are kept under "/", so the empty count at the end is due to the refusal and not to
  // a route that drops bodies anyway.
  TestServer server(echo_counting_bodies, "127.0.0.1", {},
                    {{"/", {.cost = http::HandlerCost::kQuick, .body_method = "POST", .is_public = false}}}, nullptr,
                    PassWord);
  // The first two clients have sent no body and wait for a go-ahead, one of them under the slow
  // check. The last body lacks its closing chunk, so a server that read it to the end before
  // answering would wait in vain.
  const std::vector<std::string> refused = {
      "POST /keep HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
      "POST /keep HTTP/1.1\r\nHost: h\r\nX-Check: slow\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n",
      "POST /keep HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello",
      "POST /keep HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
  };
  for (const auto& request : refused) {
    Client client(server.port());
    client.Send(request);
    // The first thing to arrive must be the 401. An interim 100 Continue would show up here
    // instead and fail the check.
    std::string response = client.ReadResponse();
    EXPECT_THAT(response, StartsWith("HTTP/1.1 401 ")) << request;
    EXPECT_EQ(HeaderValue(response, "Connection"), "close") << request;
    EXPECT_EQ(client.ReadUntilClosed(), "") << request;
  }
  EXPECT_EQ(bodies_kept, 0);

  // The refused GET has no body, so its connection stays usable, and the POST below goes out on
  // the same client.
  Client client(server.port());
  client.Send("GET /a HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_THAT(client.ReadResponse(), StartsWith("HTTP/1.1 401 "));
  client.Send(
      "POST /b HTTP/1.1\r\nHost: h\r\nX-Pass: yes\r\nX-Check: slow\r\nExpect: 100-continue\r\n"
      "Content-Length: 5\r\n\r\n");
  // The go-ahead comes only after the slow check has admitted the request. The body is sent after
  // that and reaches the handler whole.
  EXPECT_EQ(client.ReadResponse(/*head_request=*/true), "HTTP/1.1 100 Continue\r\n\r\n");
  client.Send("hello");
  EXPECT_EQ(Body(client.ReadResponse()), "POST /b path=/b query= x= body=hello");
  EXPECT_EQ(bodies_kept, 1);
}

TEST(ExchangeTest, MalformedRequestGetsAnErrorAndTheConnectionCloses) {
  TestServer server(Echo);
  struct Case {
    std::string request, status_line;
  };
  // The second case needs its explicit length because the bytes contain zeros, which would end a
  // plain literal early. The header of 9000 letters exceeds what a request head may hold. The last
  // case is refused for its announced length alone, as no body is sent.
  const std::vector<Case> cases = {
      {"garbage\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /x HTTP/1.1\r\nHost: h\r\nContent-Length: zz\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /x HTTP/1.1\r\nBad Header\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET metrics HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 2000000\r\n\r\n", "HTTP/1.1 413 Request Entity Too Large"},
  };
  for (const auto& c : cases) {
    Client client(server.port());
    client.Send(c.request);
    // Reading up to the close checks the answer and the end of the connection at once. No value
    // comes back if the server leaves the connection open.
    std::optional<std::string> response = client.ReadUntilClosed();
    ASSERT_TRUE(response) << "connection left open after " << c.request;
    EXPECT_THAT(*response, StartsWith(c.status_line + "\r\n")) << c.request;
    EXPECT_THAT(*response, HasSubstr("Connection: close\r\n"));
    // Dropping the nine characters of "HTTP/1.1 " leaves the code and reason, for example "400 Bad
    // Request", which is also the whole body.
    std::string code_and_reason = c.status_line.substr(9);
    EXPECT_EQ(Body(*response), code_and_reason);
  }
  // The server still answers.
  EXPECT_EQ(testing_support::HttpGet(server.port(), "/after").status, 200);
}

// Whatever bytes arrive, the server answers or closes the connection, and goes on serving.
TEST(ExchangeTest, ArbitraryInputNeverBreaksTheServer) {
  TestServer server(Echo);
  // The seeds start from valid requests, so that a few changed bytes reach deep into path
  // cleaning, chunked bodies, keep-alive and the 100-continue exchange. Purely random bytes would
  // mostly fail on the first line.
  const std::vector<std::string> seeds = {
      "GET /a/../b?c HTTP/1.1\r\nHost: h\r\n\r\n",
      "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
      "PUT /p HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\nabc",
  };
  std::mt19937 random(11);
  for (int round = 0; round < 300; round++) {
    std::string input = seeds[round % seeds.size()];
    // One to four edits are made, each inserting, removing or replacing a byte. The seeds are far
    // longer than four bytes, so the input never becomes empty and the remainder below is always
    // defined.
    for (auto edits = 1 + random() % 4; edits > 0; edits--) {
      size_t at = random() % input.size();
      auto byte = static_cast<char>(random() % 256);
      switch (random() % 3) {
        case 0: input.insert(at, 1, byte); break;
        case 1: input.erase(at, 1); break;
        default: input[at] = byte;
      }
    }
    Client client(server.port());
    client.Send(input);
    // An edit may leave a request that promises more bytes than it has. Closing the sending side
    // tells the server that none will follow, so it need not wait for a deadline.
    client.CloseWrite();
    ASSERT_TRUE(client.ReadUntilClosed()) << util::Quote(input);
  }
  EXPECT_EQ(testing_support::HttpGet(server.port(), "/after").status, 200);
}

TEST(ExchangeTest, ConnectionsAreServedInParallel) {
  TestServer server([](http::ResponseWriter& writer, const http::Request&) {
    // Four requests served one after another would take 1200 ms, which is over the limit of 1000
    // ms checked below.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    writer.Write("slow");
  });
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; i++) {
    clients.emplace_back([&] { EXPECT_EQ(testing_support::HttpGet(server.port(), "/").body, "slow"); });
  }
  for (auto& client : clients) client.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace httpserver_test
