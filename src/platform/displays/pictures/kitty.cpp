// The kitty graphics display: the picture sent as one PNG with a fixed id,
// replies off, placed at the top-left corner without moving the cursor; of
// it, only the part the screen has room for above its last text row.
#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "platform/console/output/escapes.h"
#include "platform/displays/encoders.h"
#include "platform/displays/pictures/base64.h"
#include "platform/displays/pictures/picture_display.h"
#include "platform/displays/pictures/tmux_passthrough.h"
#include "platform/displays/terminal_displays.h"

namespace barchart::platform {
namespace {

// Kitty graphics commands: APC, the command letter G, keys, payload, ST.
constexpr std::string_view kKittyCommand = "\x1b_G";
// Every later chunk: no replies. Each chunk ends its keys with whether more
// follow (the last says so too).
constexpr std::string_view kLaterKeys = "q=2";
constexpr std::string_view kMore = ",m=1;";
constexpr std::string_view kLast = ",m=0;";
// A transfer cut short, ended by a last chunk of nothing: the terminal
// would otherwise take the next transfer it is sent, another run's too, as
// more of this one.
constexpr std::string_view kCutEnd = "\x1b_Gq=2,m=0;\x1b\\";
// Base64 bytes of a chunk come from this many bytes of the file.
constexpr std::size_t kChunkData = kKittyChunkBytes / 4 * 3;

char* Put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// A command's text in a buffer of its own: nothing allocated.
class CommandText {
 public:
  static constexpr std::size_t kCapacity = 96;

  CommandText& Add(std::string_view text) {
    assert(size_ + text.size() <= kCapacity);
    std::memcpy(chars_.data() + size_, text.data(), text.size());
    size_ += text.size();
    return *this;
  }
  CommandText& Add(int number) {
    const auto [end, error] = std::to_chars(chars_.data() + size_, chars_.data() + kCapacity, number);
    assert(error == std::errc());
    size_ = static_cast<std::size_t>(end - chars_.data());
    return *this;
  }
  std::string_view View() const { return {chars_.data(), size_}; }

 private:
  std::array<char, kCapacity> chars_{};
  std::size_t size_ = 0;
};

// Nothing of the picture fits: it is sent, and not placed.
bool Empty(KittyFit fit) { return fit.width <= 0 || fit.height <= 0; }

// The part shown, as the placement's source rectangle from the top-left
// corner: where it is less than the whole picture.
void AddPart(CommandText& keys, KittyFit fit) {
  if (fit == KittyFit{}) return;
  keys.Add(",w=").Add(fit.width).Add(",h=").Add(fit.height);
}

// The keys of the first chunk: transmit a PNG under the id, no replies; and
// where any of it fits, show its part by the one placement, the cursor left
// where it is. The PNG gives the size.
CommandText FirstKeys(KittyFit fit) {
  CommandText keys;
  keys.Add(Empty(fit) ? "a=t" : "a=T").Add(",f=100,i=").Add(kKittyImageId);
  if (Empty(fit)) return keys.Add(",q=2");
  keys.Add(",p=").Add(kKittyPlacementId).Add(",q=2,C=1");
  AddPart(keys, fit);
  return keys;
}

// Places the picture again by the same placement id, which replaces the
// placement before it; takes that placement off where nothing fits.
CommandText PlaceCommand(KittyFit fit) {
  CommandText command;
  command.Add(kKittyCommand);
  if (Empty(fit)) {
    command.Add("a=d,d=i,i=").Add(kKittyImageId).Add(",p=").Add(kKittyPlacementId).Add(",q=2");
  } else {
    command.Add("a=p,i=").Add(kKittyImageId).Add(",p=").Add(kKittyPlacementId).Add(",q=2,C=1");
    AddPart(command, fit);
  }
  return command.Add(esc::kSt);
}

// The picture display's view of the encoder: the part that fits the
// terminal's size, placed again fitted to a new one.
class KittyPicture final : public PictureEncoder {
 public:
  bool Reserve() override { return encoder_.Reserve(); }
  std::string_view Encode(const Framebuffer& picture, const Palette& palette, TerminalSize size) override {
    return encoder_.Encode(picture, palette, FitKitty(size));
  }
  std::string_view Place(TerminalSize size) override {
    place_ = PlaceCommand(FitKitty(size));
    return place_.View();
  }
  std::string_view Remove() const override { return remove_; }
  std::string_view CutEnd() const override { return kCutEnd; }

