// The live feed with the real binary: events over the Unix socket and POST /events change what is
// scraped, the state file carries everything across a restart, and set-ups that would be unsafe stop.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/credentials.h"
#include "support/prometheus.h"
#include "support/service.h"
#include "support/unix_socket.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::Not;

// Keeps the socket and the state file under the test's folder, so a second service started on the
// same folder behaves as a restart of the first. The tests do not create the `run` folder
// themselves.
std::string LiveBlock(const std::filesystem::path& folder, bool http = true) {
  return "live:\n  socket: " + (folder / "run" / "events.sock").string() + "\n  http: " + (http ? "true" : "false") +
         "\n  state_file: " + (folder / "state.json").string() + "\n";
}

// Status 0 stands for an answer that could not be split into head and body. The head includes the
// status line.
struct Answer {
  int status = 0;
  std::string head, body;
};

// Writes the request by hand and asks for the connection to be closed, so that the end of the
// answer is also the end of the stream. Lines in `extra_head` must bring their own line ends.
Answer Request(int port, const std::string& method, const std::string& body, const std::string& extra_head = "") {
  // A batch of a million bad lines is checked on a low-priority thread: under a sanitizer or a busy
  // machine its answer takes longer than an ordinary request's.
  std::string raw = RawExchange(port,
                                method + " /events HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extra_head +
                                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                                std::chrono::seconds(60));
  size_t head_end = raw.find("\r\n\r\n");
  Answer answer;
  // "HTTP/1.1 " takes 9 characters and the status the next 3, so anything shorter than 12 cannot
  // hold one.
  if (raw.size() < 12 || head_end == std::string::npos) return answer;
  answer.status = std::stoi(raw.substr(9, 3));
  // The cut leaves out the blank line and also the last header's line end, so a check for a header
  // should look for the line break before it.
  answer.head = raw.substr(0, head_end);
  answer.body = raw.substr(head_end + 4);
  return answer;
}

// Drops the comment lines of the scrape, so that the checks meet samples alone and two scrapes can
// be compared as whole strings.
std::string Series(int port, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  std::string text = HttpGet(port, "/metrics", headers).body;
  static const std::regex kComments("#[^\n]*\n");
  return std::regex_replace(text, kComments, "");
}

// Without a final newline: callers add it, or leave it out to send an unfinished last line.
const std::string kCheckApply = R"({"type":"checkapply","kind":"Pod","apply":true,"eventful":false,"errorful":true})";
// Names the resource web-1, so sending it twice reports the same resource again and does not add a
// second one.
const std::string kSoft = R"({"type":"state","name":"web-1","kind":"Pod","state":"soft"})";

TEST(LiveFeedTest, SocketAndHttpEventsChangeWhatIsScraped) {
  TempDir folder;
  Service service(LiveBlock(folder.path()));
  std::string before = Series(service.port());
  EXPECT_THAT(before, Not(HasSubstr("zelq_resources{"))) << "no sample data with a live feed";

  // Five lines, of which the second and fourth are bad. The last one has no newline and still
  // counts, which gives 3 applied and 2 refused.
  std::string replies = SendOverSocket(folder.path() / "run" / "events.sock",
                                       kCheckApply + "\n{\"type\":\"nope\"}\n" + kSoft + "\nnot json\n" + kCheckApply);
  // A bad line does not stop the ones after it. Errors come in line order with the totals last;
  // "not json" fails at byte 2 because its "n" could still have begun "null".
  EXPECT_EQ(replies,
            "line 2: type: must be \"checkapply\", \"managed\", \"state\", \"remove\" or \"graph\"\n"
            "line 4: not valid JSON (at byte 2)\n"
            "{\"applied\":3,\"refused\":2}\n");
  // Goes in over HTTP while the rest came through the socket; the scrape below must show both
  // together.
  Answer posted = Request(service.port(), "POST",
                          R"({"type":"managed","kind":"Node","count":3})"
                          "\n");
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(posted.body, "{\"applied\":1}\n");

  std::string after = Series(service.port());
  EXPECT_THAT(after,
              HasSubstr("zelq_checkapply_total{apply=\"true\",errorful=\"true\",eventful=\"false\",kind=\"Pod\"} 2\n"));
  // One failing resource, from the single state event. The two checkapply events make the counter
  // above 2.
  EXPECT_THAT(after, HasSubstr("zelq_failures{failure=\"soft\",kind=\"Pod\"} 1\n"));
  EXPECT_THAT(after, HasSubstr("zelq_resources{kind=\"Node\"} 3\n"));

  // The keyword is needed because stat is also the name of the function called in the next line.
  struct stat status {};
  ASSERT_EQ(::stat((folder.path() / "run" / "events.sock").c_str(), &status), 0);
  // The mask keeps the permission bits: owner and group may use the socket, others may not.
  EXPECT_EQ(status.st_mode & 0777, 0660u);
  EXPECT_EQ(service.Stop().exit_status, 0);
  // A graceful stop takes its socket away, so no dead one is left in the folder.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "run" / "events.sock"));
  EXPECT_THAT(service.Log(), HasSubstr("refused line 4: not valid JSON (at byte 2)"));
}

