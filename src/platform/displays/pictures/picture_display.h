// A terminal display that sends the whole picture as one encoded string:
// what kitty graphics and sixel have in common.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/console/output/escapes.h"
#include "platform/console/terminal/terminal_writer.h"
#include "platform/graphics/display.h"

namespace barchart::platform {

// What a picture display encodes with.
class PictureEncoder {
 public:
  virtual ~PictureEncoder() = default;
  // Takes every buffer Encode and Place will need; false when the memory
  // cannot be had.
  virtual bool Reserve() = 0;
  // The bytes that show the picture on a terminal of the given size, valid
  // until the next call. Allocates nothing once reserved.
  virtual std::string_view Encode(const Framebuffer& picture, const Palette& palette, TerminalSize size) = 0;
  // The bytes that show the picture last encoded once more, on a terminal
  // of the given size, without sending it again; empty where the terminal
  // does not keep it (it is then sent again).
  virtual std::string_view Place(TerminalSize /*size*/) { return {}; }
  // What takes the picture off the terminal before the screen is cleared;
  // empty where clearing is enough.
  virtual std::string_view Remove() const { return {}; }
  // What ends an encoded picture cut short, after the ST of its string (see
  // TerminalWriter::SetCutEnd): where the ST is enough, what ends any text
  // output cut short.
  virtual std::string_view CutEnd() const { return esc::kEndCutText; }
};

// How the picture reaches the terminal that shows it: written to it, or
// passed through the tmux in between (each of its strings framed for tmux,
// the cut end with them; see tmux_passthrough.h).
enum class PictureRoute : std::uint8_t { kDirect, kPassedThrough };

class PictureDisplay final : public Display {
 public:
  // corner, for a picture passed through: the bytes that put the cursor of
  // the terminal behind at the picture's corner, got afresh for each
  // showing (empty: it stays where it is).
  using CornerBytes = std::string (*)();
  PictureDisplay(TerminalWriter& out, std::unique_ptr<PictureEncoder> encoder,
                 PictureRoute route = PictureRoute::kDirect, CornerBytes corner = nullptr);

  // The encoder's buffers, and the copy of the picture shown.
  bool Reserve() override;
  void Open() override;
  // A repeated Show (after a resize or a stop) of the same picture places it
  // again where the terminal keeps it, or else sends it again, encoded
  // afresh where the terminal's size has changed.
  bool Show(const Framebuffer& picture, const Palette& palette) override;
  void Close() override;

 private:
  // Whether the picture is the one last encoded.
  bool SameAsShown(const Framebuffer& picture, const Palette& palette) const;
  void KeepShown(const Framebuffer& picture, const Palette& palette);
  // The encoder's bytes, by the route; passed through, the cursor put at
  // the picture's corner first in each frame.
  void WritePicture(std::string_view bytes, std::string_view corner = {});

  TerminalWriter& out_;
  std::unique_ptr<PictureEncoder> encoder_;
  PictureRoute route_;
  CornerBytes corner_;
  std::string cut_end_;  // the encoder's, by the route
  // The picture last encoded, two pixels a byte, and its palette.
  std::unique_ptr<std::uint8_t[]> shown_;
  bool has_shown_ = false;
  Palette shown_palette_{};
  std::string_view encoded_;
  TerminalSize encoded_for_;
};

}  // namespace barchart::platform
