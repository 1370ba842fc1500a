// What the keyboard decoder and the displays hand their keys to: the keys,
// the Break, and the terminal's answers to the program's own queries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/console/input/key.h"
#include "platform/console/input/tokenizer.h"

namespace barchart::platform {

// The parameters of a primary device attributes answer (CSI ? Ps ; ... c).
struct DeviceAttributes {
  static constexpr std::size_t kMaxParams = Sequence::kMaxParams;
  std::array<int, kMaxParams> params{};
  std::size_t count = 0;

  bool Has(int attribute) const {
    for (std::size_t i = 0; i < count; ++i)
      if (params[i] == attribute) return true;
    return false;
  }
};

// The terminal's size in pixels as it answers a window-operation query:
// CSI 4 ; height ; width t for the text area (asked by CSI 14 t), CSI 6 ;
// height ; width t for one character cell (asked by CSI 16 t).
struct PixelSizeReport {
  enum class Of : std::uint8_t { kTextArea, kCell };
  Of of = Of::kTextArea;
  int height = 0;
  int width = 0;
};

class KeySink {
 public:
  virtual ~KeySink() = default;
  virtual void OnKey(Key key) = 0;
  // Ctrl-\ (1Ch): the terminal's Break. Never a key.
  virtual void OnBreak() = 0;
  // The terminal's answer to our own query. Never a key.
  virtual void OnDeviceAttributes(const DeviceAttributes& attributes) = 0;
  virtual void OnPixelSize(const PixelSizeReport& report) = 0;
  // A string (DCS, SOS, OSC, PM, APC) that came while answers were awaited:
  // its introducer's byte and its first bytes (Tokenizer::StringHead). Never
  // a key.
  virtual void OnStringAnswer(std::uint8_t /*introducer*/, std::string_view /*head*/) {}
};

}  // namespace barchart::platform
