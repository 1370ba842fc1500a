// Prints how fast the key decoder reads a terminal's bytes: a 10 MB mix of
// typed text (ASCII and UTF-8), keys with escape sequences (CSI and SS3,
// with modifiers), Alt chords, Breaks and the terminal's answers, pushed
// with their times as a fast paste would bring them.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "figures.h"
#include "platform/console/input/key_decoder.h"

namespace {

using barchart::platform::DeviceAttributes;
using barchart::platform::Key;
using barchart::platform::KeyDecoder;
using barchart::platform::KeySink;
using barchart::platform::PixelSizeReport;

class CountingSink final : public KeySink {
 public:
  void OnKey(Key key) override { keys += key.code != 0 || key.scan != 0 ? 1 : 0; }
  void OnBreak() override { ++breaks; }
  void OnDeviceAttributes(const DeviceAttributes& attributes) override { answers += attributes.count; }
  void OnPixelSize(const PixelSizeReport& report) override { answers += report.width > 0 ? 1 : 0; }
  std::uint64_t keys = 0;
  std::uint64_t breaks = 0;
  std::uint64_t answers = 0;
};

constexpr std::string_view kPieces[] = {
    "Bagannin uzinigin engiz 12345\r",
    "\xC3\xA9\xC3\xBC\xE2\x82\xAC\xE2\x96\x80",  // two- and three-byte characters
    "\x1b[A\x1b[B\x1b[C\x1b[D",                  // arrows
    "\x1b[1;5C\x1b[1;2D\x1b[3~\x1b[5;3~",        // with modifiers, Delete, Page Up
    "\x1bOP\x1bOQ\x1bOM\x1bOk",                  // SS3: F1, F2, keypad Enter and +
    "\033a\033x",                                // Alt chords: Alt+a, Alt+x
    "\x1b[15~\x1b[24;6~",                        // F5, Ctrl+Shift+F12
    "\x1c",                                      // the Break
    "\x1b[?62;4c",                               // an attributes answer
    "\x1b[4;312;480t\x1b[6;13;6t",               // pixel sizes
    "\x7f\x08\t",
};

std::string Mix(std::size_t bytes) {
  std::string mix;
  mix.reserve(bytes + 64);
  for (std::size_t i = 0; mix.size() < bytes; ++i) mix += kPieces[(i * 7) % std::size(kPieces)];
  return mix;
}

// One pass over the mix: one millisecond every 64 bytes, so that no
// sequence times out on the way. Returns the seconds it took.
double Pass(const std::string& mix, CountingSink& sink) {
  KeyDecoder decoder;
  const auto start = barchart::bench::Clock::now();
  std::uint64_t now = 0;
  for (std::size_t i = 0; i < mix.size(); ++i) {
    if ((i & 63U) == 0) ++now;
    decoder.Push(static_cast<std::uint8_t>(mix[i]), now, sink);
  }
  decoder.Timeout(now + 1000, sink);
  return barchart::bench::MsSince(start) / 1000.0;
}

}  // namespace

int main() {
  constexpr std::size_t kBytes = 10U << 20U;
  constexpr int kRounds = 7;
  const std::string mix = Mix(kBytes);
  std::vector<double> rates;
  rates.reserve(kRounds);
  CountingSink sink;
  for (int round = 0; round < kRounds; ++round)
    rates.push_back(static_cast<double>(mix.size()) / 1e6 / Pass(mix, sink));
  std::printf("key decoder, %.1f MB mix of keys, sequences and answers: %.1f MB/s (median of %d)\n",
              static_cast<double>(mix.size()) / 1e6, barchart::bench::Median(rates, 0.0), kRounds);
  std::printf(
      "per pass: %llu keys, %llu breaks, %llu answer parts\n", static_cast<unsigned long long>(sink.keys / kRounds),
      static_cast<unsigned long long>(sink.breaks / kRounds), static_cast<unsigned long long>(sink.answers / kRounds));
  return 0;
}
