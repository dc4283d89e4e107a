#pragma once

// The TLS side of the web configuration: an OpenSSL context for new connections, rebuilt when its
// certificate, key or CA files change on disk. Asio's SSL headers stay out of this header; the
// connection code that uses the context includes <boost/asio/ssl/context.hpp> itself.
//
// The files are read on a thread of the source's own, never on a thread that serves connections:
// a connection only copies the pointer to the current context.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "util/error.h"
#include "webconfig/web_config.h"

namespace boost::asio::ssl {
class context;
}

namespace tls {

using Context = boost::asio::ssl::context;

class ContextSource {
 public:
  // Builds the first context; an error names the file or setting that failed.
  static util::Result<std::shared_ptr<ContextSource>> New(webconfig::TlsServerConfig config);

  explicit ContextSource(webconfig::TlsServerConfig config);
  ~ContextSource();

  // The context for a new connection; thread-safe, and it never waits for the files.
  std::shared_ptr<Context> Current() const { return current_.load(); }

  // Looks at the files' status and, when that changed, builds a new context from them: connections
  // made earlier keep the one they have. A failed build is logged once and the previous context
  // stays in use until the files change again. Not to be called on two threads at once.
  void Check();
  // Starts a thread that runs Check every `interval`, and at once after each RequestCheck.
  void WatchFiles(std::chrono::milliseconds interval);
  void RequestCheck();

 private:
  // What tells that a file changed; all zero with `error` set when its status cannot be queried.
  struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    int error = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
  };

  static FileStamp StampOf(const std::string& path);  // an empty path gives an empty stamp
  std::vector<FileStamp> Stamps() const;
  util::Error Rebuild();
  void Watch(const std::stop_token& stop, std::chrono::milliseconds interval);

  const webconfig::TlsServerConfig config_;
  std::atomic<std::shared_ptr<Context>> current_;
  std::vector<FileStamp> stamps_;  // of the files when the last build was tried; only Check uses it
  std::mutex wake_mutex_;
  std::condition_variable_any wake_;
  bool check_requested_ = false;  // guarded by wake_mutex_
  std::jthread watcher_;  // last: it stops, and is joined, before the members it uses go
};

}  // namespace tls
