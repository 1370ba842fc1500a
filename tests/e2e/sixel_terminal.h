// The sixel terminal of the end-to-end tests: one that answers the
// attributes query with sixel, told its pixels one way or another, and the
// images it was sent read back.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "picture_decode.h"
#include "picture_terminal.h"

namespace barchart::test {

enum class Pixels { kWindowSize, kQueries, kNone };

inline const char* Name(Pixels p) {
  switch (p) {
    case Pixels::kWindowSize: return "pixels in the window size";
    case Pixels::kQueries: return "pixels only in the answers to the queries";
    case Pixels::kNone: return "no pixels anywhere";
  }
  return "?";
}

inline std::vector<SixelImage> SixelImages(const PtySession& s) {
  std::vector<SixelImage> images;
  for (const std::string& x : s.Strings())
    if (x.starts_with("\x1bP")) images.push_back(DecodeSixel(x.substr(2, x.size() - 4)));
  return images;
}

// Empty when the image is the expected picture's top-left part of its own
// size, pixel for pixel, in registers of the palette's colours.
inline std::string Difference(const SixelImage& image, const platform::Framebuffer& expected) {
  if (!image.error.empty()) return "sixel does not decode: " + image.error;
  if (image.outside != 0) return std::to_string(image.outside) + " pixels outside the raster";
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t got = image.At(x, y), want = expected.At(x, y);
      if (got != want || !image.defined[got])
        return "at (" + std::to_string(x) + "," + std::to_string(y) + ") register " + std::to_string(got) +
               ", colour " + std::to_string(want) + " expected";
    }
  for (int reg = 0; reg < platform::kColours; ++reg) {
    if (!image.defined[reg]) continue;
    const platform::Rgb got = image.Colour(reg), want = platform::kStandardPalette[reg];
    if (std::abs(got.r - want.r) > 1 || std::abs(got.g - want.g) > 1 || std::abs(got.b - want.b) > 1)
      return "register " + std::to_string(reg) + " is not palette colour " + std::to_string(reg);
  }
  return "";
}

class SixelTerminal : public PictureTerminal {
 protected:
  // A terminal that answers the attributes query with sixel.
  PtyOptions Options(int cols, int rows, int cell_width, int cell_height, Pixels pixels) const {
    PtyOptions o = ProgramOptions(cols, rows);
    o.attributes = AttributesReply::kSixel;
    if (pixels != Pixels::kNone) {
      o.cell_width = cell_width;
      o.cell_height = cell_height;
    }
    o.pixels_in_window_size = pixels == Pixels::kWindowSize;
    o.answers_pixel_queries = pixels == Pixels::kQueries;
    return o;
  }

  // The finished picture shown: count sixel strings, then the cursor hidden
  // in the top-left corner.
  static bool WaitForSixels(PtySession& s, std::size_t count) {
    return s.WaitFor([&] {
      return SixelImages(s).size() >= count && !s.CursorVisible() && s.Cursor().row == 0 && s.Cursor().col == 0 &&
             s.RawOutput().ends_with("\x1b[H");
    });
  }
};

}  // namespace barchart::test
