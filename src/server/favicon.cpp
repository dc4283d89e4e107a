#include "server/favicon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace server {
namespace {

constexpr int kSize = 32;

struct Colour {
  double red, green, blue;
};
constexpr Colour kViolet{0x6e, 0x7d, 0xff};
constexpr Colour kCyan{0x00, 0xb5, 0xe2};

// A bar of the chart in pixel coordinates, y growing downwards.
struct Bar {
  double left, top, right, bottom;
};
constexpr double kRadius = 2.0;
constexpr std::array<Bar, 4> kBars = {{
    {3, 18, 8, 27},
    {10, 11, 15, 27},
    {17, 15, 22, 27},
    {24, 4, 29, 27},
}};
// The chart's base line under the bars.
constexpr Bar kBaseLine{2, 28, 30, 30};

bool InRoundedBar(const Bar& bar, double x, double y) {
  if (x < bar.left || x >= bar.right || y < bar.top || y >= bar.bottom) return false;
  // Only the top corners are rounded; the bars stand on the base line.
  double corner_x = std::clamp(x, bar.left + kRadius, bar.right - kRadius);
  double corner_y = std::max(y, bar.top + kRadius);
  return std::hypot(x - corner_x, y - corner_y) <= kRadius;
}

bool InChart(double x, double y) {
  if (x >= kBaseLine.left && x < kBaseLine.right && y >= kBaseLine.top && y < kBaseLine.bottom) return true;
  return std::any_of(kBars.begin(), kBars.end(), [&](const Bar& bar) { return InRoundedBar(bar, x, y); });
}

// The share of the pixel that the chart covers, from 4 x 4 samples, for smooth edges.
double Coverage(int px, int py) {
  constexpr int kSamples = 4;
  int inside = 0;
  for (int sy = 0; sy < kSamples; sy++) {
    for (int sx = 0; sx < kSamples; sx++) {
      inside += InChart(px + (sx + 0.5) / kSamples, py + (sy + 0.5) / kSamples);
    }
  }
  return static_cast<double>(inside) / (kSamples * kSamples);
}

// The page's 45-degree gradient: violet at the bottom left, cyan at the top right.
Colour GradientAt(int px, int py) {
  double t = (px + (kSize - 1 - py)) / (2.0 * (kSize - 1));
  return {kViolet.red + t * (kCyan.red - kViolet.red), kViolet.green + t * (kCyan.green - kViolet.green),
          kViolet.blue + t * (kCyan.blue - kViolet.blue)};
}

void AppendU8(std::string& out, unsigned value) { out += static_cast<char>(value & 0xFF); }
void AppendU16(std::string& out, unsigned value) {
  AppendU8(out, value);
  AppendU8(out, value >> 8);
}
void AppendU32(std::string& out, uint32_t value) {
  AppendU16(out, value & 0xFFFF);
  AppendU16(out, value >> 16);
}

constexpr uint32_t kHeaderSize = 6;
constexpr uint32_t kDirectoryEntrySize = 16;
constexpr uint32_t kBitmapHeaderSize = 40;
constexpr uint32_t kPixelBytes = kSize * kSize * 4;
constexpr uint32_t kMaskBytes = kSize * kSize / 8;
constexpr uint32_t kImageSize = kBitmapHeaderSize + kPixelBytes + kMaskBytes;

// One 32-bit image in an ICO file: header, directory entry, bitmap header, BGRA rows bottom-up,
// then the 1-bit transparency mask (set where the pixel is fully transparent).
std::string IconFile() {
  std::string out;
  AppendU16(out, 0);  // reserved
  AppendU16(out, 1);  // type: icon
  AppendU16(out, 1);  // image count

  AppendU8(out, kSize);  // width
  AppendU8(out, kSize);  // height
  AppendU8(out, 0);      // palette size
  AppendU8(out, 0);      // reserved
  AppendU16(out, 1);     // colour planes
  AppendU16(out, 32);    // bits per pixel
  AppendU32(out, kImageSize);
  AppendU32(out, kHeaderSize + kDirectoryEntrySize);

  AppendU32(out, kBitmapHeaderSize);
  AppendU32(out, kSize);      // width
  AppendU32(out, 2 * kSize);  // height of image and mask together
  AppendU16(out, 1);          // planes
  AppendU16(out, 32);         // bits per pixel
  AppendU32(out, 0);          // no compression
  AppendU32(out, kPixelBytes);
  AppendU32(out, 0);  // horizontal resolution
  AppendU32(out, 0);  // vertical resolution
  AppendU32(out, 0);  // colours used
  AppendU32(out, 0);  // important colours

  std::string mask(kMaskBytes, '\0');
  for (int row = 0; row < kSize; row++) {
    int py = kSize - 1 - row;
    for (int px = 0; px < kSize; px++) {
      auto alpha = static_cast<unsigned>(std::lround(Coverage(px, py) * 255));
      // Fully transparent pixels are black, so that readers using the mask see nothing there.
      Colour colour = alpha == 0 ? Colour{0, 0, 0} : GradientAt(px, py);
      AppendU8(out, static_cast<unsigned>(std::lround(colour.blue)));
      AppendU8(out, static_cast<unsigned>(std::lround(colour.green)));
      AppendU8(out, static_cast<unsigned>(std::lround(colour.red)));
      AppendU8(out, alpha);
      if (alpha == 0) {
        char& bits = mask[row * kSize / 8 + px / 8];
        bits = static_cast<char>(bits | (0x80 >> (px % 8)));
      }
    }
  }
  return out + mask;
}

}  // namespace

Favicon NewFavicon() { return Favicon(IconFile()); }

void Favicon::ServeHTTP(http::ResponseWriter& writer, const http::Request&) const {
  writer.Header().Set("Content-Type", "image/x-icon");
  writer.Write(body);
}

}  // namespace server
