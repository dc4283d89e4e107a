// The start-up text form, on a plain file and on a terminal.

#include "logging/startup_formatter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using logging::Level;

// The default of -1 stands for no descriptor, for which the formatter is expected to use the key
// and value form. Pass a real descriptor to let it look for a terminal.
logging::Entry MakeEntry(Level level, std::string message, int output_fd = -1) {
  logging::Entry entry;
  entry.time = logging::Clock::now();
  entry.level = level;
  entry.message = std::move(message);
  entry.output_fd = output_fd;
  return entry;
}

TEST(StartupFormatter, KeyValueLineQuotesWhatIsNotPlain) {
  struct Case {
    Level level;
    std::string message;
    std::string line;
  };
  // An empty message drops the `msg` key altogether. Bytes that are not valid UTF-8, such as 0xff
  // or a lead byte with nothing after it, become `\x` escapes one by one. Valid but unprintable
  // characters use the code point: c2 85 is U+0085, and f3 a0 80 81 is U+E0001, which needs `\U`
  // with eight digits. The text with a zero byte gives its length, or it would end at that byte.
  const std::vector<Case> cases = {
      {Level::kInfo, "CommonConfig", "level=info msg=CommonConfig\n"},
      {Level::kInfo, "a-b.c_d/e@f^g+h09", "level=info msg=a-b.c_d/e@f^g+h09\n"},
      {Level::kInfo, "", "level=info\n"},
      {Level::kInfo, "two words", "level=info msg=\"two words\"\n"},
      {Level::kInfo, "a=b", "level=info msg=\"a=b\"\n"},
      {Level::kInfo, "file:", "level=info msg=\"file:\"\n"},
      {Level::kInfo, "zelq_exporter version: 1.0.0\n", "level=info msg=\"zelq_exporter version: 1.0.0\\n\"\n"},
      {Level::kInfo, "say \"hi\" \\ now", "level=info msg=\"say \\\"hi\\\" \\\\ now\"\n"},
      {Level::kInfo, "\a\b\f\r\t\v", "level=info msg=\"\\a\\b\\f\\r\\t\\v\"\n"},
      {Level::kInfo, std::string("\x00\x1b\x7f", 3), "level=info msg=\"\\x00\\x1b\\x7f\"\n"},
      {Level::kInfo, "caf\xc3\xa9", "level=info msg=\"caf\xc3\xa9\"\n"},
      {Level::kInfo, "bad\xff\xc3", "level=info msg=\"bad\\xff\\xc3\"\n"},
      {Level::kInfo, "\xc2\x85\xc2\xa0\xc2\xad", "level=info msg=\"\\u0085\\u00a0\\u00ad\"\n"},
      {Level::kInfo, "\xe3\x80\x80|\xe2\x80\xaf|\xe2\x81\x9f", "level=info msg=\"\\u3000|\\u202f|\\u205f\"\n"},
      {Level::kInfo, "\xf3\xa0\x80\x81|\xf0\x9f\x98\x80", "level=info msg=\"\\U000e0001|\xf0\x9f\x98\x80\"\n"},
      {Level::kError, "x", "level=error msg=x\n"},
      {Level::kWarning, "x", "level=warning msg=x\n"},
      {Level::kDebug, "x", "level=debug msg=x\n"},
      {Level::kPanic, "x", "level=panic msg=x\n"},
      {static_cast<Level>(9), "x", "level=unknown msg=x\n"},
  };
  // One formatter serves all the cases. Its first entry settles the form for the later ones, which
  // is fine here because none of the entries carries a descriptor.
  logging::StartupFormatter formatter;
  for (const Case& c : cases) {
    EXPECT_EQ(formatter.Format(MakeEntry(c.level, c.message)), c.line) << c.message;
  }
}

