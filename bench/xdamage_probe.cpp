// The X11 side of bench_first_picture's probe: watches the X server's
// screen for changes (XDamage on the root window, which takes in every
// window's drawing) and at each change reads only the top-left WIDTH x
// HEIGHT of every top-level window that is shown (through shared memory), to say whether one shows
// the picture given:
//   xdamage_probe WIDTH HEIGHT PICTURE.rgb
// writes "frame SECONDS.NANOSECONDS 0|1 MICROSECONDS" (CLOCK_MONOTONIC, when
// the change was taken from the server; whether the picture shows; how long
// the look took) at the start and after each change, until it
// is killed or the server goes. PICTURE.rgb is WIDTH x HEIGHT pixels of
// three bytes, row after row.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Whether the image shows the picture, channel for channel: 32-bit pixels
// read in place, others through Xlib.
bool Shows(XImage* image, const std::string& picture, int w, int h) {
  if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst) {
    for (int y = 0; y < h; ++y) {
      const auto* at = reinterpret_cast<const unsigned char*>(image->data) + std::size_t{1} * y * image->bytes_per_line;
      const char* want = picture.data() + std::size_t{3} * y * w;
      for (int x = 0; x < w; ++x, at += 4, want += 3)
        if (at[2] != static_cast<unsigned char>(want[0]) || at[1] != static_cast<unsigned char>(want[1]) ||
            at[0] != static_cast<unsigned char>(want[2]))
          return false;
    }
    return true;
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      const char* want = picture.data() + std::size_t{3} * (static_cast<std::size_t>(y) * w + x);
      if (((pixel >> 16) & 0xff) != static_cast<unsigned char>(want[0]) ||
          ((pixel >> 8) & 0xff) != static_cast<unsigned char>(want[1]) ||
          (pixel & 0xff) != static_cast<unsigned char>(want[2]))
        return false;
    }
  return true;
}

// The WIDTH x HEIGHT image the looks read into, through shared memory where
// the server offers it (a read of 640 x 480 then takes a fraction of a
// millisecond), else nullptr and each look asks for an image of its own.
XImage* g_shared = nullptr;

void ShareImage(Display* display, int w, int h) {
  static XShmSegmentInfo segment{};
  if (!XShmQueryExtension(display)) return;
  const int screen = DefaultScreen(display);
  XImage* image =
      XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                      ZPixmap, nullptr, &segment, static_cast<unsigned>(w), static_cast<unsigned>(h));
  if (image == nullptr) return;
  segment.shmid =
      shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
  if (segment.shmid < 0) return;
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  segment.readOnly = False;
  const bool attached = XShmAttach(display, &segment) != 0;
  XSync(display, False);
  shmctl(segment.shmid, IPC_RMID, nullptr);  // gone once both sides let go
  if (attached) g_shared = image;
}

// The screen's w x h at x, y; nullptr if it cannot be read.
XImage* Read(Display* display, int x, int y, int w, int h) {
  if (g_shared != nullptr)
    return XShmGetImage(display, DefaultRootWindow(display), g_shared, x, y, AllPlanes) ? g_shared : nullptr;
  return XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                   AllPlanes, ZPixmap);
}

// Whether a shown top-level window holds the picture in its top-left corner.
bool AnyWindowShows(Display* display, const std::string& picture, int w, int h) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return false;
  bool shows = false;
  for (unsigned int i = count; i-- > 0 && !shows;) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable ||
        attributes.width < w || attributes.height < h)
      continue;
    const int x = attributes.x + attributes.border_width;
    const int y = attributes.y + attributes.border_width;
    if (x < 0 || y < 0 || x + w > DisplayWidth(display, DefaultScreen(display)) ||
        y + h > DisplayHeight(display, DefaultScreen(display)))
      continue;
    XImage* image = Read(display, x, y, w, h);
    if (image == nullptr) continue;
    shows = Shows(image, picture, w, h);
    if (image != g_shared) XDestroyImage(image);
  }
  if (children != nullptr) XFree(children);
  return shows;
}

// The change's time, whether the picture shows, and how long the look took
// (the probe's resolution), in microseconds.
void Report(timespec at, bool shows) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long long took = (now.tv_sec - at.tv_sec) * 1000000LL + (now.tv_nsec - at.tv_nsec) / 1000;
  std::printf("frame %lld.%09ld %d %lld\n", static_cast<long long>(at.tv_sec), at.tv_nsec, shows ? 1 : 0, took);
  std::fflush(stdout);
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }  // a window gone between the listing and the read

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: xdamage_probe WIDTH HEIGHT PICTURE.rgb\n");
    return 2;
  }
  const int w = std::atoi(argv[1]);
  const int h = std::atoi(argv[2]);
  std::ifstream in(argv[3], std::ios::binary);
  const std::string picture{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (w <= 0 || h <= 0 || picture.size() != std::size_t{3} * w * h) {
    std::fprintf(stderr, "xdamage_probe: %s is not %dx%d pixels\n", argv[3], w, h);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  int event_base = 0, error_base = 0;
  if (display == nullptr || !XDamageQueryExtension(display, &event_base, &error_base)) {
    std::fprintf(stderr, "xdamage_probe: no X server with the damage extension\n");
    return 1;
  }
  XSetErrorHandler(IgnoreErrors);
  ShareImage(display, w, h);
  XDamageCreate(display, DefaultRootWindow(display), XDamageReportRawRectangles);
  XSync(display, False);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const bool shows = AnyWindowShows(display, picture, w, h);
  Report(now, shows);
  for (;;) {
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    if (XPending(display) == 0 && poll(&p, 1, -1) < 0) return 1;
    bool changed = false;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      changed = changed || event.type == event_base + XDamageNotify;
    }
    if (!changed) continue;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const bool shows = AnyWindowShows(display, picture, w, h);
    Report(now, shows);
  }
}
