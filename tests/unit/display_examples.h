// What the display tests share: the pictures they send, the chart's texts,
// and a terminal that keeps what it is given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "expected_chart.h"
#include "platform/console/terminal/terminal_writer.h"
#include "platform/displays/encoders.h"
#include "platform/graphics/framebuffer.h"

namespace barchart::platform {

inline Framebuffer WorkedExample() { return test::ExpectedChart({{40, 53}, {75, 100}}); }

// Every colour, in runs of every length and in single pixels, with many
// colours in one band: what a chart never has, to stress the encoders.
inline Framebuffer Busy() {
  Framebuffer fb;
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x) {
      std::uint8_t c;
      if (y < 100)
        c = static_cast<std::uint8_t>((x * 7 + y * 13 + (x * y) % 5) % 16);
      else if (y < 200)
        c = static_cast<std::uint8_t>((x / (1 + y % 9)) % 16);
      else if (y < 300)
        c = static_cast<std::uint8_t>(y % 16);
      else
        c = static_cast<std::uint8_t>(((x ^ y) >> 2) % 3 == 0 ? 15 : 0);
      fb.Set(x, y, c);
    }
  return fb;
}

struct NamedPicture {
  const char* name;
  Framebuffer picture;
};

inline std::vector<NamedPicture> Pictures() {
  Framebuffer blank;
  Framebuffer white;
  white.Clear(15);
  return {{"worked example", WorkedExample()},
          {"five bars with small heights", test::ExpectedChart({{255, 100}, {3, 1}, {0, 0}, {14, 5}, {255, 100}})},
          {"busy", Busy()},
          {"blank", blank},
          {"white", white}};
}

// The chart draws its outlines and labels in colour 1.
inline constexpr std::uint8_t kLabelColour = 1;

inline std::vector<PictureText> WorkedExampleTexts() {
  return {{10, 152, "40%", kLabelColour}, {60, 105, "75%", kLabelColour}};
}

class FakeTerminal final : public TerminalWriter {
 public:
  void WriteBytes(std::string_view bytes) override { written += bytes; }
  void Flush() override { ++flushes; }
  void SetCutEnd(std::string_view bytes) override { cut_ends.emplace_back(bytes); }
  TerminalSize Size() const override { return size; }
  bool TrueColour() const override { return true_colour; }

  std::string written;
  int flushes = 0;
  std::vector<std::string> cut_ends;  // as set, in order
  TerminalSize size{80, 24};
  bool true_colour = true;
};

}  // namespace barchart::platform