// A pseudo-terminal in raw mode, so that the bytes read back are exactly those written.
class PseudoTerminal {
 public:
  // When a step up to the opening of the terminal side fails, `terminal_` stays negative; tests
  // check terminal() before they use the object.
  PseudoTerminal() {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    // Access must be granted and the pair unlocked before the other side can be opened by its
    // name.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    terminal_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    termios attributes;
    // Reads the present settings, which are then changed to raw mode. With ordinary output
    // processing a line end could come back as `\r\n` and no expected line would match.
    if (terminal_ < 0 || ::tcgetattr(terminal_, &attributes) != 0) return;
    ::cfmakeraw(&attributes);
    ::tcsetattr(terminal_, TCSANOW, &attributes);
  }
  ~PseudoTerminal() {
    if (terminal_ >= 0) ::close(terminal_);
    if (master_ >= 0) ::close(master_);
  }
  // A copy would close the same two descriptors a second time.
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int terminal() const { return terminal_; }
  // What has arrived on the other side, waiting a little for the first bytes.
  std::string Read() const {
    std::string text;
    pollfd ready{master_, POLLIN, 0};
    char buffer[1024];
    // Waits up to a second for the first bytes, then takes 50 ms of silence as the end, because
    // one line may arrive in several pieces. A line that never comes gives an empty text instead
    // of a hang.
    while (::poll(&ready, 1, text.empty() ? 1000 : 50) > 0) {
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

 private:
  // -1 means not open, which the destructor relies on after a constructor that returned early.
  int master_ = -1;
  int terminal_ = -1;
};

TEST(StartupFormatter, TerminalLineHasColourShortLevelAndPaddedMessage) {
  PseudoTerminal pty;
  ASSERT_GE(pty.terminal(), 0);
  // A logger of its own, so the process-wide one keeps its formatter and output.
  logging::Logger logger;
  // The lowest level used in the table, so that none of the cases is held back by the threshold.
  logger.SetLevel(Level::kTrace);
  logger.SetFormatter(std::make_unique<logging::StartupFormatter>());
  logger.SetOutput(std::make_shared<logging::FdOutput>(pty.terminal()));

  struct Case {
    Level level;
    std::string message;
    std::string line;
  };
  // The message is padded to 44 code points, then one blank and the line end follow. `ab c` has 4
  // and gets 40 blanks, `version: 1` has 10 and gets 34, and an empty message gets all 44. The 50
  // letters of the long message are past the width and get no padding.
  const std::string pad40(40, ' ');
  const std::string long_message(50, 'x');
  const std::vector<Case> cases = {
      {Level::kInfo, "ab c", "\x1b[36mINFO\x1b[0m ab c" + pad40 + " \n"},
      {Level::kError, "ab c", "\x1b[31mERRO\x1b[0m ab c" + pad40 + " \n"},
      {Level::kWarning, "ab c", "\x1b[33mWARN\x1b[0m ab c" + pad40 + " \n"},
      {Level::kDebug, "ab c", "\x1b[37mDEBU\x1b[0m ab c" + pad40 + " \n"},
      {Level::kTrace, "ab c", "\x1b[37mTRAC\x1b[0m ab c" + pad40 + " \n"},
      {Level::kFatal, "ab c", "\x1b[31mFATA\x1b[0m ab c" + pad40 + " \n"},
      // One trailing line end goes; the width counts code points, not bytes; nothing is cut.
      {Level::kInfo, "version: 1\n", "\x1b[36mINFO\x1b[0m version: 1" + std::string(34, ' ') + " \n"},
      {Level::kInfo, "two\n\n", "\x1b[36mINFO\x1b[0m two\n" + std::string(40, ' ') + " \n"},
      {Level::kInfo, "caf\xc3\xa9", "\x1b[36mINFO\x1b[0m caf\xc3\xa9" + pad40 + " \n"},
      {Level::kInfo, long_message, "\x1b[36mINFO\x1b[0m " + long_message + " \n"},
      {Level::kInfo, "", "\x1b[36mINFO\x1b[0m " + std::string(44, ' ') + " \n"},
  };
  for (const Case& c : cases) {
    // Log() has to return for the fatal level as well, since more cases follow that one in this
    // loop.
    logger.Log(c.level, std::source_location::current(), c.message);
    // Reading takes the bytes off the terminal, so each case sees just its own line.
    EXPECT_EQ(pty.Read(), c.line) << c.message;
  }
}

TEST(StartupFormatter, TerminalIsAskedOnceAtTheFirstEntry) {
  PseudoTerminal pty;
  ASSERT_GE(pty.terminal(), 0);
  // The first entry has no descriptor and settles the plain form. The second one names a real
  // terminal and must still come out plain, so the answer is kept and not asked for again.
  logging::StartupFormatter on_file;
  EXPECT_EQ(on_file.Format(MakeEntry(Level::kInfo, "x", -1)), "level=info msg=x\n");
  EXPECT_EQ(on_file.Format(MakeEntry(Level::kInfo, "x", pty.terminal())), "level=info msg=x\n");
}

}  // namespace
