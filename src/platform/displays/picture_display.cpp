#include "platform/displays/picture_display.h"

#include <algorithm>

#include "platform/console/escapes.h"

namespace barchart::platform {

void PictureDisplay::Open() {
  out_.WriteBytes(esc::kClearScreen);
  out_.WriteBytes(esc::kHideCursor);
  out_.Flush();
}

void PictureDisplay::Show(const Framebuffer& picture, const Palette& palette) {
  const TerminalSize size = out_.Size();
  const bool same = shown_ && shown_palette_ == palette &&
                    std::equal(picture.Data(), picture.Data() + kScreenWidth * kScreenHeight, shown_->Data());
  const bool place = same && !place_.empty();
  if (!place && (!same || size != encoded_for_)) {
    encoded_ = encode_(picture, palette, size);
    encoded_for_ = size;
    if (!same) {
      shown_ = std::make_unique<Framebuffer>(picture);
      shown_palette_ = palette;
    }
  }
  out_.WriteBytes(esc::kCursorHome);
  out_.WriteBytes(place ? std::string_view(place_) : std::string_view(encoded_));
  out_.WriteBytes(esc::kCursorHome);
  out_.Flush();
}

void PictureDisplay::Close() {
  out_.WriteBytes(remove_);
  out_.WriteBytes(esc::kClearScreen);
  out_.WriteBytes(esc::kCursorHome);
  out_.WriteBytes(esc::kShowCursor);
  out_.Flush();
}

}  // namespace barchart::platform
