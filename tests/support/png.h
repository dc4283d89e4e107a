#pragma once

// A reader for the PNG files that headless Chromium writes as screenshots: 8-bit RGB or RGBA,
// not interlaced. Anything else is refused with an error.

#include <cstdint>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace testing_support {

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;  // row by row from the top, left to right; alpha is dropped

  Rgb At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

util::Result<Image> DecodePng(std::string_view file);

}  // namespace testing_support
