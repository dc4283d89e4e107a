// The service against clients that break the rules or hold on to it: hostile request framing,
// half-sent heads, idle connections, floods beyond the connection cap.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/service.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Resident memory of a process in KiB.
long ResidentKib(pid_t pid) {
  // Scans the kernel's status text for the process. If the file cannot be opened, the first read
  // fails and the result is -1.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // "VmRSS:" is 6 characters long; the number conversion skips the blanks after it and stops
    // before the unit.
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// One hostile request and the status line it must get. Cases without a filler are sent complete in
// `head`; the others go on with a stream of one repeated character.
struct FramingCase {
  const char* what;
  std::string head;
  char filler = 0;  // streamed after the head, up to kFlood bytes, when not 0
  std::string status_line;
  bool closes = true;
};

// 8 MiB, twice the memory growth the test tolerates, so a service that kept one such stream in
// memory would be noticed.
constexpr size_t kFlood = 8 << 20;
// Ends with the blank line that closes the head, so whatever a case appends is read as chunked
// body.
const std::string kChunkedPost = "POST /metrics HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";

// The body is a correct chunked one, "abc" and the final empty chunk, so the answer turns on the
// coding header alone.
std::string WithTransferEncoding(const std::string& codings) {
  return "POST /metrics HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: " + codings + "\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
}

TEST(HostileFramingTest, EachGetsItsAnswerAndNothingGrows) {
  Service service;
  // The size 100001 is hexadecimal for 1048577, one byte more than 1 MiB. "gzip, chunked" gets 501
  // and not 400 because its framing is valid and just the coding is unsupported. The last two
  // cases are odd but allowed, and must be served.
  const std::vector<FramingCase> cases = {
      {"endless chunk extension", kChunkedPost + "1;", 'a', "HTTP/1.1 400 Bad Request"},
      {"endless chunk-size digits", kChunkedPost, '0', "HTTP/1.1 400 Bad Request"},
      {"endless trailer", kChunkedPost + "0\r\nX-Trailer: ", 'a', "HTTP/1.1 400 Bad Request"},
      {"endless header", "GET /metrics HTTP/1.1\r\nHost: h\r\nX: ", 'a',
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"endless request line", "GET /", 'a', "HTTP/1.1 431 Request Header Fields Too Large"},
      {"chunked body beyond the limit", kChunkedPost + "100001\r\n", 'a', "HTTP/1.1 413 Request Entity Too Large"},
      {"chunked, gzip", WithTransferEncoding("chunked, gzip"), 0, "HTTP/1.1 400 Bad Request"},
      {"identity", WithTransferEncoding("identity"), 0, "HTTP/1.1 400 Bad Request"},
      {"xchunked", WithTransferEncoding("xchunked"), 0, "HTTP/1.1 400 Bad Request"},
      {"chunked twice", WithTransferEncoding("chunked, chunked"), 0, "HTTP/1.1 400 Bad Request"},
      {"gzip, chunked", WithTransferEncoding("gzip, chunked"), 0, "HTTP/1.1 501 Not Implemented"},
      {"length and chunked",
       "POST /metrics HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: "
       "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       0, "HTTP/1.1 400 Bad Request"},
      {"no Host", "GET /metrics HTTP/1.1\r\n\r\n", 0, "HTTP/1.1 400 Bad Request"},
      {"two Hosts", "GET /metrics HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 0, "HTTP/1.1 400 Bad Request"},
      {"empty lines before the request", "\r\n\n\r\nGET /healthz HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", 0,
       "HTTP/1.1 200 OK"},
      {"HTTP/1.0 expecting 100", "PUT /healthz HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nhi", 0,
       "HTTP/1.1 200 OK"},
  };
  // A first scrape before the measurement puts memory that is taken once, on first use, into the
  // starting figure.
  ASSERT_EQ(HttpGet(service.port(), "/metrics").status, 200);
  long before = ResidentKib(service.process().pid());
  for (const FramingCase& c : cases) {
    std::string answer = c.filler != 0 ? StreamExchange(service.port(), c.head, c.filler, kFlood)
                                       : RawExchange(service.port(), c.head, 5s);
    // Adding the line end makes the whole status line count, not just its beginning.
    EXPECT_THAT(answer, StartsWith(c.status_line + "\r\n")) << c.what;
    // After a refusal the rest of the stream cannot be relied on to start a new request, so the
    // answer must announce that the connection ends.
    if (c.status_line.find(" 200 ") == std::string::npos) {
      EXPECT_THAT(answer, HasSubstr("Connection: close\r\n")) << c.what;
    }
  }
  EXPECT_EQ(HttpGet(service.port(), "/metrics").status, 200);
  long after = ResidentKib(service.process().pid());
  // Both figures are in KiB, so the limit is 4 MiB over all cases together, although six of them
  // stream up to 8 MiB each.
  EXPECT_LT(after - before, 4 * 1024) << "resident memory grew from " << before << " KiB to " << after << " KiB";
}

// The header and idle limits differ, and both are far below the 3 s that the test's client waits.
const char* kShortTimeouts = "server:\n  read_header_timeout: 300ms\n  idle_timeout: 400ms\n  write_timeout: 1s\n";

TEST(ClientDeadlinesTest, HalfSentHeadsAndIdleConnectionsAreClosed) {
  Service service(kShortTimeouts);
  auto start = std::chrono::steady_clock::now();
  // The blank line that would end the head is missing, so this request runs into the header
  // timeout of 300 ms and is closed without an answer.
  std::string half = RawExchange(service.port(), "GET /metrics HTTP/1.1\r\nHost: h\r\n", 3s);
  EXPECT_EQ(half, "");
  auto half_closed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(half_closed, 250ms);
  // Staying below the client's own 3 s shows that the service ended the connection. The lower
  // bound allows 50 ms of tolerance under the configured 300 ms.
  EXPECT_LT(half_closed, 2500ms);

  start = std::chrono::steady_clock::now();
  // A complete request that does not ask for the connection to be closed: the service answers,
  // keeps it open and then drops it at the idle timeout of 400 ms.
  std::string idle = RawExchange(service.port(), "GET /healthz HTTP/1.1\r\nHost: h\r\n\r\n", 3s);
  EXPECT_THAT(idle, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(idle, ::testing::Not(HasSubstr("Connection: close")));
  auto idle_closed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(idle_closed, 350ms);
  EXPECT_LT(idle_closed, 2500ms);
}

TEST(ConnectionCapTest, SheddingAtTheCapLetsAFreshScrapeThrough) {
  // 40 holders against a cap of 20 force the service to drop some of them, and the header timeout
  // of 2 s keeps the others in place while the scrapes run.
  Service service("server:\n  max_connections: 20\n  read_header_timeout: 2s\n");
  std::vector<std::unique_ptr<std::thread>> holders;
  // Sized before the threads start: each one writes its own element, so the vector must not be
  // resized while they run.
  std::vector<std::string> answers(40);
  for (size_t i = 0; i < answers.size(); i++) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    holders.push_back(std::make_unique<std::thread>(
        [&, i] { answers[i] = RawExchange(service.port(), "GET /metrics HTTP/1.1\r\nHost: h\r\n", 10s); }));
    // Spacing out the starts makes the connections arrive in index order, so that the first answer
    // belongs to the oldest one.
    std::this_thread::sleep_for(5ms);
  }
  for (int scrape = 0; scrape < 10; scrape++) {
    EXPECT_EQ(HttpGet(service.port(), "/metrics").status, 200) << scrape;
  }
  // The oldest holders were shed at once, the rest at the header timeout.
  for (auto& holder : holders) holder->join();
  // Read after the joins, when the threads have finished writing. The oldest holder was dropped
  // without a response.
  EXPECT_EQ(answers.front(), "");
  ProcessResult stopped = service.Stop();
  EXPECT_EQ(stopped.exit_status, 0);
}

TEST(RateLimitTest, TheLargestBucketStartsAtOnce) {
  auto start = std::chrono::steady_clock::now();
  // The size is the largest signed 64-bit value, 2^63 - 1. A bucket filled one token at a time
  // before serving would not get done in any useful time.
  Service service("", {"--use_ratelimit", "--rate_limit_size=9223372036854775807", "--rate_limit_interval=1ms"});
  for (int i = 0; i < 20; i++) ASSERT_EQ(HttpGet(service.port(), "/metrics").status, 200) << i;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
