// The kitty graphics display: the picture sent as one RGB image with a fixed
// id, replies off, placed at the top-left corner without moving the cursor.
#include <algorithm>
#include <cassert>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/escapes.h"
#include "platform/displays/encoders.h"
#include "platform/displays/picture_display.h"
#include "platform/displays/terminal_displays.h"
#include "platform/displays/zlib_loader.h"

namespace barchart::platform {
namespace {

// Kitty graphics commands: APC, the command letter G, keys, payload, ST.
constexpr std::string_view kKittyCommand = "\x1b_G";

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kBase64Digits[(v >> 18) & 63];
    out += kBase64Digits[(v >> 12) & 63];
    out += kBase64Digits[(v >> 6) & 63];
    out += kBase64Digits[v & 63];
  }
  if (i < size) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (i + 1 < size) v |= std::uint32_t{data[i + 1]} << 8;
    out += kBase64Digits[(v >> 18) & 63];
    out += kBase64Digits[(v >> 12) & 63];
    out += i + 1 < size ? kBase64Digits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

std::string EncodeKitty(const Framebuffer& picture, const Palette& palette) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kScreenWidth) * kScreenHeight * 3);
  std::size_t at = 0;
  for (int y = 0; y < kScreenHeight; ++y) {
    const std::uint8_t* row = picture.Row(y);
    for (int x = 0; x < kScreenWidth; ++x) {
      const Rgb& c = palette[row[x]];
      rgb[at++] = c.r;
      rgb[at++] = c.g;
      rgb[at++] = c.b;
    }
  }
  // Without zlib the pixels go uncompressed: larger, but the same picture.
  std::vector<std::uint8_t> packed;
  const bool compressed = ZlibCompress(rgb.data(), rgb.size(), packed);
  const std::string payload = compressed ? Base64(packed.data(), packed.size()) : Base64(rgb.data(), rgb.size());

  std::string out;
  out.reserve(payload.size() + payload.size() / kKittyChunkBytes * 16 + 96);
  std::size_t pos = 0;
  bool first = true;
  do {
    const std::size_t n = std::min(kKittyChunkBytes, payload.size() - pos);
    const bool more = pos + n < payload.size();
    out += kKittyCommand;
    if (first) {
      out += "a=T,f=24,s=" + std::to_string(kScreenWidth) + ",v=" + std::to_string(kScreenHeight) +
             (compressed ? ",o=z" : "") + ",i=" + std::to_string(kKittyImageId) + ",q=2,C=1,";
    } else {
      out += "q=2,";
    }
    out += more ? "m=1;" : "m=0;";
    out.append(payload, pos, n);
    out += esc::kSt;
    pos += n;
    first = false;
  } while (pos < payload.size());
  return out;
}

std::string KittyDeleteCommand() {
  return std::string(kKittyCommand) + "a=d,d=I,i=" + std::to_string(kKittyImageId) + ",q=2" + std::string(esc::kSt);
}

std::string KittyPlaceCommand() {
  return std::string(kKittyCommand) + "a=p,i=" + std::to_string(kKittyImageId) + ",q=2,C=1" + std::string(esc::kSt);
}

// The picture is sent once under its id: shown again by placing it, taken
// off by its delete command before the screen is cleared.
// The terminal's size changes nothing in it: kitty never scrolls for it.
std::unique_ptr<Display> MakeKittyDisplay(TerminalWriter& out) {
  constexpr PictureDisplay::Encoder kEncode = [](const Framebuffer& picture, const Palette& palette, TerminalSize) {
    return EncodeKitty(picture, palette);
  };
  return std::make_unique<PictureDisplay>(out, kEncode, KittyDeleteCommand(), KittyPlaceCommand());
}

}  // namespace barchart::platform
