// The kitty graphics display: the picture sent as one PNG with a fixed id,
// replies off, placed at the top-left corner without moving the cursor.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "platform/console/escapes.h"
#include "platform/displays/encoders.h"
#include "platform/displays/picture_display.h"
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
// Base64 bytes of a chunk come from this many bytes of the file.
constexpr std::size_t kChunkData = kKittyChunkBytes / 4 * 3;

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char* Put(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

char* PutBase64(char* at, const std::uint8_t* data, std::size_t size) {
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    *at++ = kBase64Digits[(v >> 18) & 63];
    *at++ = kBase64Digits[(v >> 12) & 63];
    *at++ = kBase64Digits[(v >> 6) & 63];
    *at++ = kBase64Digits[v & 63];
  }
  if (i < size) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (i + 1 < size) v |= std::uint32_t{data[i + 1]} << 8;
    *at++ = kBase64Digits[(v >> 18) & 63];
    *at++ = kBase64Digits[(v >> 12) & 63];
    *at++ = i + 1 < size ? kBase64Digits[(v >> 6) & 63] : '=';
    *at++ = '=';
  }
  return at;
}

// The picture display's view of the encoder.
class KittyPicture final : public PictureEncoder {
 public:
  bool Reserve() override { return encoder_.Reserve(); }
  // The terminal's size changes nothing in it: kitty never scrolls for it.
  std::string_view Encode(const Framebuffer& picture, const Palette& palette, TerminalSize /*size*/) override {
    return encoder_.Encode(picture, palette);
  }
  // The picture sent once under its id is placed again by it.
  std::string_view Place(TerminalSize /*size*/) override { return place_; }
  std::string_view Remove() const override { return remove_; }

 private:
  KittyEncoder encoder_;
  std::string place_ = KittyPlaceCommand();
  std::string remove_ = KittyDeleteCommand();
};

}  // namespace

// The keys of the first chunk: transmit and show a PNG under the id, no
// replies, the cursor left where it is. The PNG gives the size.
KittyEncoder::KittyEncoder(PngCompression compression)
    : png_(compression),
      first_keys_(std::string("a=T,f=100,i=").append(std::to_string(kKittyImageId)).append(",q=2,C=1")) {}

bool KittyEncoder::Reserve() {
  if (!png_.Reserve(kScreenWidth, kScreenHeight)) return false;
  const std::size_t chunks = (png_.Capacity() + kChunkData - 1) / kChunkData;
  const std::size_t frame = kKittyCommand.size() + first_keys_.size() + kMore.size() + esc::kSt.size();
  const std::size_t capacity = chunks * (kKittyChunkBytes + frame);
  if (capacity > capacity_) {
    text_.reset(new (std::nothrow) char[capacity]);
    capacity_ = text_ ? capacity : 0;
  }
  return text_ != nullptr;
}

std::string_view KittyEncoder::Encode(const Framebuffer& picture, const Palette& palette) {
  if (!text_) return {};
  const std::span<const std::uint8_t> png = png_.Write(WholePicture(picture), palette);
  assert(!png.empty());
  char* at = text_.get();
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min(kChunkData, png.size() - pos);
    const bool first = pos == 0;
    const bool more = pos + n < png.size();
    at = Put(at, kKittyCommand);
    at = Put(at, first ? std::string_view(first_keys_) : kLaterKeys);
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

std::string KittyPlaceCommand() {
  return std::string(kKittyCommand) + "a=p,i=" + std::to_string(kKittyImageId) + ",q=2,C=1" + std::string(esc::kSt);
}

// The picture is sent once under its id: shown again by placing it, taken
// off by its delete command before the screen is cleared.
std::unique_ptr<Display> MakeKittyDisplay(TerminalWriter& out) {
  return std::make_unique<PictureDisplay>(out, std::make_unique<KittyPicture>());
}

}  // namespace barchart::platform
