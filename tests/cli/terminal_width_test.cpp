/*
 * Checks how HelpWidth picks a width from the text of a columns setting and a descriptor: an
 * integer text wins, then the terminal's own size, then 80. A pipe serves as output that is no
 * terminal, and a pseudo-terminal opened with a chosen column count as output that is one.
 */
#include "cli/terminal_width.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace cli {
namespace {

class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
  ~Pipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int write_end() const { return fds_[1]; }

 private:
  int fds_[2] = {-1, -1};
};

class PseudoTerminal {
 public:
  explicit PseudoTerminal(unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    EXPECT_EQ(::openpty(&primary_, &secondary_, nullptr, nullptr, &size), 0);
  }
  ~PseudoTerminal() {
    ::close(primary_);
    ::close(secondary_);
  }
  int fd() const { return secondary_; }

 private:
  int primary_ = -1;
  int secondary_ = -1;
};

TEST(HelpWidthTest, ColumnsVariableWinsWhenItIsAnInteger) {
  Pipe pipe;
  PseudoTerminal terminal(123);
  const std::vector<std::pair<const char*, int>> cases = {
      {nullptr, 80}, {"100", 100}, {"+100", 100}, {"-5", -5},          {"0", 0},    {"", 80}, {"abc", 80},
      {"100x", 80},  {" 100", 80}, {"+-5", 80},   {"99999999999", 80}, {"1e2", 80},
  };
  for (const auto& [columns, width] : cases) {
    std::string label = columns == nullptr ? "unset" : columns;
    EXPECT_EQ(HelpWidth(columns, pipe.write_end()), width) << label;
    // A row that gives 80 on the pipe means that the text was not used, so the terminal's 123
    // columns show instead: "100x" gives 80 and then 123, while "-5" gives -5 on both.
    EXPECT_EQ(HelpWidth(columns, terminal.fd()), width == 80 ? 123 : width) << label;
  }
}

TEST(HelpWidthTest, TerminalWithoutASizeCountsAsNone) {
  PseudoTerminal terminal(0);
  EXPECT_EQ(HelpWidth(nullptr, terminal.fd()), 80);
}

}  // namespace
}  // namespace cli
