// The console's screen through DRM/KMS: master of the card that shows it, a
// dumb buffer in the mode the CRTC shows (no mode is ever changed), and the
// CRTC as found put back.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "platform/displays/console_pixels/console_screen.h"
#include "platform/displays/console_pixels/drm_loader.h"
#include "platform/displays/console_pixels/screen_pixels.h"

namespace barchart::platform {
namespace {

constexpr int kMaxCards = 16;

// What libdrm gives, freed with its own function.
template <typename T>
class Held {
 public:
  Held(T* held, void (*free)(T*)) : held_(held), free_(free) {}
  ~Held() {
    if (held_ != nullptr) free_(held_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  T* operator->() const { return held_; }
  explicit operator bool() const { return held_ != nullptr; }

 private:
  T* held_;
  void (*free_)(T*);
};

// A CRTC that shows a framebuffer, as found, with the connectors it drives.
struct ShownCrtc {
  std::uint32_t crtc = 0;
  std::uint32_t framebuffer = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  drmModeModeInfo mode{};
  std::vector<std::uint32_t> connectors;
};

std::optional<ShownCrtc> ReadCrtc(const Libdrm& drm, int fd, std::uint32_t id) {
  const Held<drmModeCrtc> crtc(drm.GetCrtc(fd, id), drm.FreeCrtc);
  if (!crtc || crtc->buffer_id == 0 || crtc->mode_valid == 0) return std::nullopt;
  ShownCrtc shown;
  shown.crtc = id;
  shown.framebuffer = crtc->buffer_id;
  shown.x = crtc->x;
  shown.y = crtc->y;
  shown.mode = crtc->mode;
  return shown;
}

// The CRTC a connected connector is shown by, 0 for none.
std::uint32_t CrtcOfConnector(const Libdrm& drm, int fd, std::uint32_t id) {
  const Held<drmModeConnector> connector(drm.GetConnector(fd, id), drm.FreeConnector);
  if (!connector || connector->connection != DRM_MODE_CONNECTED || connector->encoder_id == 0) return 0;
  const Held<drmModeEncoder> encoder(drm.GetEncoder(fd, connector->encoder_id), drm.FreeEncoder);
  return encoder ? encoder->crtc_id : 0;
}

// The first connected connector's CRTC that shows a framebuffer, with every
// connector it drives.
std::optional<ShownCrtc> FindShownCrtc(const Libdrm& drm, int fd) {
  const Held<drmModeRes> resources(drm.GetResources(fd), drm.FreeResources);
  if (!resources || resources->count_connectors < 0 || resources->connectors == nullptr) return std::nullopt;
  std::optional<ShownCrtc> shown;
  for (int i = 0; i < resources->count_connectors; ++i) {
    const std::uint32_t connector = resources->connectors[i];
    const std::uint32_t crtc = CrtcOfConnector(drm, fd, connector);
    if (crtc == 0) continue;
    if (!shown) shown = ReadCrtc(drm, fd, crtc);
    if (shown && shown->crtc == crtc) shown->connectors.push_back(connector);
  }
  return shown;
}

// A dumb buffer's format, from the bits a pixel of the framebuffer found.
struct Format {
  std::uint8_t depth;
  std::uint8_t bpp;
  PixelLayout layout;
};

Format FormatFor(std::uint32_t found_bpp) {
  if (found_bpp == 16) return {16, 16, kRgb565};
  if (found_bpp == 24) return {24, 24, kRgb888};
  return {24, 32, kXrgb8888};
}

class DrmScreen final : public ConsoleScreen {
 public:
  DrmScreen(const Libdrm& drm, int fd, ShownCrtc found) : drm_(drm), fd_(fd), found_(std::move(found)) {}
  ~DrmScreen() override;
  DrmScreen(const DrmScreen&) = delete;
  DrmScreen& operator=(const DrmScreen&) = delete;

  // The dumb buffer in the found mode, mapped and added as a framebuffer.
  bool Prepare();
  bool Show(const Framebuffer& picture, const Palette& palette) override;
  void GiveBack() override;
  bool CrtcAsFound(GuardedCrtc& crtc) const override;

 private:
  int Width() const { return found_.mode.hdisplay; }
  int Height() const { return found_.mode.vdisplay; }
  bool PutOnCrtc();

  const Libdrm& drm_;
  int fd_;
  ShownCrtc found_;
  Format format_{};
  std::uint32_t handle_ = 0;
  std::uint32_t pitch_ = 0;
  std::uint64_t size_ = 0;
  void* map_ = MAP_FAILED;
  std::uint32_t framebuffer_ = 0;
  bool master_ = true;  // taken when the card was found
  bool on_screen_ = false;
};

DrmScreen::~DrmScreen() {
  GiveBack();
  if (framebuffer_ != 0) drm_.RmFB(fd_, framebuffer_);
  if (map_ != MAP_FAILED) munmap(map_, static_cast<std::size_t>(size_));
  if (handle_ != 0) {
    drm_mode_destroy_dumb destroy{};
    destroy.handle = handle_;
    drm_.Ioctl(fd_, DRM_IOCTL_MODE_DESTROY_DUMB, &destroy);
  }
  close(fd_);
}

bool DrmScreen::Prepare() {
  std::uint32_t found_bpp = 32;
  if (const Held<drmModeFB> fb(drm_.GetFB(fd_, found_.framebuffer), drm_.FreeFB); fb) found_bpp = fb->bpp;
  format_ = FormatFor(found_bpp);
  drm_mode_create_dumb create{};
  create.width = static_cast<std::uint32_t>(Width());
  create.height = static_cast<std::uint32_t>(Height());
  create.bpp = format_.bpp;
  if (create.width == 0 || create.height == 0 || drm_.Ioctl(fd_, DRM_IOCTL_MODE_CREATE_DUMB, &create) != 0)
    return false;
  handle_ = create.handle;
  pitch_ = create.pitch;
  size_ = create.size;
  // What the kernel made is checked against what is drawn into it.
  const auto row_bytes = static_cast<std::uint64_t>(create.width) * static_cast<std::uint64_t>(format_.layout.bytes);
  if (handle_ == 0 || pitch_ < row_bytes || size_ < static_cast<std::uint64_t>(pitch_) * create.height) return false;
  drm_mode_map_dumb map{};
  map.handle = handle_;
  if (drm_.Ioctl(fd_, DRM_IOCTL_MODE_MAP_DUMB, &map) != 0) return false;
  map_ = mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
              static_cast<off_t>(map.offset));
  if (map_ == MAP_FAILED) return false;
  const int added =
      drm_.AddFB(fd_, create.width, create.height, format_.depth, format_.bpp, pitch_, handle_, &framebuffer_);
  return added == 0 && framebuffer_ != 0;
}

// The CRTC read again (another console may have changed it while this one
// was away): its mode must still be the buffer's.
bool DrmScreen::PutOnCrtc() {
  std::optional<ShownCrtc> now = ReadCrtc(drm_, fd_, found_.crtc);
  if (!now || now->mode.hdisplay != found_.mode.hdisplay || now->mode.vdisplay != found_.mode.vdisplay) return false;
  if (now->framebuffer != framebuffer_) {
    found_.framebuffer = now->framebuffer;
    found_.x = now->x;
    found_.y = now->y;
    found_.mode = now->mode;
  }
  if (drm_.SetCrtc(fd_, found_.crtc, framebuffer_, 0, 0, found_.connectors.data(),
                   static_cast<int>(found_.connectors.size()), &found_.mode) != 0)
    return false;
  on_screen_ = true;
  return true;
}

bool DrmScreen::Show(const Framebuffer& picture, const Palette& palette) {
  if (!master_) {
    if (drm_.SetMaster(fd_) != 0) return false;
    master_ = true;
  }
  PaintScreen(picture, palette, {static_cast<std::uint8_t*>(map_), pitch_, Width(), Height(), format_.layout});
  if (!on_screen_ && !PutOnCrtc()) return false;
  // Drivers that copy the buffer to the screen are told it changed; the
  // others do not need to be (and say so).
  drm_.DirtyFB(fd_, framebuffer_, nullptr, 0);
  return true;
}

void DrmScreen::GiveBack() {
  if (on_screen_) {
    drm_.SetCrtc(fd_, found_.crtc, found_.framebuffer, found_.x, found_.y, found_.connectors.data(),
                 static_cast<int>(found_.connectors.size()), &found_.mode);
    on_screen_ = false;
  }
  if (master_) {
    drm_.DropMaster(fd_);
    master_ = false;
  }
}

bool DrmScreen::CrtcAsFound(GuardedCrtc& crtc) const {
  if (found_.connectors.size() > crtc.connectors.size()) return false;
  crtc.drm_fd = fd_;
  crtc.crtc = found_.crtc;
  crtc.framebuffer = found_.framebuffer;
  crtc.x = found_.x;
  crtc.y = found_.y;
  crtc.mode = found_.mode;
  std::copy(found_.connectors.begin(), found_.connectors.end(), crtc.connectors.begin());
  crtc.connector_count = static_cast<std::uint32_t>(found_.connectors.size());
  return true;
}

}  // namespace

// The card's screen, where its master is had; seen where it shows one.
std::unique_ptr<ConsoleScreen> DrmScreenOf(const Libdrm& drm, int fd, bool& seen) {
  std::optional<ShownCrtc> shown = FindShownCrtc(drm, fd);
  if (!shown) {
    close(fd);
    return nullptr;
  }
  seen = true;
  if (drm.SetMaster(fd) != 0) {
    close(fd);
    return nullptr;
  }
  auto screen = std::unique_ptr<DrmScreen>(new (std::nothrow) DrmScreen(drm, fd, std::move(*shown)));
  if (screen == nullptr) {
    drm.DropMaster(fd);
    close(fd);
    return nullptr;
  }
  if (!screen->Prepare()) return nullptr;
  return screen;
}

std::unique_ptr<ConsoleScreen> FindDrmScreen(bool& seen) {
  seen = false;
  const Libdrm* drm = TheLibdrm();
  if (drm == nullptr) return nullptr;
  for (int card = 0; card < kMaxCards; ++card) {
    char path[32];
    std::snprintf(path, sizeof path, "/dev/dri/card%d", card);
    const int fd = open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    if (std::unique_ptr<ConsoleScreen> screen = DrmScreenOf(*drm, fd, seen)) return screen;
  }
  return nullptr;
}

}  // namespace barchart::platform