TEST(LiveFeedTest, PostEventsAnswersEveryOutcome) {
  TempDir folder;
  Service service(LiveBlock(folder.path()));
  Answer bad = Request(service.port(), "POST", kCheckApply + "\n{\"type\":\"remove\"}\n[1]\n");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "{\"errors\":[\"line 2: name: missing\",\"line 3: not a JSON object\"]}\n");
  EXPECT_THAT(Series(service.port()), Not(HasSubstr("zelq_checkapply_total{"))) << "a bad batch applies nothing";

  // However many lines are bad, the answer lists the first (cut short) and counts the others.
  struct Flood {
    // Gives the start and the end that the error list must have; what lies between them is bounded
    // by size alone.
    std::string name, body, first_error, end;
  };
  // Sixteen lines with a 60 KiB field name stay just below the 1 MiB body limit. Quoted in full,
  // the names would make an answer nearly as large as the request.
  const std::string long_field = std::string(60 * 1024, 'f');
  std::string long_fields;
  for (int i = 0; i < 16; i++) long_fields += R"({"type":"remove","name":"a",")" + long_field + "\":1}\n";
  // The first body is 1048576 empty lines. The answer lists 100 errors and counts the other
  // 1048476. In the second the long name itself is cut short, which is what the dots before the
  // closing quote show.
  for (const Flood& flood : {
           Flood{"1 MiB of empty lines", std::string(1024 * 1024, '\n'), "\"line 1: not valid JSON (at byte 1)\"",
                 ",\"... 1048476 more\"]}\n"},
           Flood{"long unknown fields", long_fields, "\"line 1: unknown field \\\"ffff", "fff ...\"]}\n"},
       }) {
    SCOPED_TRACE(flood.name);
    Answer answer = Request(service.port(), "POST", flood.body);
    EXPECT_EQ(answer.status, 400);
    // Both floods are close to 1 MiB, so this bound shows that the size of an answer does not
    // follow the size of the request.
    EXPECT_LT(answer.body.size(), 64u * 1024);
    EXPECT_TRUE(answer.body.starts_with("{\"errors\":[" + flood.first_error)) << answer.body.substr(0, 200);
    EXPECT_TRUE(answer.body.ends_with(flood.end))
        << answer.body.substr(answer.body.size() - std::min<size_t>(200, answer.body.size()));
  }
  // The whole batch makes one log entry with the full count of bad lines, not an entry for every
  // line.
  EXPECT_THAT(service.Log(), HasSubstr("POST /events refused a batch of 1048576 bad lines, the first: line 1:"));

  // One byte over the limit is refused for its size. The batch of exactly 1 MiB above was still
  // read and judged by its content.
  Answer too_large = Request(service.port(), "POST", std::string(1024 * 1024 + 1, '\n'));
  EXPECT_EQ(too_large.status, 413);
  Answer get = Request(service.port(), "GET", "");
  EXPECT_EQ(get.status, 405);
  EXPECT_THAT(get.head, HasSubstr("\r\nAllow: POST"));

  // A folder of its own, because the first service is still running and holds its state file.
  TempDir socket_only;
  Service without_http(LiveBlock(socket_only.path(), false));
  // With http off the path is not routed, so the answer is 404 and not a refusal of the method or
  // the batch.
  EXPECT_EQ(Request(without_http.port(), "POST", kCheckApply).status, 404);
}

