/*
 * Connects to a Unix stream socket, sends a text and then the bytes of a list of descriptors, and
 * hands what comes back to an Answer. Exchange::Run is one poll loop over the socket and the
 * current input: a chunk is sent in full before the next is read, and the sending side is shut
 * down after the last one. Answers are read in each of these states, and the loop ends when the
 * peer closes. Deliver then turns the result and the counts into an Outcome.
 */
#include "feedclient/delivery.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "feedclient/answer.h"
#include "util/files.h"
#include "util/gotext.h"

namespace feedclient {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;

util::Result<util::UniqueFd> Connect(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the path must be shorter than sun_path, so the copied name keeps
  // a zero byte after it.
  if (path.size() >= sizeof(address.sun_path)) return util::PathError("connect", path, ENAMETOOLONG);
  std::memcpy(address.sun_path, path.data(), path.size());
  util::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return util::PathError("socket", path, errno);
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) < 0) {
    if (errno != EINTR) return util::PathError("connect", path, errno);
  }
  // Only the connect may block. From here on send takes what fits and returns, so a full socket
  // buffer cannot hold up the reading of answers.
  if (::fcntl(fd.get(), F_SETFL, O_NONBLOCK) < 0) return util::PathError("fcntl", path, errno);
  return fd;
}

bool Retry(ssize_t result) { return result < 0 && (errno == EINTR || errno == EAGAIN); }

// One connection's exchange: what is still to be sent, from the text and then each input in turn.
class Exchange {
 public:
  Exchange(const Delivery& delivery, int socket, std::ostream& errors)
      : delivery_(delivery), socket_(socket), errors_(errors), answer_(errors), pending_(delivery.text) {}

  // Runs until the service closes the connection; false when it had to be given up.
  bool Run() {
    std::string chunk(kChunkBytes, '\0');
    while (true) {
      bool sending = sent_ < pending_.size();
      bool reading_input = !sending && input_ < delivery_.inputs.size();
      // The half-close comes once, with nothing pending and no input left. A failed send leads
      // here too, because it empties pending_ and moves input_ to the end.
      if (!sending && !reading_input && !write_closed_) {
        ::shutdown(socket_, SHUT_WR);
        write_closed_ = true;
      }
      // poll skips a negative descriptor, so the second entry is idle unless an input is due.
      // POLLOUT is asked for only with bytes in hand; otherwise a writable socket would make the
      // loop spin.
      pollfd waits[2] = {{.fd = socket_, .events = static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), .revents = 0},
                         {.fd = reading_input ? delivery_.inputs[input_] : -1, .events = POLLIN, .revents = 0}};
      int timeout = reading_input ? -1 : static_cast<int>(delivery_.answer_timeout.count());
      int ready = ::poll(waits, 2, timeout);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return Fail("no answer from " + delivery_.socket_path + " in time");
      // poll reports POLLHUP and POLLERR unasked, so recv runs for them as well and picks up the
      // remaining bytes, the end or the error.
      if (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t got = ::recv(socket_, chunk.data(), chunk.size(), 0);
        if (got == 0) break;
        if (got > 0) answer_.Take(std::string_view(chunk.data(), static_cast<size_t>(got)));
        if (got < 0 && !Retry(got)) return Fail(util::PathError("read", delivery_.socket_path, errno).Text());
      }
      if (sending && (waits[0].revents & POLLOUT) && !Send()) {
        // The service may still say why (a connection cap, say): stop sending and read on.
        Fail(util::PathError("write", delivery_.socket_path, errno).Text());
        send_failed_ = true;
        pending_.clear();
        sent_ = 0;
        input_ = delivery_.inputs.size();
      }
      if (reading_input && (waits[1].revents & (POLLIN | POLLHUP | POLLERR)) && !ReadInput(chunk)) {
        return Fail("read input: " + util::ErrnoText(errno));
      }
    }
    answer_.Finish();
    return !send_failed_;
  }

  const std::optional<Counts>& counts() const { return answer_.counts(); }

 private:
  bool Fail(const std::string& text) {
    errors_ << "zelq-feed: " << text << '\n';
    return false;
  }

  bool Send() {
    // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of a SIGPIPE, which by default
    // would end the process before the answer is read.
    ssize_t written = ::send(socket_, pending_.data() + sent_, pending_.size() - sent_, MSG_NOSIGNAL);
    if (written > 0) sent_ += static_cast<size_t>(written);
    return written > 0 || Retry(written);
  }

  // Takes the next chunk of the current input; at its end, goes on with the next one, after a line
  // end where the input ended in the middle of a line, so that two files' lines never run together.
  bool ReadInput(std::string& chunk) {
    ssize_t got = ::read(delivery_.inputs[input_], chunk.data(), chunk.size());
    // This return comes before sent_ is reset, so the last byte sent is still known when the read
    // is tried again.
    if (Retry(got)) return true;
    if (got < 0) return false;
    // ReadInput runs only once pending_ is fully sent, so this looks at its last byte. Inputs "a"
    // and "b\n" go out as "a", "\n", "b\n"; nothing is added after the last input.
    bool ended_mid_line = sent_ > 0 && pending_[sent_ - 1] != '\n';
    sent_ = 0;
    if (got > 0) {
      pending_.assign(chunk.data(), static_cast<size_t>(got));
      return true;
    }
    input_++;
    pending_ = ended_mid_line && input_ < delivery_.inputs.size() ? "\n" : "";
    return true;
  }

  const Delivery& delivery_;
  const int socket_;
  std::ostream& errors_;
  Answer answer_;
  std::string pending_;
  size_t sent_ = 0;
  size_t input_ = 0;
  bool write_closed_ = false;
  bool send_failed_ = false;
};

}  // namespace

Outcome Deliver(const Delivery& delivery, std::ostream& errors) {
  auto socket = Connect(delivery.socket_path);
  if (!socket.ok()) {
    errors << "zelq-feed: " << socket.error.Text() << '\n';
    return Outcome::kNotDelivered;
  }
  // The Exchange borrows the descriptor and keeps references to both arguments, so `socket` has to
  // outlive it.
  Exchange exchange(delivery, socket.value.get(), errors);
  if (!exchange.Run()) return Outcome::kNotDelivered;
  const std::optional<Counts>& counts = exchange.counts();
  if (!counts) {
    errors << "zelq-feed: " << delivery.socket_path
           << " closed the connection without its count of applied lines; lines sent may have been applied\n";
    return Outcome::kNotDelivered;
  }
  return counts->refused > 0 ? Outcome::kRefused : Outcome::kAllApplied;
}

}  // namespace feedclient
