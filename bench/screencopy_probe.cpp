// The Wayland side of bench_first_picture's probe: copies the compositor's
// output frame after frame, each copy made only once something on it has
// changed (copy_with_damage), and says for each frame whether the rectangle
// given shows the picture given, with the compositor's own time of the
// frame:
//   screencopy_probe X Y WIDTH HEIGHT PICTURE.rgb
// writes "frame SECONDS.NANOSECONDS 0|1" for each frame (CLOCK_MONOTONIC),
// until it is killed or the compositor goes. PICTURE.rgb is WIDTH x HEIGHT
// pixels of three bytes, row after row.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "wlr-screencopy-unstable-v1-client-protocol.h"

namespace {

struct Probe {
  wl_shm* shm = nullptr;
  wl_output* output = nullptr;
  zwlr_screencopy_manager_v1* manager = nullptr;
  std::uint32_t manager_version = 0;
  // The frame's buffer as the compositor asks for it.
  std::uint32_t format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  bool y_inverted = false;
  wl_buffer* buffer = nullptr;
  unsigned char* pixels = nullptr;
  std::size_t size = 0;
  // The frame in flight, and what became of it.
  zwlr_screencopy_frame_v1* frame = nullptr;
  bool done = false;
  bool failed = false;
  // What to look for.
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  std::string picture;
};

void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto* p = static_cast<Probe*>(data);
  if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    p->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, wl_output_interface.name) == 0 && p->output == nullptr) {
    p->output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 1));
  } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0) {
    p->manager_version = version < 3 ? version : 3;
    p->manager = static_cast<zwlr_screencopy_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_screencopy_manager_v1_interface, p->manager_version));
  }
}
void GlobalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry = {Global, GlobalRemove};

// The shared-memory buffer for frames of the size asked, made once.
bool MakeBuffer(Probe& p) {
  if (p.buffer != nullptr) return true;
  p.size = static_cast<std::size_t>(p.stride) * p.height;
  const int fd = memfd_create("screencopy_probe", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(p.size)) != 0) return false;
  void* map = mmap(nullptr, p.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return false;
  p.pixels = static_cast<unsigned char*>(map);
  wl_shm_pool* pool = wl_shm_create_pool(p.shm, fd, static_cast<std::int32_t>(p.size));
  p.buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<std::int32_t>(p.width), static_cast<std::int32_t>(p.height),
                                       static_cast<std::int32_t>(p.stride), p.format);
  wl_shm_pool_destroy(pool);
  close(fd);
  return true;
}

void CopyNow(Probe& p) {
  if (!MakeBuffer(p)) {
    p.failed = true;
    return;
  }
  zwlr_screencopy_frame_v1_copy_with_damage(p.frame, p.buffer);
}

void Buffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width, std::uint32_t height,
            std::uint32_t stride) {
  auto* p = static_cast<Probe*>(data);
  p->format = format;
  p->width = width;
  p->height = height;
  p->stride = stride;
  if (p->manager_version < 3) CopyNow(*p);
}
void Flags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
  static_cast<Probe*>(data)->y_inverted = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}

// Whether the rectangle shows the picture: 32-bit pixels, blue first in
// memory (XRGB8888 and ARGB8888 as little-endian words).
bool Shows(const Probe& p) {
  if (p.x < 0 || p.y < 0 || static_cast<std::uint32_t>(p.x + p.w) > p.width ||
      static_cast<std::uint32_t>(p.y + p.h) > p.height)
    return false;
  for (int row = 0; row < p.h; ++row) {
    const int source = p.y_inverted ? static_cast<int>(p.height) - 1 - (p.y + row) : p.y + row;
    const unsigned char* at = p.pixels + static_cast<std::size_t>(source) * p.stride + std::size_t{4} * p.x;
    const char* want = p.picture.data() + std::size_t{3} * row * p.w;
    for (int col = 0; col < p.w; ++col, at += 4, want += 3)
      if (at[2] != static_cast<unsigned char>(want[0]) || at[1] != static_cast<unsigned char>(want[1]) ||
          at[0] != static_cast<unsigned char>(want[2]))
        return false;
  }
  return true;
}

void Ready(void* data, zwlr_screencopy_frame_v1*, std::uint32_t sec_hi, std::uint32_t sec_lo, std::uint32_t nsec) {
  auto* p = static_cast<Probe*>(data);
  const std::uint64_t seconds = (std::uint64_t{sec_hi} << 32) | sec_lo;
  std::printf("frame %" PRIu64 ".%09u %d\n", seconds, nsec, Shows(*p) ? 1 : 0);
  std::fflush(stdout);
  p->done = true;
}
void Failed(void* data, zwlr_screencopy_frame_v1*) { static_cast<Probe*>(data)->failed = true; }
void Damage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void LinuxDmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void BufferDone(void* data, zwlr_screencopy_frame_v1*) { CopyNow(*static_cast<Probe*>(data)); }
const zwlr_screencopy_frame_v1_listener kFrame = {Buffer, Flags, Ready, Failed, Damage, LinuxDmabuf, BufferDone};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: screencopy_probe X Y WIDTH HEIGHT PICTURE.rgb\n");
    return 2;
  }
  Probe p;
  p.x = std::atoi(argv[1]);
  p.y = std::atoi(argv[2]);
  p.w = std::atoi(argv[3]);
  p.h = std::atoi(argv[4]);
  std::ifstream in(argv[5], std::ios::binary);
  p.picture.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (p.w <= 0 || p.h <= 0 || p.picture.size() != std::size_t{3} * p.w * p.h) {
    std::fprintf(stderr, "screencopy_probe: %s is not %dx%d pixels\n", argv[5], p.w, p.h);
    return 2;
  }
  // A compositor just started may not take connections yet: a second's tries.
  wl_display* display = nullptr;
  for (int tries = 0; display == nullptr && tries < 50; ++tries)
    if ((display = wl_display_connect(nullptr)) == nullptr) usleep(20000);
  if (display == nullptr) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    std::fprintf(stderr, "screencopy_probe: no Wayland display at %s\n", name != nullptr ? name : "(none)");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &p);
  wl_display_roundtrip(display);
  if (p.shm == nullptr || p.output == nullptr || p.manager == nullptr) {
    std::fprintf(stderr, "screencopy_probe: the compositor has no screen-copy\n");
    return 1;
  }
  for (;;) {
    p.done = false;
    p.frame = zwlr_screencopy_manager_v1_capture_output(p.manager, 0, p.output);
    zwlr_screencopy_frame_v1_add_listener(p.frame, &kFrame, &p);
    while (!p.done && !p.failed)
      if (wl_display_dispatch(display) < 0) return 0;  // the compositor is gone
    zwlr_screencopy_frame_v1_destroy(p.frame);
    if (p.failed) {
      std::fprintf(stderr, "screencopy_probe: a copy failed\n");
      return 1;
    }
  }
}