// On every address, since every client must give the password.
TEST(LiveFeedTest, BasicAuthenticationCoversPostEvents) {
  TempDir folder;
  auto web = folder.Write("web.yml", "basic_auth_users:\n  alice: '" + kSecretHash + "'\n");
  Service service("address: 0.0.0.0\nweb_config_file: " + web.string() + "\nlive:\n  http: true\n");
  // The same event is sent three times: without credentials, with wrong ones and with the right
  // ones. A final count of 1 shows that the first two were turned away before they were applied.
  EXPECT_EQ(Request(service.port(), "POST", kCheckApply).status, 401);
  // alice:wrong
  EXPECT_EQ(Request(service.port(), "POST", kCheckApply, "Authorization: Basic YWxpY2U6d3Jvbmc=\r\n").status, 401);
  EXPECT_EQ(Request(service.port(), "POST", kCheckApply, "Authorization: Basic YWxpY2U6c2VjcmV0\r\n").status, 200);
  EXPECT_THAT(Series(service.port(), {{"Authorization", "Basic YWxpY2U6c2VjcmV0"}}),
              HasSubstr("zelq_checkapply_total{apply=\"true\",errorful=\"true\",eventful=\"false\",kind=\"Pod\"} 1\n"))
      << "only the admitted batch is applied";
}

// Like LiveBlock, but with the state file at a path of the caller's choice and no http key.
std::string LiveBlockWithState(const std::filesystem::path& folder, const std::filesystem::path& state_file) {
  return "live:\n  socket: " + (folder / "run" / "events.sock").string() + "\n  state_file: " + state_file.string() +
         "\n";
}

// The value of every counter series in a scrape's text.
std::map<std::string, double> Counters(const std::string& series) {
  std::map<std::string, double> counters;
  // Group 1 is the name with its labels, which becomes the key, and group 3 is the value. Gauges
  // do not match, so the caller gets counters alone.
  static const std::regex kCounter("(zelq_(checkapply|failures)_total\\{[^}]*\\}) (\\S+)\n");
  for (std::sregex_iterator it(series.begin(), series.end(), kCounter), end; it != end; ++it) {
    // Converted as floating point, since large values are printed with an exponent.
    counters[(*it)[1]] = std::stod((*it)[3]);
  }
  return counters;
}

// The state folder is made when missing, and a graceful stop keeps every value.
TEST(LiveFeedTest, RestartKeepsEveryCounterAndTheTable) {
  TempDir folder;
  // Two levels of folders that do not exist yet, which the service has to create.
  const auto state_file = folder.path() / "lib" / "zelq" / "state.json";
  std::string first;
  {
    // The block ends this service's life before the next one is started on the same state file.
    Service service(LiveBlockWithState(folder.path(), state_file));
    // web-1 is reported soft twice, so its failure counter reaches 2. The fractional start time
    // checks that the quarter of a second survives saving and loading.
    SendOverSocket(folder.path() / "run" / "events.sock",
                   kCheckApply + "\n" + kSoft + "\n" + R"({"type":"graph","start_time":1765900000.25})" + "\n" + kSoft +
                       "\n" + R"({"type":"managed","kind":"Node","count":7})" + "\n");
    first = Series(service.port());
    ASSERT_EQ(service.Stop().exit_status, 0);
  }
  EXPECT_THAT(first, HasSubstr("zelq_graph_start_time_seconds 1.76590000025e+09\n"));
  EXPECT_THAT(first, HasSubstr("zelq_failures_total{failure=\"soft\",kind=\"Pod\"} 2\n"));
  struct stat status {};
  ASSERT_EQ(::stat(state_file.parent_path().c_str(), &status), 0);
  // The new folder is open to its owner, readable for the group and closed to others.
  EXPECT_EQ(status.st_mode & 0777, 0750u);
  Service restarted(LiveBlockWithState(folder.path(), state_file));
  // Comparing the complete text also catches a series that was lost or added by the restart, not
  // just a changed value.
  EXPECT_EQ(Series(restarted.port()), first);
}

