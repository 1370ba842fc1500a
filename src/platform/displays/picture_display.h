// A terminal display that sends the whole picture as one encoded string:
// what kitty graphics and sixel have in common.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/console/terminal_writer.h"
#include "platform/graphics/display.h"

namespace barchart::platform {

class PictureDisplay final : public Display {
 public:
  // The picture's encoding for a terminal of the given size.
  using Encoder = std::string (*)(const Framebuffer&, const Palette&, TerminalSize);

  // remove: what takes the picture off the terminal before the screen is
  // cleared (empty where clearing is enough). place: what shows a picture
  // already sent once more without sending it again (empty: send it again).
  PictureDisplay(TerminalWriter& out, Encoder encode, std::string remove, std::string place)
      : out_(out), encode_(encode), remove_(std::move(remove)), place_(std::move(place)) {}

  void Open() override;
  // A repeated Show (after a resize or a stop) of the same picture places it
  // again where the terminal keeps it, or else sends it again, encoded
  // afresh where the terminal's size has changed.
  void Show(const Framebuffer& picture, const Palette& palette) override;
  void Close() override;

 private:
  TerminalWriter& out_;
  Encoder encode_;
  std::string remove_;
  std::string place_;
  std::unique_ptr<Framebuffer> shown_;
  Palette shown_palette_{};
  std::string encoded_;
  TerminalSize encoded_for_;
};

}  // namespace barchart::platform
