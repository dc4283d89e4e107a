#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace util {

// Decodes standard base64 with its "=" padding; nullopt for any other text.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace util