// After kill -9 no counter comes back smaller than it was scraped: the counters of a file not
// written at a graceful stop start at 0, and a stop's file gives them back only once.
TEST(LiveFeedTest, AfterKillNoCounterComesBackSmaller) {
  TempDir folder;
  const auto socket = folder.path() / "run" / "events.sock";
  {
    // The first of three runs on one folder. It stops gracefully, so its file carries the
    // counters.
    Service service(LiveBlock(folder.path(), false));
    SendOverSocket(socket, kCheckApply + "\n" + kSoft + "\n");
    ASSERT_EQ(service.Stop().exit_status, 0);
  }
  std::string scraped;
  {
    Service service(LiveBlock(folder.path(), false));
    // A series that is missing from the map reads as 0, so a counter that was not restored fails
    // here too.
    EXPECT_EQ(Counters(Series(service.port()))["zelq_failures_total{failure=\"soft\",kind=\"Pod\"}"], 1)
        << "restored from the stop";
    SendOverSocket(socket,
                   kCheckApply + "\n" + kCheckApply + "\n" + R"({"type":"managed","kind":"Node","count":7})" + "\n");
    // Checkapply now stands at 1 restored + 2 new = 3, and this is what a monitoring system would
    // have seen before the kill.
    scraped = Series(service.port());
    service.process().Signal(SIGKILL);
    service.process().Wait();
  }
  // One checkapply series and one failures series. Without this check an empty map would let the
  // loop below pass without testing anything.
  ASSERT_EQ(Counters(scraped).size(), 2u) << scraped;
  Service restarted(LiveBlock(folder.path(), false));
  const std::string after = Series(restarted.port());
  for (const auto& [series, value] : Counters(scraped)) {
    // Prometheus takes a falling counter for a reset and adds its new value as growth. Back at 0
    // after 3 adds nothing, while 1 after 3 would count an old event again. A series not present
    // yet also reads as 0.
    double now = Counters(after)[series];
    EXPECT_TRUE(now == 0 || now >= value) << series << " was " << value << ", is " << now;
  }
  // The table of resources describes a present state and is kept even where the counters start
  // over.
  EXPECT_THAT(after, HasSubstr("zelq_failures{failure=\"soft\",kind=\"Pod\"} 1\n")) << "the table is restored";
  EXPECT_THAT(after, HasSubstr("zelq_resources{kind=\"Pod\"} 1\n"));
}

// Lines that a feeder has written when the stop comes are applied and saved, and the feeder that
// has said it is done still learns how many were.
TEST(LiveFeedTest, LinesWrittenRightBeforeTheStopAreKept) {
  TempDir folder;
  std::string lines;
  // Enough lines that many are likely to be unread when the signal arrives.
  for (int i = 0; i < 100000; i++) lines += kCheckApply + "\n";
  {
    Service service(LiveBlock(folder.path()));
    UnixClient feeder(folder.path() / "run" / "events.sock");
    feeder.Send(lines);
    // Closes just the sending side: the service sees the end of the input, and the feeder can
    // still receive the reply.
    feeder.CloseWrite();
    // Sent at once, without waiting for the reply, so that the stop overlaps with the reading of
    // the lines.
    service.process().Signal(SIGTERM);
    EXPECT_EQ(feeder.ReadUntilClosed(), "{\"applied\":100000,\"refused\":0}\n");
    ASSERT_EQ(service.process().Wait().exit_status, 0);
  }
  // The reply proves that the lines were applied; a second service that reads the file proves that
  // they were also saved.
  Service restarted(LiveBlock(folder.path()));
  EXPECT_THAT(
      Series(restarted.port()),
      HasSubstr("zelq_checkapply_total{apply=\"true\",errorful=\"true\",eventful=\"false\",kind=\"Pod\"} 100000\n"));
}