 private:
  KittyEncoder encoder_;
  CommandText place_;
  std::string remove_ = KittyDeleteCommand();
};

}  // namespace

KittyFit FitKitty(TerminalSize size) {
  // Less than a pixel a cell tells nothing.
  KittyFit fit;
  if (size.columns > 0 && size.pixel_width >= size.columns) fit.width = std::min(size.pixel_width, kScreenWidth);
  if (size.rows > 0 && size.pixel_height >= size.rows) {
    // The last text row begins (rows - 1) / rows of the way down: a row may
    // be a fraction of a pixel more than its whole pixels.
    const long long room = static_cast<long long>(size.pixel_height) * (size.rows - 1) / size.rows;
    fit.height = static_cast<int>(std::min<long long>(room, kScreenHeight));
  }
  return fit;
}

KittyEncoder::KittyEncoder(PngCompression compression) : png_(compression) {}

bool KittyEncoder::Reserve() {
  if (!png_.Reserve(kScreenWidth, kScreenHeight)) return false;
  const std::size_t chunks = (png_.Capacity() + kChunkData - 1) / kChunkData;
  const std::size_t frame = kKittyCommand.size() + CommandText::kCapacity + kMore.size() + esc::kSt.size();
  const std::size_t capacity = chunks * (kKittyChunkBytes + frame);
  if (capacity > capacity_) {
    text_.reset(new (std::nothrow) char[capacity]);
    capacity_ = text_ ? capacity : 0;
  }
  return text_ != nullptr;
}

std::string_view KittyEncoder::Encode(const Framebuffer& picture, const Palette& palette, KittyFit fit) {
  if (!text_) return {};
  const CommandText first_keys = FirstKeys(fit);
  const std::span<const std::uint8_t> png = png_.Write(WholePicture(picture), palette);
  assert(!png.empty());
  char* at = text_.get();
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min(kChunkData, png.size() - pos);
    const bool first = pos == 0;
    const bool more = pos + n < png.size();
    at = Put(at, kKittyCommand);
    at = Put(at, first ? first_keys.View() : kLaterKeys);
    at = Put(at, more ? kMore : kLast);
    at = PutBase64(at, png.data() + pos, n);
    at = Put(at, esc::kSt);
    pos += n;
  } while (pos < png.size());
  assert(at <= text_.get() + capacity_);
  return {text_.get(), static_cast<std::size_t>(at - text_.get())};
}

std::string EncodeKitty(const Framebuffer& picture, const Palette& palette, PngCompression compression) {
  KittyEncoder encoder(compression);
  if (!encoder.Reserve()) return {};
  return std::string(encoder.Encode(picture, palette));
}

std::string KittyDeleteCommand() {
  return std::string(kKittyCommand) + "a=d,d=I,i=" + std::to_string(kKittyImageId) + ",q=2" + std::string(esc::kSt);
}

std::string KittyQueryCommand() {
  // One RGB pixel, its three bytes in base64.
  return std::string(kKittyCommand) + "i=" + std::to_string(kKittyQueryId) + ",s=1,v=1,a=q,t=d,f=24;AAAA" +
         std::string(esc::kSt);
}

bool KittyQueryAnswered(std::string_view string_answer) {
  const std::string ok = "_Gi=" + std::to_string(kKittyQueryId) + ";OK";
  return string_answer == ok;
}

std::string KittyPlaceCommand(KittyFit fit) { return std::string(PlaceCommand(fit).View()); }

// The picture is sent once under its id: shown again by placing it, taken
// off by its delete command before the screen is cleared.
std::unique_ptr<Display> MakeKittyDisplay(TerminalWriter& out) { return MakeKittyDisplay(out, false); }

std::unique_ptr<Display> MakeKittyDisplay(TerminalWriter& out, bool passed_through) {
  return std::make_unique<PictureDisplay>(out, std::make_unique<KittyPicture>(),
                                          passed_through ? PictureRoute::kPassedThrough : PictureRoute::kDirect,
                                          CursorToPaneCorner);
}

}  // namespace barchart::platform
