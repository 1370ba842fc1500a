/*
 * Shows a picture on a terminal as one encoded string, and keeps a packed copy of the picture last
 * encoded so that a repeat can be told from a new one. Show compares against that copy, then
 * places the picture again, resends the kept string or encodes afresh. Reserve must have succeeded
 * before Show, which reads and fills the copy.
 */
#include "platform/displays/picture_display.h"

#include <cassert>
#include <new>

#include "platform/console/escapes.h"

namespace barchart::platform {
namespace {

constexpr std::size_t kPackedSize = static_cast<std::size_t>(kScreenWidth) * kScreenHeight / 2;
static_assert(kColours <= 16 && kScreenWidth % 2 == 0, "two pixels a byte");

class FunctionEncoder final : public PictureEncoder {
 public:
  explicit FunctionEncoder(PictureDisplay::EncodeFunction encode) : encode_(encode) {}
  std::string_view Encode(const Framebuffer& picture, const Palette& palette, TerminalSize size) override {
    // The string is kept here because the view returned points into it; the next call replaces it.
    encoded_ = encode_(picture, palette, size);
    return encoded_;
  }

 private:
  PictureDisplay::EncodeFunction encode_;
  std::string encoded_;
};

// The first pixel takes the high four bits: colours 3 and 10 become 0x3A.
std::uint8_t Pair(const std::uint8_t* pixels) { return static_cast<std::uint8_t>(pixels[0] << 4 | pixels[1]); }

}  // namespace

PictureDisplay::PictureDisplay(TerminalWriter& out, EncodeFunction encode, std::string remove, std::string place)
    : PictureDisplay(out, std::make_unique<FunctionEncoder>(encode), std::move(remove), std::move(place)) {}

bool PictureDisplay::Reserve() {
  if (!shown_) shown_.reset(new (std::nothrow) std::uint8_t[kPackedSize]);
  return shown_ != nullptr && encoder_->Reserve();
}

void PictureDisplay::Open() {
  out_.WriteBytes(esc::kClearScreen);
  out_.WriteBytes(esc::kHideCursor);
  out_.Flush();
}

void PictureDisplay::Show(const Framebuffer& picture, const Palette& palette) {
  assert(shown_ && "Reserve comes first");
  const TerminalSize size = out_.Size();
  const std::uint8_t* pixels = picture.Data();
  bool same = has_shown_ && shown_palette_ == palette;
  // Stops at the first pair that differs. Before the first picture it reads nothing, as the copy's
  // bytes are not yet set.
  for (std::size_t i = 0; same && i < kPackedSize; ++i) same = shown_[i] == Pair(pixels + 2 * i);
  const bool place = same && !place_.empty();
  // A new size alone calls for encoding again, but the copy still matches and is left as it is.
  if (!place && (!same || size != encoded_for_)) {
    encoded_ = encoder_->Encode(picture, palette, size);
    encoded_for_ = size;
    if (!same) {
      for (std::size_t i = 0; i < kPackedSize; ++i) shown_[i] = Pair(pixels + 2 * i);
      shown_palette_ = palette;
      has_shown_ = true;
    }
  }
  out_.WriteBytes(esc::kCursorHome);
  out_.WriteBytes(place ? std::string_view(place_) : encoded_);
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
