// The client against a fake service on a Unix socket: the lines it sends, the answer it reads and
// the exit status it draws from that.

#include "feedclient/delivery.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/service.h"

namespace feedclient {
namespace {

using ::testing::HasSubstr;
using testing_support::TempDir;

// Returns once the peer has shut down its sending side, or on a read error. A fake service that
// answers after this call therefore relies on the client ending its side when all lines are sent.
std::string ReadToEnd(int fd) {
  std::string bytes;
  char buffer[65536];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof(buffer))) > 0;) bytes.append(buffer, static_cast<size_t>(got));
  return bytes;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A send may take only part of the bytes, so the loop drops what was written and repeats.
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the whole
    // test process.
    ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

// A socket at `path` that serves one connection with `serve` on a thread of its own; with
// `listen` false it is bound but never listened on, so connections are refused.
class FakeService {
 public:
  FakeService(const std::string& path, std::function<void(int connection)> serve, bool listen = true)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and at most its size less one is copied, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    if (!listen) return;
    // Listening starts before the constructor returns, so a client can connect at once, even if
    // the thread has not reached accept yet.
    EXPECT_EQ(::listen(fd_, 4), 0);
    thread_ = std::thread([this, serve] {
      int connection = ::accept(fd_, nullptr, nullptr);
      serve(connection);
      ::close(connection);
    });
  }
  ~FakeService() {
    // Joins before closing, because the thread still uses the descriptor. The join also makes what
    // the callback stored visible to the test. A listening service needs a client that connects,
    // or the join waits in accept forever.
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }

 private:
  int fd_;
  std::thread thread_;
};

struct Delivered {
  Outcome outcome;
  std::string errors;
};

Delivered DeliverTo(Delivery delivery) {
  std::ostringstream errors;
  Outcome outcome = Deliver(delivery, errors);
  return {outcome, errors.str()};
}

TEST(DeliveryTest, TheFinalCountDecidesTheOutcomeAndRefusalsGoToStandardError) {
  struct Case {
    std::string answer;
    Outcome outcome;
    std::string errors;
  };
  const std::string refusal = "line 2: state: must be \"ok\", \"soft\" or \"hard\"\n";
  // The third row leaves out the final newline and still counts as a full answer. Without a usable
  // count, as with a lone refusal or a negative number, the lines read so far are passed on and
  // followed by the client's own message.
  const std::vector<Case> cases = {
      {"{\"applied\":2,\"refused\":0}\n", Outcome::kAllApplied, ""},
      {refusal + "{\"applied\":1,\"refused\":1}\n", Outcome::kRefused, refusal},
      {"{\"applied\":2,\"refused\":0}", Outcome::kAllApplied, ""},
      {refusal, Outcome::kNotDelivered, refusal + "zelq-feed: "},
      {"too many connections\n", Outcome::kNotDelivered, "too many connections\nzelq-feed: "},
      {"{\"applied\":2,\"refused\":-1}\n", Outcome::kNotDelivered, "{\"applied\":2,\"refused\":-1}\nzelq-feed: "},
  };
  for (const Case& test : cases) {
    TempDir dir;
    std::string path = dir.path() / "events.sock";
    std::string received;
    {
      FakeService service(path, [&](int connection) {
        received = ReadToEnd(connection);
        WriteAll(connection, test.answer);
      });
      Delivered run = DeliverTo({.socket_path = path, .text = "{\"a\":1}\n{\"b\":2}\n"});
      EXPECT_EQ(run.outcome, test.outcome) << test.answer;
      // Compares only the beginning, so the wording after "zelq-feed: " is left open.
      EXPECT_TRUE(run.errors.starts_with(test.errors)) << run.errors;
    }
    // Read only after the block has ended, when the service has been destroyed and its thread
    // joined.
    EXPECT_EQ(received, "{\"a\":1}\n{\"b\":2}\n");
  }
}

