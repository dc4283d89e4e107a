#pragma once

// Request paths: the clean form that routing works on, and the escaped form that goes back on the wire.

#include <string>
#include <string_view>

#include "util/error.h"

namespace http {

// Folds repeated slashes and resolves "." and ".." segments (never above the root). The result
// starts with "/" and keeps a trailing slash of the input: "a//b/../c/" gives "/a/c/", "" gives "/".
std::string CleanPath(std::string_view path);

// Percent-encodes every byte that a URL path cannot carry as it is ("/a b" gives "/a%20b").
std::string EscapePath(std::string_view path);

// Splits a request-target into its percent-decoded path and its raw query (the text after the
// first '?'). Accepts the origin form ("/p?q"), the absolute form ("http://host/p?q", whose empty
// path counts as "/") and "*" (path "*"); anything else, or a broken %-escape, is an error.
util::Error ParseTarget(std::string_view target, std::string& path, std::string& raw_query);

}  // namespace http
