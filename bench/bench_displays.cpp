// Prints the size of each terminal display's picture of the worked example
// (values 40 and 75: heights 53 and 100) and how long encoding it takes.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/displays/encoders.h"
#include "platform/graphics/framebuffer.h"

using namespace barchart::platform;

namespace {

// The two bars as outlines and insides (labels stand in as solid blocks).
Framebuffer Chart() {
  Framebuffer fb;
  auto bar = [&](int left, int top) {
    for (int y = top; y <= 200; ++y)
      for (int x = left; x <= left + 50; ++x)
        fb.Set(x, y, (x == left || x == left + 50 || y == top || y == 200) ? 1 : 4);
  };
  bar(5, 147);
  bar(55, 5);
  for (int y = 152; y < 160; ++y)
    for (int x = 10; x < 34; x += 2) fb.Set(x, y, 1);
  for (int y = 105; y < 113; ++y)
    for (int x = 60; x < 84; x += 2) fb.Set(x, y, 1);
  return fb;
}

template <typename F>
void Measure(const char* name, F encode) {
  using Clock = std::chrono::steady_clock;
  std::size_t size = encode().size();  // also warms up (loads libraries)
  constexpr int kRounds = 20;
  const auto start = Clock::now();
  for (int i = 0; i < kRounds; ++i) size = encode().size();
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kRounds;
  std::printf("%-34s %8zu bytes %9.2f ms\n", name, size, ms);
}

}  // namespace

int main() {
  const Framebuffer chart = Chart();
  const std::vector<PictureText> texts = {{10, 152, "40%"}, {60, 105, "75%"}};
  std::printf("symbol library loadable: %s\n", SymbolLibraryAvailable() ? "yes" : "no");
  // The display reserves its encoder once, when graphics opens.
  KittyEncoder kitty;
  if (!kitty.Reserve()) return 1;
  Measure("kitty", [&] { return kitty.Encode(chart, kStandardPalette); });
  KittyEncoder stored(PngCompression::kStored);
  if (!stored.Reserve()) return 1;
  Measure("kitty without zlib (stored)", [&] { return stored.Encode(chart, kStandardPalette); });
  Measure("kitty, reserved each time", [&] { return EncodeKitty(chart, kStandardPalette); });
  Measure("sixel", [&] { return EncodeSixel(chart, kStandardPalette); });
  for (const TerminalSize size : {TerminalSize{80, 24}, TerminalSize{200, 60}}) {
    for (const bool true_colour : {true, false}) {
      for (const SymbolRenderer renderer : {SymbolRenderer::kBest, SymbolRenderer::kHalfBlocks}) {
        const std::string name = std::string("symbols ") + std::to_string(size.columns) + "x" +
                                 std::to_string(size.rows) + (true_colour ? " 24-bit" : " 256") +
                                 (renderer == SymbolRenderer::kBest ? " library" : " half blocks");
        Measure(name.c_str(),
                [&] { return RenderSymbols(chart, kStandardPalette, size, true_colour, texts, renderer); });
      }
    }
  }
}
