// A terminal display that sends the whole picture as one encoded string:
// what kitty graphics and sixel have in common.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/console/terminal_writer.h"
#include "platform/graphics/display.h"

namespace barchart::platform {

// What a picture display encodes with.
class PictureEncoder {
 public:
  virtual ~PictureEncoder() = default;
  // Takes every buffer Encode will need; false when the memory cannot be had.
  virtual bool Reserve() { return true; }
  // The bytes that show the picture on a terminal of the given size, valid
  // until the next call.
  virtual std::string_view Encode(const Framebuffer& picture, const Palette& palette, TerminalSize size) = 0;
};

class PictureDisplay final : public Display {
 public:
  // An encoder that makes its string anew each time.
  using EncodeFunction = std::string (*)(const Framebuffer&, const Palette&, TerminalSize);

  // remove: what takes the picture off the terminal before the screen is
  // cleared (empty where clearing is enough). place: what shows a picture
  // already sent once more without sending it again (empty: send it again).
  PictureDisplay(TerminalWriter& out, std::unique_ptr<PictureEncoder> encoder, std::string remove, std::string place)
      : out_(out), encoder_(std::move(encoder)), remove_(std::move(remove)), place_(std::move(place)) {}
  PictureDisplay(TerminalWriter& out, EncodeFunction encode, std::string remove, std::string place);

  // The encoder's buffers, and the copy of the picture shown.
  bool Reserve() override;
  void Open() override;
  // A repeated Show (after a resize or a stop) of the same picture places it
  // again where the terminal keeps it, or else sends it again, encoded
  // afresh where the terminal's size has changed.
  void Show(const Framebuffer& picture, const Palette& palette) override;
  void Close() override;

 private:
  TerminalWriter& out_;
  std::unique_ptr<PictureEncoder> encoder_;
  std::string remove_;
  std::string place_;
  // The picture last encoded, two pixels a byte, and its palette.
  std::unique_ptr<std::uint8_t[]> shown_;
  bool has_shown_ = false;
  Palette shown_palette_{};
  std::string_view encoded_;
  TerminalSize encoded_for_;
};

}  // namespace barchart::platform
