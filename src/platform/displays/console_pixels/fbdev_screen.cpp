// The console's screen through the framebuffer device, where no DRM device
// drives it (a firmware framebuffer): /dev/fb0 in the layout it reports,
// the pixels it showed saved and put back.
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "platform/displays/console_pixels/console_screen.h"
#include "platform/displays/console_pixels/screen_pixels.h"

namespace barchart::platform {
namespace {

// A screen larger than this (8K at 32 bits) is not saved, nor drawn on.
constexpr std::size_t kMaxSaved = std::size_t{7680} * 4320 * 4;

std::optional<Channel> ChannelOf(const fb_bitfield& field) {
  // Channel can express only an offset and a length, so a field whose bits run the other way is
  // turned down.
  if (field.msb_right != 0) return std::nullopt;
  return Channel{static_cast<int>(field.offset), static_cast<int>(field.length)};
}

// The layout of a packed true-colour framebuffer, where it is one of those
// the screen can be drawn in.
std::optional<PixelLayout> LayoutOf(const fb_fix_screeninfo& fixed, const fb_var_screeninfo& variable) {
  // Only in true colour does the pixel value hold the channels themselves; other visuals go
  // through a colour map, which nothing here sets.
  if (fixed.type != FB_TYPE_PACKED_PIXELS || fixed.visual != FB_VISUAL_TRUECOLOR || variable.grayscale != 0)
    return std::nullopt;
  if (variable.bits_per_pixel != 16 && variable.bits_per_pixel != 24 && variable.bits_per_pixel != 32)
    return std::nullopt;
  const auto red = ChannelOf(variable.red);
  const auto green = ChannelOf(variable.green);
  const auto blue = ChannelOf(variable.blue);
  if (!red || !green || !blue) return std::nullopt;
  const PixelLayout layout{static_cast<int>(variable.bits_per_pixel / 8), *red, *green, *blue};
  return UsableLayout(layout) ? std::optional(layout) : std::nullopt;
}

// A DRM driver's emulation names itself so ("bochs-drmfb", "virtio_gpudrmfb").
bool DrmEmulation(const fb_fix_screeninfo& fixed) {
  // The id is a fixed-size array that may be full with no terminating null, hence the bounded
  // length.
  const std::string_view id(fixed.id, strnlen(fixed.id, sizeof fixed.id));
  return id.ends_with("drmfb");
}

// Owns the descriptor, the mapping and the saved pixels. Prepare must have succeeded before Show,
// which relies on screen_ and saved_ being set.
class FbdevScreen final : public ConsoleScreen {
 public:
  explicit FbdevScreen(int fd) : fd_(fd) {}
  ~FbdevScreen() override;
  FbdevScreen(const FbdevScreen&) = delete;
  FbdevScreen& operator=(const FbdevScreen&) = delete;

  // The device's layout checked, its memory mapped, room for what it shows.
  bool Prepare(const fb_fix_screeninfo& fixed, const fb_var_screeninfo& variable);
  bool Show(const Framebuffer& picture, const Palette& palette) override;
  void GiveBack() override;

 private:
  std::uint8_t* Row(int y) const { return screen_.base + static_cast<std::size_t>(y) * screen_.pitch; }
  // The visible bytes of a row, without the padding that pitch may include; rows lie in saved_
  // back to back at this distance.
  std::size_t RowBytes() const {
    return static_cast<std::size_t>(screen_.width) * static_cast<std::size_t>(screen_.layout.bytes);
  }

