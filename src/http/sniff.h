#pragma once

#include <string_view>

namespace http {

// A Content-Type for a body whose handler named none, judged from its first 512 bytes: HTML, a
// few image and archive signatures, "application/octet-stream" for other binary data, and
// "text/plain; charset=utf-8" for text.
std::string_view DetectContentType(std::string_view body);

}  // namespace http
