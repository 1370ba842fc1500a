#include "platform/displays/pictures/picture_display.h"

#include <cassert>
#include <new>

#include "platform/console/output/escapes.h"
#include "platform/displays/pictures/tmux_passthrough.h"

namespace barchart::platform {
namespace {

constexpr std::size_t kPackedSize = static_cast<std::size_t>(kScreenWidth) * kScreenHeight / 2;
static_assert(kColours <= 16 && kScreenWidth % 2 == 0, "two pixels a byte");

std::uint8_t Pair(const std::uint8_t* pixels) { return static_cast<std::uint8_t>(pixels[0] << 4 | pixels[1]); }

}  // namespace

PictureDisplay::PictureDisplay(TerminalWriter& out, std::unique_ptr<PictureEncoder> encoder, PictureRoute route,
                               CornerBytes corner)
    : out_(out), encoder_(std::move(encoder)), route_(route), corner_(corner) {
  const std::string_view cut_end = encoder_->CutEnd();
  cut_end_ = route_ == PictureRoute::kPassedThrough ? PassedThroughCutEnd(cut_end) : std::string(cut_end);
  assert(cut_end_.size() <= TerminalWriter::kCutEndBytes);
}

void PictureDisplay::WritePicture(std::string_view bytes, std::string_view corner) {
  if (route_ == PictureRoute::kPassedThrough)
    WritePassedThrough(out_, bytes, corner);
  else
    out_.WriteBytes(bytes);
}

bool PictureDisplay::Reserve() {
  if (!shown_) shown_.reset(new (std::nothrow) std::uint8_t[kPackedSize]);
  return shown_ != nullptr && encoder_->Reserve();
}

void PictureDisplay::Open() {
  out_.WriteBytes(esc::kClearScreen);
  out_.HideCursor();
  out_.Flush();
}

bool PictureDisplay::SameAsShown(const Framebuffer& picture, const Palette& palette) const {
  if (!has_shown_ || shown_palette_ != palette) return false;
  const std::uint8_t* pixels = picture.Data();
  for (std::size_t i = 0; i < kPackedSize; ++i)
    if (shown_[i] != Pair(pixels + 2 * i)) return false;
  return true;
}

void PictureDisplay::KeepShown(const Framebuffer& picture, const Palette& palette) {
  const std::uint8_t* pixels = picture.Data();
  for (std::size_t i = 0; i < kPackedSize; ++i) shown_[i] = Pair(pixels + 2 * i);
  shown_palette_ = palette;
  has_shown_ = true;
}

bool PictureDisplay::Show(const Framebuffer& picture, const Palette& palette) {
  assert(shown_ && "Reserve comes first");
  const TerminalSize size = out_.Size();
  const bool same = SameAsShown(picture, palette);
  std::string_view bytes = same ? encoder_->Place(size) : std::string_view();
  const bool sent = bytes.empty();
  if (sent) {
    if (!same || size != encoded_for_) {
      encoded_ = encoder_->Encode(picture, palette, size);
      encoded_for_ = size;
      if (!same) KeepShown(picture, palette);
    }
    bytes = encoded_;
  }
  // Passed through, a placement cut short needs its frame ended too.
  const bool cut_end = sent || route_ == PictureRoute::kPassedThrough;
  if (cut_end) out_.SetCutEnd(cut_end_);
  out_.WriteBytes(esc::kCursorHome);
  // tmux passes a string on wherever it last left the cursor of the
  // terminal behind it, which need not be the pane's corner.
  const std::string corner = route_ == PictureRoute::kPassedThrough && corner_ != nullptr ? corner_() : std::string();
  WritePicture(bytes, corner);
  // The cursor placed where it stands, as the terminal's own idea of it
  // (tmux's too, which the picture passed through does not move) has it.
  out_.WriteBytes(esc::kCursorHome);
  out_.Flush();
  if (cut_end) {
    // Cut short (a stop in its middle): sent whole the next time.
    if (out_.PictureCut()) has_shown_ = false;
    out_.SetCutEnd({});
  }
  return true;
}

void PictureDisplay::Close() {
  const std::string_view remove = encoder_->Remove();
  if (route_ == PictureRoute::kPassedThrough && !remove.empty()) {
    out_.SetCutEnd(cut_end_);
    WritePicture(remove);
    out_.Flush();
    out_.SetCutEnd({});
  } else {
    out_.WriteBytes(remove);
  }
  out_.WriteBytes(esc::kClearScreen);
  out_.WriteBytes(esc::kCursorHome);
  out_.ShowCursor();
  out_.Flush();
}

}  // namespace barchart::platform