  int fd_;
  void* map_ = MAP_FAILED;
  std::size_t map_size_ = 0;
  ScreenMemory screen_;
  std::unique_ptr<std::uint8_t[]> saved_;
  // True while saved_ holds the pixels as found and the picture may be over them.
  bool taken_ = false;
};

FbdevScreen::~FbdevScreen() {
  // Must come before munmap, since it writes the saved rows through the mapping. After a failed
  // Prepare taken_ is still false and it does nothing.
  GiveBack();
  if (map_ != MAP_FAILED) munmap(map_, map_size_);
  close(fd_);
}

bool FbdevScreen::Prepare(const fb_fix_screeninfo& fixed, const fb_var_screeninfo& variable) {
  const std::optional<PixelLayout> layout = LayoutOf(fixed, variable);
  // A yres of zero must stop here: yres - 1 below is unsigned and would wrap.
  if (!layout || variable.xres == 0 || variable.yres == 0) return false;
  // The visible part must lie within the memory the device maps.
  const std::size_t bytes = static_cast<std::size_t>(layout->bytes);
  const std::size_t row_bytes = static_cast<std::size_t>(variable.xres) * bytes;
  // Byte offset of the first visible pixel in the device's memory, which can be larger than the
  // screen. At 1024 by 768 in 32 bits with a line_length of 4096, a yoffset of 768 gives 768 *
  // 4096 = 3145728.
  const std::size_t first = static_cast<std::size_t>(variable.yoffset) * fixed.line_length +
                            static_cast<std::size_t>(variable.xoffset) * bytes;
  // The last row counts only its visible bytes, so padding after it need not exist. In the same
  // example span is 767 * 4096 + 4096 = 3145728, and smem_len must be at least 6291456.
  const std::size_t span = static_cast<std::size_t>(variable.yres - 1) * fixed.line_length + row_bytes;
  if (fixed.line_length < row_bytes || row_bytes * variable.yres > kMaxSaved || first + span > fixed.smem_len)
    return false;
  saved_.reset(new (std::nothrow) std::uint8_t[row_bytes * variable.yres]);
  if (saved_ == nullptr) return false;
  map_size_ = fixed.smem_len;
  // Mapped from the start of the device's memory, so first is added to reach the visible part.
  map_ = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (map_ == MAP_FAILED) return false;
  screen_ = {static_cast<std::uint8_t*>(map_) + first, fixed.line_length, static_cast<int>(variable.xres),
             static_cast<int>(variable.yres), *layout};
  return true;
}

bool FbdevScreen::Show(const Framebuffer& picture, const Palette& palette) {
  // Saved only on the first Show after a GiveBack; saving on a later one would replace the found
  // pixels with the picture itself.
  if (!taken_) {
    for (int y = 0; y < screen_.height; ++y)
      std::memcpy(&saved_[static_cast<std::size_t>(y) * RowBytes()], Row(y), RowBytes());
    taken_ = true;
  }
  PaintScreen(picture, palette, screen_);
  return true;
}

void FbdevScreen::GiveBack() {
  if (!taken_) return;
  for (int y = 0; y < screen_.height; ++y)
    std::memcpy(Row(y), &saved_[static_cast<std::size_t>(y) * RowBytes()], RowBytes());
  // The next Show then saves the screen anew, so whatever was drawn in between is what gets put
  // back next time.
  taken_ = false;
}

}  // namespace

std::unique_ptr<ConsoleScreen> FbdevScreenOf(int fd, const fb_fix_screeninfo& fixed,
                                             const fb_var_screeninfo& variable) {
  auto screen = std::unique_ptr<FbdevScreen>(new (std::nothrow) FbdevScreen(fd));
  if (screen == nullptr) {
    close(fd);
    return nullptr;
  }
  // The screen owns fd by now, so destroying it on this return closes the descriptor; closing it
  // here as well would close it twice.
  if (!screen->Prepare(fixed, variable)) return nullptr;
  return screen;
}

std::unique_ptr<ConsoleScreen> FindFbdevScreen(int vt) {
  const int fd = open("/dev/fb0", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  fb_con2fbmap map{};
  map.console = static_cast<std::uint32_t>(vt);
  fb_fix_screeninfo fixed{};
  fb_var_screeninfo variable{};
  // The order matters: each answer is read only after the request that fills it has succeeded. The
  // console must map to framebuffer 0, the one opened above.
  if (ioctl(fd, FBIOGET_CON2FBMAP, &map) != 0 || map.framebuffer != 0 || ioctl(fd, FBIOGET_FSCREENINFO, &fixed) != 0 ||
      DrmEmulation(fixed) || ioctl(fd, FBIOGET_VSCREENINFO, &variable) != 0) {
    close(fd);
    return nullptr;
  }
  return FbdevScreenOf(fd, fixed, variable);
}

}  // namespace barchart::platform
