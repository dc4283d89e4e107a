/*
 * Fetches the icon through its handler and checks the bytes against the ICO layout: a 22-byte
 * directory, a 40-byte bitmap header, the pixels, then a one-bit mask. IconBytes supplies the body
 * to both tests, and Le reads the header numbers from it.
 */
#include "server/favicon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/fake_http.h"

namespace server {
namespace {

using testing_support::RecordingWriter;
using testing_support::RequestFor;

// Goes from the highest byte down, as the lowest comes first in the file: bytes 0xA8 0x10 give
// 0x10A8, or 4264. The cast keeps bytes from 0x80 up from turning negative.
uint32_t Le(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; i--) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

std::string IconBytes() {
  RecordingWriter writer;
  // A POST shows that the icon is not tied to GET.
  NewFavicon().ServeHTTP(writer, RequestFor("POST", "/favicon.ico"));
  EXPECT_EQ(writer.status, 200);
  EXPECT_EQ(writer.headers.Get("Content-Type"), "image/x-icon");
  return writer.body;
}

TEST(FaviconTest, IsOne32BitIconInTheIcoLayout) {
  const std::string icon = IconBytes();
  // 22 + 40 + 32 * 32 * 4 for the pixels + 32 * 4 for the mask = 4286.
  ASSERT_EQ(icon.size(), 4286u);
  struct Field {
    const char* name;
    size_t offset;
    int width;
    uint32_t value;
  };
  // The image size is 4286 - 22 = 4264. The bitmap's height is 64 because it counts the 32 picture
  // rows and the 32 mask rows.
  const Field fields[] = {
      {"reserved", 0, 2, 0},         {"type icon", 2, 2, 1},
      {"image count", 4, 2, 1},      {"width", 6, 1, 32},
      {"height", 7, 1, 32},          {"palette", 8, 1, 0},
      {"entry reserved", 9, 1, 0},   {"planes", 10, 2, 1},
      {"bits per pixel", 12, 2, 32}, {"image size", 14, 4, 4264},
      {"image offset", 18, 4, 22},   {"bitmap header size", 22, 4, 40},
      {"bitmap width", 26, 4, 32},   {"image and mask height", 30, 4, 64},
      {"bitmap planes", 34, 2, 1},   {"bitmap bits", 36, 2, 32},
      {"compression", 38, 4, 0},
  };
  for (const Field& field : fields) EXPECT_EQ(Le(icon, field.offset, field.width), field.value) << field.name;
}

TEST(FaviconTest, MaskMarksExactlyTheTransparentPixels) {
  const std::string icon = IconBytes();
  ASSERT_EQ(icon.size(), 4286u);
  constexpr size_t kPixels = 22 + 40;
  constexpr size_t kMask = kPixels + 32 * 32 * 4;
  int opaque = 0;
  for (int row = 0; row < 32; row++) {
    for (int x = 0; x < 32; x++) {
      auto alpha = static_cast<uint8_t>(icon[kPixels + (row * 32 + x) * 4 + 3]);
      // A mask row takes 4 bytes, leftmost pixel in the top bit: x = 10 is bit 0x20 of byte 1.
      bool masked = static_cast<uint8_t>(icon[kMask + row * 4 + x / 8]) & (0x80 >> (x % 8));
      EXPECT_EQ(masked, alpha == 0) << "row " << row << " column " << x;
      opaque += alpha == 255;
    }
  }
  EXPECT_GT(opaque, 200) << "the picture is visible";
}

}  // namespace
}  // namespace server