TEST(DeliveryTest, FilesAreSentInTurnAndNeverRunTogether) {
  TempDir dir;
  std::string path = dir.path() / "events.sock";
  // The first file lacks a final newline, so the client has to add one before the next file; the
  // empty file must add nothing, not even a blank line.
  int first = ::open(dir.Write("first", "one\ntwo").c_str(), O_RDONLY);
  int empty = ::open(dir.Write("empty", "").c_str(), O_RDONLY);
  int last = ::open(dir.Write("last", "three\n").c_str(), O_RDONLY);
  std::string received;
  {
    FakeService service(path, [&](int connection) {
      received = ReadToEnd(connection);
      WriteAll(connection, "{\"applied\":3,\"refused\":0}\n");
    });
    EXPECT_EQ(DeliverTo({.socket_path = path, .inputs = {first, empty, last}}).outcome, Outcome::kAllApplied);
  }
  EXPECT_EQ(received, "one\ntwo\nthree\n");
  for (int fd : {first, empty, last}) ::close(fd);
}

// The service answers each line as it reads it and blocks when the client does not read: a client
// that only read after sending everything would never finish.
TEST(DeliveryTest, AnswersAreReadWhileLinesAreStillBeingSent) {
  TempDir dir;
  std::string path = dir.path() / "events.sock";
  const int lines = 20000;
  std::string batch;
  for (int i = 0; i < lines; i++) batch += "{\"type\":\"bad\"}\n";
  const std::string refusal = "line N: type: must be \"checkapply\", \"managed\", \"state\", \"remove\" or \"graph\"\n";
  // Declared after the strings that the callback refers to, so it is destroyed, and its thread
  // joined, before they are.
  FakeService service(path, [&](int connection) {
    char byte;
    // Reads byte by byte to answer right after each newline. The answers come to 20000 times 76
    // bytes, about 1.5 MB, while the batch is 300000 bytes.
    while (::read(connection, &byte, 1) == 1) {
      if (byte == '\n') WriteAll(connection, refusal);
    }
    WriteAll(connection, "{\"applied\":0,\"refused\":" + std::to_string(lines) + "}\n");
  });
  Delivered run = DeliverTo({.socket_path = path, .text = batch, .answer_timeout = std::chrono::seconds(10)});
  EXPECT_EQ(run.outcome, Outcome::kRefused) << run.errors.substr(run.errors.size() - 200);
  // Each refusal arrives exactly once, and the final count line is not copied to the errors.
  EXPECT_EQ(run.errors.size(), refusal.size() * lines);
}

TEST(DeliveryTest, NothingDeliveredWhenNoServiceListensOrAnswers) {
  TempDir dir;
  std::string missing = dir.path() / "missing.sock";
  Delivered no_socket = DeliverTo({.socket_path = missing, .text = "{}\n"});
  EXPECT_EQ(no_socket.outcome, Outcome::kNotDelivered);
  EXPECT_EQ(no_socket.errors, "zelq-feed: connect " + missing + ": no such file or directory\n");

  std::string stale = dir.path() / "stale.sock";
  // The bound but silent socket leaves its file in place, which gives "connection refused" instead
  // of a missing file. The callback may be null because no thread is started.
  FakeService not_listening(stale, nullptr, false);
  Delivered refused = DeliverTo({.socket_path = stale, .text = "{}\n"});
  EXPECT_EQ(refused.outcome, Outcome::kNotDelivered);
  EXPECT_EQ(refused.errors, "zelq-feed: connect " + stale + ": connection refused\n");

  std::string silent = dir.path() / "silent.sock";
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  {
    FakeService never_answers(silent, [&](int connection) {
      ReadToEnd(connection);
      char byte;
      // Keeps the connection open without an answer until the test closes the write end of the
      // pipe, when the read returns 0. That close has to come before the end of the block, since
      // the service's destructor waits for this thread.
      [[maybe_unused]] ssize_t got = ::read(release[0], &byte, 1);
    });
    Delivered timed_out =
        DeliverTo({.socket_path = silent, .text = "{}\n", .answer_timeout = std::chrono::milliseconds(200)});
    EXPECT_EQ(timed_out.outcome, Outcome::kNotDelivered);
    EXPECT_THAT(timed_out.errors, HasSubstr("no answer from " + silent + " in time"));
    ::close(release[1]);
  }
  ::close(release[0]);
}

}  // namespace
}  // namespace feedclient