TEST(LiveFeedTest, DamagedStateFileIsMovedAsideAndTheServiceStartsEmpty) {
  TempDir folder;
  folder.Write("state.json", "zelq_state 2 stopped 1\nk Pod\n");
  // Occupies the first name for a damaged file, so the service has to move on to the one ending in
  // ".1" and leave this one as it is.
  folder.Write("state.json.corrupt", "an earlier one");
  Service service(LiveBlock(folder.path()));
  EXPECT_THAT(Series(service.port()), Not(HasSubstr("zelq_checkapply_total{")));
  EXPECT_EQ(ReadFile(folder.path() / "state.json.corrupt"), "an earlier one");
  EXPECT_EQ(ReadFile(folder.path() / "state.json.corrupt.1"), "zelq_state 2 stopped 1\nk Pod\n");
}

// Whatever is at the temporary file's path is removed, never written through or waited on; a last
// save that fails ends the stop with exit status 1.
TEST(LiveFeedTest, SavesNeverWriteThroughTheTemporaryPathAndAFailedLastSaveIsAnError) {
  TempDir folder;
  const auto victim = folder.Write("victim", "keep me");
  // The path the service writes to before a save takes effect: the state file's name with ".tmp"
  // added.
  const auto temporary = folder.path() / "state.json.tmp";
  {
    // Writing through this link would overwrite the victim file, whose content is compared below.
    std::filesystem::create_symlink(victim, temporary);
    Service service(LiveBlock(folder.path()));
    ASSERT_EQ(Request(service.port(), "POST", kSoft + "\n").status, 200);
    // mkfifo fails if anything exists at the path, so its success shows that the link is already
    // gone. Opening a FIFO for writing blocks while nobody reads it, so a save that used it would
    // hang the stop.
    ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
    EXPECT_EQ(service.Stop().exit_status, 0);
  }
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_THAT(ReadFile(folder.path() / "state.json"), HasSubstr("web-1"));

  Service service(LiveBlock(folder.path()));
  // Created after the start, so the service comes up normally and just its last save meets the
  // obstacle. A directory is not removed the way a file or a link is.
  std::filesystem::create_directory(temporary);
  ProcessResult result = service.Stop();
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_THAT(result.err,
              HasSubstr("live.state_file: the last save failed: remove " + temporary.string() + ": is a directory"));
  EXPECT_THAT(service.Log(), HasSubstr("The last save of the state file at the stop failed"));
}

// Root reads any file: the service then runs as nobody, so that a file's mode holds.
std::vector<std::string> AsNobody(std::vector<std::string> argv) {
  // Changing the user and group and clearing the other groups leaves no right inherited from root.
  // For an ordinary user the arguments stay as they are, since file modes apply to it anyway.
  if (::geteuid() == 0)
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  return argv;
}

