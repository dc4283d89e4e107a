#pragma once

// The TLS side of the web configuration: an OpenSSL context for new connections, rebuilt when its
// certificate, key or CA files change on disk. Asio's SSL headers stay out of this header; the
// connection code that uses the context includes <boost/asio/ssl/context.hpp> itself.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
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
  static util::Result<std::shared_ptr<ContextSource>> New(
      webconfig::TlsServerConfig config, std::chrono::milliseconds check_interval = std::chrono::seconds(1));

  ContextSource(webconfig::TlsServerConfig config, std::chrono::milliseconds check_interval);
  ~ContextSource();

  // The context for a new connection; thread-safe. At most once per check interval it looks at the
  // files' status, and when that changed it builds a new context: connections made earlier keep the
  // one they have. A failed build is logged and the previous context stays in use.
  std::shared_ptr<Context> Current();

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

  const webconfig::TlsServerConfig config_;
  const std::chrono::milliseconds check_interval_;
  std::mutex mutex_;
  std::shared_ptr<Context> context_;
  std::vector<FileStamp> stamps_;  // of the files when the last build was tried
  std::chrono::steady_clock::time_point next_check_;
};

}  // namespace tls
