#pragma once

#include <cstddef>
#include <string>

#include "util/error.h"

namespace tls {

// No certificate chain, key or CA bundle comes near this size.
inline constexpr size_t kMaxCredentialFileSize = 1024 * 1024;

// The content of a certificate, key or CA file. The file is opened without blocking, so that a FIFO
// or a device put at the path cannot hold up the caller, and only a regular file of at most
// kMaxCredentialFileSize bytes is read. Errors read as "open PATH: ...", "not a regular file" and
// "larger than 1 MiB".
util::Result<std::string> ReadCredentialFile(const std::string& path);

}  // namespace tls
