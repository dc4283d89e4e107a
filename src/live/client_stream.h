#pragma once

// One socket client's stream of lines: each whole line applied as it comes, the error of each bad
// one owed back as a reply line, and at the end of the stream the tally
// {"applied":N,"refused":M}. No I/O: the socket server reads into Room and sends `unsent`.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "live/feed.h"
#include "live/line_reader.h"

namespace live {

class ClientStream {
 public:
  // `source` names the client in the log ("socket PATH"). Past `max_unsent` reply bytes owed, the
  // stream takes no more lines: see overflowed.
  ClientStream(Feed& feed, std::string source, size_t max_unsent);

  // Where the next read goes.
  std::span<char> Room() { return reader_.Room(); }
  // Applies the lines that `bytes` new bytes complete; returns how many lines came whole (an
  // overlong one counts when it is reported).
  int64_t Take(size_t bytes);
  // The client will send no more: its last line without "\n" counts, and the tally is owed.
  void Finish();

  // Reply bytes not sent yet; the server takes what it sends from the front.
  std::string& unsent() { return unsent_; }
  // The client has left more replies unread than it may: lines that came after are dropped, and
  // the connection is to close.
  bool overflowed() const { return unsent_.size() > max_unsent_; }

 private:
  // Applies the lines gathered so far and owes the errors of the bad ones.
  void ApplyRun();
  void Refuse(const std::string& error);
  void Log(std::string_view error) const;

  Feed& feed_;
  const std::string source_;
  const size_t max_unsent_;
  LineReader reader_;
  std::vector<Feed::NumberedLine> run_;  // whole lines not applied yet
  std::string unsent_;
  int64_t applied_ = 0;
  int64_t refused_ = 0;
};

}  // namespace live