TEST(LiveFeedTest, UnsafeSetUpsEndWithExitStatus1) {
  TempDir folder;
  // Open to all, so that the cases run as nobody can create files here and fail just for the
  // reason they were set up for.
  std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
  const auto regular_file = folder.Write("not-a-socket", "keep me");
  const auto state = folder.path() / "state.json";
  // On the loopback address the write endpoint needs no password, so cases that use this line get
  // past that check and reach their own error.
  const std::string local = "address: 127.0.0.1\n";
  const std::string state_block = local + "live:\n  http: true\n  state_file: " + state.string() + "\n";
  // Holds the state file of `folder` while the cases run.
  TempDir owner_folder;
  // Runs until the test ends and keeps the lock that the "second owner" case must run into.
  Service owner("live:\n  http: true\n  state_file: " + (owner_folder.path() / "state.json").string() + "\n");
  // `prepare` sets up the file system for a case and does nothing by default; `as_nobody` is for
  // the cases that rely on a file mode, which root would bypass.
  struct Case {
    std::string name, yaml, error;
    std::function<void()> prepare = [] {};
    bool as_nobody = false;
  };
  const std::vector<Case> cases = {
      {"write endpoint open to anyone", "address: 0.0.0.0\nlive:\n  http: true\n",
       "POST /events would be open to anyone on address 0.0.0.0"},
      {"socket path that is a regular file", "live:\n  socket: " + regular_file.string() + "\n",
       "live socket " + regular_file.string() + ": exists and is not a socket"},
      {"live block that does not parse", "live:\n\thttp: true\n", "names live but cannot be decoded"},
      {"live value of the wrong type", "live:\n  http: yes please\n", "cannot unmarshal !!str `yes please` into bool"},
      {"unknown live key", "live:\n  http: true\n  state_fil: /x\n",
       "field state_fil not found in type config.LiveConfig"},
      {"save interval below 1s", "live:\n  http: true\n  save_interval: 10ms\n",
       "live.save_interval: must be at least 1s"},
      {"state folder that cannot be made",
       local + "live:\n  http: true\n  state_file: " + regular_file.string() + "/s.json\n",
       "live.state_file: cannot make the folder " + regular_file.string()},
      {"second owner",
       local + "live:\n  http: true\n  state_file: " + (owner_folder.path() / "state.json").string() + "\n",
       "live.state_file: another process holds " + (owner_folder.path() / "state.json.lock").string()},
      {"symbolic link at the state path", state_block, "live.state_file: " + state.string() + ": a symbolic link",
       [&] { std::filesystem::create_symlink(regular_file, state); }},
      {"FIFO at the state path", state_block, "live.state_file: " + state.string() + ": not a regular file",
       [&] { ::mkfifo(state.c_str(), 0600); }},
      {"state folder that cannot be written", state_block,
       "live.state_file: open " + state.string() + ".lock: permission denied",
       [&] { std::filesystem::permissions(folder.path(), std::filesystem::perms(0755)); }, true},
      {"state file that cannot be read", state_block,
       "live.state_file: open " + state.string() + ": permission denied (the file is left alone)",
       [&] {
         // The file is created first and then limited to writing by its owner, so neither nobody
         // nor an ordinary user running the test can read it.
         folder.Write("state.json", "zelq_state 2 running 1\nend 0\n");
         std::filesystem::permissions(state, std::filesystem::perms::owner_write);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left behind. For a symbolic link this removes the link and not
    // the file it points to.
    std::filesystem::remove(state);
    // A lock file left by another user could stop a later case at the lock, before it reaches the
    // fault it is about.
    std::filesystem::remove(state.string() + ".lock");
    // Has to come after the removals, which would otherwise delete what it has just made.
    c.prepare();
    auto config = folder.Write("config.yaml", "port: " + std::to_string(FreePort()) + "\nlog:\n  log_path: " +
                                                  (folder.path() / "log" / "x.log").string() + "\n" + c.yaml);
    std::vector<std::string> argv = {ZELQ_EXPORTER_BINARY, "--config=" + config.string()};
    ProcessResult result = RunToEnd(c.as_nobody ? AsNobody(argv) : argv);
    // Undoes the mode of the case whose folder cannot be written; the next one also runs as nobody
    // and must be able to create its lock.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_THAT(result.err, HasSubstr(c.error));
  }
  // Neither the socket path nor the link that pointed at this file may have led the service to
  // change it.
  EXPECT_EQ(ReadFile(regular_file), "keep me");
  // Looks at the file of the last case, the unreadable one, so that case has to stay at the end of
  // the list.
  EXPECT_TRUE(std::filesystem::exists(state)) << "an unreadable file is not moved aside";
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "state.json.corrupt"));
}

