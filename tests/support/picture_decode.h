// Reading back what a terminal display sent: the strings that carry
// pictures, kitty graphics commands with their PNG files, sixel images.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/framebuffer.h"

namespace barchart::test {

// An APC (ESC _) or DCS (ESC P) string, without its introducer and ST.
struct TerminalString {
  char kind = 0;  // '_' for APC, 'P' for DCS
  std::string body;
};

struct SplitStream {
  std::string text;                     // every byte outside those strings
  std::vector<TerminalString> strings;  // in the order they came
  bool unterminated = false;            // the stream ended inside a string
};

// Takes the APC and DCS strings out of a byte stream (what a terminal
// emulator without them should be fed).
SplitStream SplitTerminalStrings(std::string_view bytes);

// The same for a stream read in pieces as they arrive: a string, or the Esc
// that may begin one, goes on from one piece into the next.
class TerminalStringSplitter {
 public:
  // The bytes of piece outside the strings are appended to text; each string
  // ended in it to strings, whole (from its introducer to its ST).
  void Split(std::string_view piece, std::string& text, std::vector<std::string>& strings);
  // The string begun and not yet ended, from its introducer; empty if none.
  const std::string& Open() const { return open_; }
  // The stream has ended: an Esc held back is text after all, and a string
  // left open is dropped.
  void End(std::string& text);

 private:
  enum class State { kText, kEsc, kString, kStringEsc } state_ = State::kText;
  std::string open_;
};

// A PNG file read back by a decoder of its own (chunks, CRCs, every filter
// type), sharing nothing with the program's writer.
struct PngImage {
  std::size_t file_size = 0;
  int width = 0, height = 0, bit_depth = 0, colour_type = 0, interlace = 0;
  std::vector<std::string> chunks;     // the chunk types in order
  std::vector<platform::Rgb> palette;  // PLTE
  std::vector<std::uint8_t> rgb;       // width x height pixels, 3 bytes each
  std::string error;                   // empty when it decoded
};
// Reads palette (colour type 3, 1 to 8 bits) and 8-bit RGB files.
PngImage DecodePng(const std::vector<std::uint8_t>& file);

// One kitty graphics command, its chunks joined.
struct KittyCommand {
  std::map<std::string, std::string> keys;  // of the first chunk
  std::vector<std::size_t> chunk_sizes;     // base64 bytes of each chunk
  // The picture in RGB: the payload decoded, inflated when o=z; for a PNG
  // (f=100) the pixels of the file read back.
  std::vector<std::uint8_t> data;
  PngImage png;       // f=100: the file
  std::string error;  // empty when it decoded
  std::string Key(const std::string& name) const {
    auto it = keys.find(name);
    return it == keys.end() ? std::string() : it->second;
  }
};

// The kitty commands among the strings (APC strings starting with 'G').
std::vector<KittyCommand> DecodeKitty(const std::vector<TerminalString>& strings);

// What a kitty terminal shows after those commands: its placements, in the
// order they were made. An image is kept by its id (a=t, a=T; sent again
// under the same id, it replaces the image and takes its placements off); a
// placement by its image and placement id (a=T, a=p; one of the same ids
// replaces the one before, as kitty does); a=d takes placements off (d=a or
// A all, d=i or I those of the image, only the one of p where p is given).
// Each shows its source rectangle (x, y, w, h; w or h 0 or absent: to the
// image's edge) of the image.
struct KittyPlacement {
  std::string image_id;
  std::string placement_id;       // empty: none given
  int width = 0, height = 0;      // of the part shown
  std::vector<std::uint8_t> rgb;  // its pixels, 3 bytes each
  std::string error;              // empty when the image it places was there
};
std::vector<KittyPlacement> KittyPlacements(const std::vector<KittyCommand>& commands);

// A sixel image as drawn into an empty canvas of the raster size.
inline constexpr std::uint8_t kNotDrawn = 0xFF;
struct SixelImage {
  std::string introducer;                                                   // the parameters before 'q'
  int aspect_numerator = 0, aspect_denominator = 0, width = 0, height = 0;  // raster attributes
  std::vector<std::uint8_t> pixels;               // width x height colour registers, kNotDrawn where none
  std::array<bool, 256> defined{};                // registers that were set
  std::array<std::array<int, 3>, 256> percent{};  // as sent
  std::string error;                              // empty when it decoded
  int outside = 0;                                // pixels set outside the raster size
  std::uint8_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  // A register's colour as a terminal takes it: percent * 255 / 100, rounded.
  platform::Rgb Colour(int reg) const;
};

// Decodes a DCS string body (as given by SplitTerminalStrings).
SixelImage DecodeSixel(std::string_view body);

}  // namespace barchart::test
