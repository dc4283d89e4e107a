#include "util/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace util {
namespace {

TEST(DecodeBase64Test, Texts) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YWxpY2U6c2VjcmV0", "alice:secret"},
      {"/+8A", std::string("\xff\xef\x00", 3)},
      {"YWJj\n", std::nullopt},   // length not a multiple of 4
      {"YQ", std::nullopt},       // padding left out
      {"Y===", std::nullopt},     // one sextet cannot make a byte
      {"YQ=a", std::nullopt},     // padding inside
      {"YW-j", std::nullopt},     // URL alphabet
      {"YW j", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(DecodeBase64(text), expected);
  }
}

}  // namespace
}  // namespace util
