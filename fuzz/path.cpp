// Request targets and paths: parsing, cleaning and escaping, with the properties routing relies on.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "http/path.h"
#include "support.h"
#include "util/error.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view input, const std::string& got) {
  std::fprintf(stderr, "%s: input \"%.*s\", got \"%s\"\n", what, static_cast<int>(input.size()), input.data(),
               got.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::AsText(data, size);

  // A clean path is rooted and cleaning it again changes nothing; otherwise the router would
  // redirect a request to a path that it redirects again.
  const std::string clean = http::CleanPath(input);
  if (!clean.starts_with('/')) Fail("clean path not rooted", input, clean);
  if (http::CleanPath(clean) != clean) Fail("clean path not stable", input, http::CleanPath(clean));

  // An escaped path reads back as the same path, as the target of a redirect must.
  std::string path, query;
  const std::string escaped = http::EscapePath(clean);
  if (http::ParseTarget(escaped, path, query) || path != clean || !query.empty()) {
    Fail("escaped path does not read back", input, escaped);
  }

  // Any input may be refused; the raw input only has to parse without a crash.
  util::IgnoreError(http::ParseTarget(input, path, query));
  return 0;
}