// Under socket activation the socket passed in decides who can reach POST /events, whatever the
// configured address says.
TEST(LiveFeedTest, APassedSocketIsJudgedByItsOwnAddress) {
  // `listen` is the address of the socket handed over, `configured` the one in the file, and
  // `starts` tells whether the service may serve.
  struct Case {
    std::string listen, configured;
    bool starts;
  };
  // The two addresses are swapped between the cases. If the configured one decided, both outcomes
  // would be reversed.
  for (const Case& c : {Case{"0.0.0.0", "127.0.0.1", false}, Case{"127.0.0.1", "0.0.0.0", true}}) {
    SCOPED_TRACE(c.listen);
    TempDir folder;
    int port = FreePort();
    // The configured port is a different one, so an answer on `port` can come only through the
    // socket that was passed in.
    auto config = folder.Write("config.yaml", "address: " + c.configured + "\nport: " + std::to_string(FreePort()) +
                                                  "\nlog:\n  log_path: " + (folder.path() / "log").string() +
                                                  "\nlive:\n  http: true\n");
    // systemd-socket-activate opens the port itself and runs the service when the first connection
    // arrives.
    Process service({"/usr/bin/systemd-socket-activate", "--listen=" + c.listen + ":" + std::to_string(port),
                     ZELQ_EXPORTER_BINARY, "--config=" + config.string()});
    ASSERT_TRUE(WaitForPort(port));
    if (c.starts) {
      // No password is set, yet the batch is accepted: the passed socket is on loopback, although
      // the file says 0.0.0.0.
      EXPECT_EQ(Request(port, "POST", kCheckApply).status, 200);
      service.Signal(SIGTERM);
      EXPECT_EQ(service.Wait().exit_status, 0);
    } else {
      // The first connection (WaitForPort's) started the service, which refuses to serve.
      ProcessResult result = service.Wait();
      EXPECT_EQ(result.exit_status, 1);
      EXPECT_THAT(result.err, HasSubstr("POST /events would be open to anyone on address 0.0.0.0 (the socket passed by "
                                        "the service manager)"));
    }
  }
}

TEST(LiveFeedTest, PrometheusSeesTheRateAndAFailureThatRecovers) {
  if (!PrometheusServer::Installed()) GTEST_SKIP() << "prometheus is not installed";
  TempDir folder;
  Service service(LiveBlock(folder.path()));
  PrometheusServer prometheus(ScrapeConfig("zelq", service.port()), {});
  const auto socket = folder.path() / "run" / "events.sock";
  SendOverSocket(socket, kSoft + "\n" + kCheckApply + "\n");
  // Waiting here makes sure that the counter has been scraped at 1. Had all three events been sent
  // before the first scrape, the series would start at 3, stay flat and show a rate of 0.
  prometheus.QueryUntilAnswered("zelq_failures{failure=\"soft\",kind=\"Pod\"} == 1");
  // Prometheus has scraped the counter once; two more runs make it grow.
  SendOverSocket(socket, kCheckApply + "\n");
  // One further event comes through the socket and one over HTTP, and both add to the same series.
  ASSERT_EQ(Request(service.port(), "POST", kCheckApply + "\n").status, 200);
  // The comparison filters out a rate of 0, so the query has no result until Prometheus has
  // scraped the growth.
  EXPECT_THAT(prometheus.QueryUntilAnswered("rate(zelq_checkapply_total{kind=\"Pod\"}[1m]) > 0"),
              HasSubstr("\"result\":[{"));
  // The same resource reports ok. Its failure gauge must go down to 0 and still be exported,
  // because the query below needs a sample to match.
  SendOverSocket(socket, R"({"type":"state","name":"web-1","kind":"Pod","state":"ok"})"
                         "\n");
  EXPECT_THAT(prometheus.QueryUntilAnswered("zelq_failures{failure=\"soft\",kind=\"Pod\"} == 0"),
              HasSubstr("\"result\":[{"));
}

}  // namespace
