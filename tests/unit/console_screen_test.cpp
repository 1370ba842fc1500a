// The Linux console's own screens over fakes of their devices: a DRM card
// through a libdrm table of the test's own, a framebuffer device as a file
// of memory. Each gives the screen back as it found it.
#include "platform/displays/console_pixels/console_screen.h"

#include <gtest/gtest.h>
#include <linux/fb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/displays/console_pixels/drm_loader.h"
#include "platform/displays/console_pixels/screen_pixels.h"

namespace barchart::platform {
namespace {

// A file of memory standing in for a device's, mapped for the test to read.
class DeviceMemory {
 public:
  explicit DeviceMemory(std::size_t size) : size_(size) {
    fd_ = memfd_create("device", MFD_CLOEXEC);
    if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(size)) != 0) return;
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (map != MAP_FAILED) bytes_ = static_cast<std::uint8_t*>(map);
  }
  ~DeviceMemory() {
    if (bytes_ != nullptr) munmap(bytes_, size_);
  }
  DeviceMemory(const DeviceMemory&) = delete;
  DeviceMemory& operator=(const DeviceMemory&) = delete;

  // A descriptor of the memory for the screen, which closes it.
  int Give() const { return dup(fd_); }
  std::uint8_t* bytes() const { return bytes_; }
  std::vector<std::uint8_t> Copy() const { return {bytes_, bytes_ + size_}; }
  std::uint32_t Pixel32(std::size_t pitch, int x, int y) const {
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, bytes_ + static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(x) * 4, 4);
    return pixel;
  }

 private:
  std::size_t size_;
  int fd_ = -1;
  std::uint8_t* bytes_ = nullptr;
};

// The picture the screens are given: a colour in two corners, black between.
Framebuffer Corners() {
  Framebuffer picture;
  picture.Set(0, 0, 14);
  picture.Set(kScreenWidth - 1, kScreenHeight - 1, 9);
  return picture;
}

// A card with one connected connector on one CRTC that shows the console's
// framebuffer at 1024 x 768 in 32 bits; its dumb buffers live in the
// memory of `dumb`.
namespace card {
constexpr std::uint32_t kConnector = 31, kEncoder = 41, kCrtc = 51, kFound = 61, kOurs = 71;
constexpr int kWidth = 1024, kHeight = 768;
constexpr std::uint32_t kPitch = kWidth * 4;
constexpr std::uint32_t kFoundX = 0, kFoundY = 16;  // the console panned

struct State {
  std::uint32_t shown = kFound;  // the framebuffer on the CRTC
  std::uint32_t x = kFoundX, y = kFoundY;
  bool master = false;
  std::vector<std::uint32_t> removed;
};
State g_state;
std::uint32_t g_connectors[] = {kConnector};

drmModeModeInfo Mode() {
  drmModeModeInfo mode{};
  mode.hdisplay = kWidth;
  mode.vdisplay = kHeight;
  return mode;
}

Libdrm Fake() {
  Libdrm drm;
  drm.SetMaster = [](int) { return g_state.master = true, 0; };
  drm.DropMaster = [](int) { return g_state.master = false, 0; };
  drm.GetResources = [](int) {
    auto* res = new drmModeRes{};
    res->count_connectors = 1;
    res->connectors = g_connectors;
    return res;
  };
  drm.FreeResources = [](drmModeResPtr res) { delete res; };
  drm.GetConnector = [](int, std::uint32_t id) {
    auto* connector = new drmModeConnector{};
    connector->connector_id = id;
    connector->connection = DRM_MODE_CONNECTED;
    connector->encoder_id = kEncoder;
    return connector;
  };
  drm.FreeConnector = [](drmModeConnectorPtr connector) { delete connector; };
  drm.GetEncoder = [](int, std::uint32_t) {
    auto* encoder = new drmModeEncoder{};
    encoder->crtc_id = kCrtc;
    return encoder;
  };
  drm.FreeEncoder = [](drmModeEncoderPtr encoder) { delete encoder; };
  drm.GetCrtc = [](int, std::uint32_t id) {
    auto* crtc = new drmModeCrtc{};
    crtc->crtc_id = id;
    crtc->buffer_id = g_state.shown;
    crtc->x = g_state.x;
    crtc->y = g_state.y;
    crtc->mode_valid = 1;
    crtc->mode = Mode();
    return crtc;
  };
  drm.FreeCrtc = [](drmModeCrtcPtr crtc) { delete crtc; };
  drm.SetCrtc = [](int, std::uint32_t, std::uint32_t fb, std::uint32_t x, std::uint32_t y, std::uint32_t*, int,
                   drmModeModeInfoPtr) {
    g_state.shown = fb;
    g_state.x = x;
    g_state.y = y;
    return 0;
  };
  drm.GetFB = [](int, std::uint32_t) {
    auto* fb = new drmModeFB{};
    fb->bpp = 32;
    return fb;
  };
  drm.FreeFB = [](drmModeFBPtr fb) { delete fb; };
  drm.AddFB = [](int, std::uint32_t, std::uint32_t, std::uint8_t, std::uint8_t, std::uint32_t, std::uint32_t,
                 std::uint32_t* id) { return *id = kOurs, 0; };
  drm.RmFB = [](int, std::uint32_t id) { return g_state.removed.push_back(id), 0; };
  drm.DirtyFB = [](int, std::uint32_t, drmModeClipPtr, std::uint32_t) { return 0; };
  drm.Ioctl = [](int, unsigned long request, void* arg) {
    if (request == DRM_IOCTL_MODE_CREATE_DUMB) {
      auto* create = static_cast<drm_mode_create_dumb*>(arg);
      create->handle = 1;
      create->pitch = create->width * create->bpp / 8;
      create->size = std::uint64_t{create->pitch} * create->height;
    } else if (request == DRM_IOCTL_MODE_MAP_DUMB) {
      static_cast<drm_mode_map_dumb*>(arg)->offset = 0;
    }
    return 0;
  };
  return drm;
}
}  // namespace card

