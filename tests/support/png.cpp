/*
 * Turns a PNG held in memory into rows of RGB pixels. DecodePng walks the chunks, gathers the
 * compressed data, inflates it in one go and then undoes the row filters from top to bottom, since
 * a row can depend on the one above. Chunk checksums are skipped, not compared, and failures come
 * back as errors.
 */
#include "support/png.h"

#include <zlib.h>

#include <cstdlib>
#include <string>

namespace testing_support {
namespace {

// The explicit length keeps the literal's terminating NUL out of the signature.
constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);

uint32_t BigEndian32(std::string_view bytes) {
  uint32_t value = 0;
  // The cast stops bytes from 0x80 up being sign-extended; 00 00 01 02 gives 258.
  for (size_t i = 0; i < 4; i++) value = value << 8 | static_cast<uint8_t>(bytes[i]);
  return value;
}

// The predictor of filter type 4: whichever of left, up and upper left is closest to left + up - upper left.
uint8_t Paeth(uint8_t left, uint8_t up, uint8_t upper_left) {
  // Worked in int, as the estimate can leave 0 to 255. With left 10, up 20 and upper left 15 it is
  // 15, so upper left wins; ties go to left, then up.
  const int estimate = left + up - upper_left;
  const int to_left = std::abs(estimate - left);
  const int to_up = std::abs(estimate - up);
  const int to_upper_left = std::abs(estimate - upper_left);
  if (to_left <= to_up && to_left <= to_upper_left) return left;
  return to_up <= to_upper_left ? up : upper_left;
}

// Undoes the filter of one row in place; `previous` is the row above, already unfiltered (zeros
// for the first row). `pixel_bytes` is the distance to the same channel of the pixel to the left.
util::Error Unfilter(uint8_t filter, uint8_t* row, const uint8_t* previous, size_t length, size_t pixel_bytes) {
  // Goes left to right because `left` must be a byte that is already unfiltered. The additions
  // wrap modulo 256, as the filters require.
  for (size_t i = 0; i < length; i++) {
    const uint8_t left = i >= pixel_bytes ? row[i - pixel_bytes] : 0;
    const uint8_t upper_left = i >= pixel_bytes ? previous[i - pixel_bytes] : 0;
    switch (filter) {
      case 0: break;
      case 1: row[i] += left; break;
      case 2: row[i] += previous[i]; break;
      // The sum is an int, so 200 and 100 average to 150 without wrapping first.
      case 3: row[i] += static_cast<uint8_t>((left + previous[i]) / 2); break;
      case 4: row[i] += Paeth(left, previous[i], upper_left); break;
      default: return util::Error("unknown row filter " + std::to_string(filter));
    }
  }
  return {};
}

}  // namespace

util::Result<Image> DecodePng(std::string_view file) {
  if (!file.starts_with(kSignature)) return util::Error("not a PNG file");
  file.remove_prefix(kSignature.size());

  Image image;
  size_t pixel_bytes = 0;
  std::string compressed;
  for (;;) {
    // A chunk has 12 bytes besides its data: length, type and CRC of 4 each.
    if (file.size() < 12) return util::Error("truncated chunk");
    const uint32_t length = BigEndian32(file);
    const std::string_view type = file.substr(4, 4);
    // Subtracting from the size, known to be at least 12, avoids an overflow that adding 12 to a
    // huge length could cause.
    if (file.size() - 12 < length) return util::Error("truncated chunk " + std::string(type));
    const std::string_view data = file.substr(8, length);
    file.remove_prefix(12 + length);  // length, type, data and CRC
    if (type == "IHDR") {
      if (length != 13) return util::Error("IHDR of " + std::to_string(length) + " bytes");
      // A value of 2^31 or more turns negative here and is refused by the size check after the
      // loop.
      image.width = static_cast<int>(BigEndian32(data));
      image.height = static_cast<int>(BigEndian32(data.substr(4)));
      const uint8_t bit_depth = data[8];
      const uint8_t colour_type = data[9];
      const uint8_t interlace = data[12];
      if (bit_depth != 8 || (colour_type != 2 && colour_type != 6) || interlace != 0) {
        return util::Error("only 8-bit RGB or RGBA without interlacing is read");
      }
      pixel_bytes = colour_type == 6 ? 4 : 3;
    } else if (type == "IDAT") {
      // The image data may be split over several IDAT chunks; joined in file order they form one
      // zlib stream.
      compressed.append(data);
    } else if (type == "IEND") {
      break;
    }
  }
  // Still zero only when no IHDR was accepted.
  if (pixel_bytes == 0) return util::Error("no IHDR chunk");
  // The limit of 16384 a side also bounds the allocation below.
  if (image.width <= 0 || image.height <= 0 || image.width > 1 << 14 || image.height > 1 << 14) {
    return util::Error("unexpected size");
  }

  // Each row is one filter type byte and then the row's pixels.
  const size_t row_length = static_cast<size_t>(image.width) * pixel_bytes;
  std::vector<uint8_t> raw((row_length + 1) * image.height);
  uLongf raw_size = raw.size();
  const int status =
      uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(compressed.data()), compressed.size());
  // A stream that is too long fails in uncompress; one that is too short shows in raw_size.
  if (status != Z_OK || raw_size != raw.size()) return util::Error("image data does not inflate to the image's size");

  const std::vector<uint8_t> zeros(row_length);
  const uint8_t* previous = zeros.data();
  image.pixels.reserve(static_cast<size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; y++) {
    uint8_t* row = raw.data() + y * (row_length + 1);
    if (util::Error error = Unfilter(row[0], row + 1, previous, row_length, pixel_bytes)) return error;
    for (size_t x = 0; x < row_length; x += pixel_bytes) image.pixels.push_back({row[1 + x], row[2 + x], row[3 + x]});
    // Points into `raw`, where this row is now unfiltered, as the next row needs it.
    previous = row + 1;
  }
  return image;
}

}  // namespace testing_support