// The CRTC shows the picture in the program's own buffer, its pixels packed
// where the fit puts them; given back, the CRTC shows what it showed before,
// where it showed it, and master is dropped.
TEST(DrmScreen, GivesTheCrtcBackAsFoundAndDropsMaster) {
  card::g_state = {};
  const Libdrm drm = card::Fake();
  DeviceMemory dumb(std::size_t{card::kPitch} * card::kHeight);
  ASSERT_NE(dumb.bytes(), nullptr);
  bool seen = false;
  std::unique_ptr<ConsoleScreen> screen = DrmScreenOf(drm, dumb.Give(), seen);
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(card::g_state.master);

  ASSERT_TRUE(screen->Show(Corners(), kStandardPalette));
  EXPECT_EQ(card::g_state.shown, card::kOurs);
  const ScreenFit fit = FitToScreen(card::kWidth, card::kHeight);
  EXPECT_EQ(dumb.Pixel32(card::kPitch, fit.x, fit.y), PackColour(kStandardPalette[14], kXrgb8888));
  EXPECT_EQ(dumb.Pixel32(card::kPitch, fit.x + kScreenWidth - 1, fit.y + kScreenHeight - 1),
            PackColour(kStandardPalette[9], kXrgb8888));
  EXPECT_EQ(dumb.Pixel32(card::kPitch, fit.x - 1, fit.y), 0u);

  screen->GiveBack();
  EXPECT_EQ(card::g_state.shown, card::kFound) << "the CRTC shows the program's framebuffer";
  EXPECT_EQ(card::g_state.x, card::kFoundX);
  EXPECT_EQ(card::g_state.y, card::kFoundY);
  EXPECT_FALSE(card::g_state.master);
  screen.reset();
  EXPECT_EQ(card::g_state.removed, std::vector<std::uint32_t>{card::kOurs});
}

// A firmware framebuffer of 800 x 600 (the text's 8 x 16 cells leave its
// last 8 rows out) with padding after each row: every byte of it, the
// text's cells, the rows below them and the padding, is as before the
// picture once it is given back.
TEST(FbdevScreen, PutsBackEveryPixelItFound) {
  constexpr int kWidth = 800, kHeight = 600;
  constexpr std::uint32_t kLine = kWidth * 4 + 64;
  DeviceMemory device(std::size_t{kLine} * kHeight);
  ASSERT_NE(device.bytes(), nullptr);
  for (std::size_t i = 0; i < std::size_t{kLine} * kHeight; ++i) device.bytes()[i] = static_cast<std::uint8_t>(i * 7);
  const std::vector<std::uint8_t> found = device.Copy();
  fb_fix_screeninfo fixed{};
  fixed.type = FB_TYPE_PACKED_PIXELS;
  fixed.visual = FB_VISUAL_TRUECOLOR;
  fixed.line_length = kLine;
  fixed.smem_len = kLine * kHeight;
  fb_var_screeninfo variable{};
  variable.xres = kWidth;
  variable.yres = kHeight;
  variable.bits_per_pixel = 32;
  variable.red = {16, 8, 0};
  variable.green = {8, 8, 0};
  variable.blue = {0, 8, 0};
  std::unique_ptr<ConsoleScreen> screen = FbdevScreenOf(device.Give(), fixed, variable);
  ASSERT_NE(screen, nullptr);

  ASSERT_TRUE(screen->Show(Corners(), kStandardPalette));
  const ScreenFit fit = FitToScreen(kWidth, kHeight);
  EXPECT_EQ(device.Pixel32(kLine, fit.x, fit.y), PackColour(kStandardPalette[14], kXrgb8888));
  EXPECT_EQ(device.Pixel32(kLine, 0, kHeight - 1), 0u) << "the rows below the text's cells are painted too";
  screen->GiveBack();
  EXPECT_TRUE(device.Copy() == found) << "the pixels found are not back";
}

}  // namespace
}  // namespace barchart::platform
