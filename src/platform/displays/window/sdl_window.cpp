// The desktop window: the picture at 640 x 480 (enlarged by a whole factor
// on a large screen), drawn with SDL on X11 or Wayland. This runs only in the
// window's process, which alone loads SDL.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <dlfcn.h>
#include <wayland-client-core.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>

#include "platform/displays/window/sdl_window.h"
#include "platform/displays/window/window_keys.h"

namespace barchart::platform {
namespace {

// The SDL functions we use, resolved from the library at run time.
// clang-format off
#define BARCHART_SDL_FUNCTIONS(X) \
  X(SDL_SetHint) \
  X(SDL_Init) \
  X(SDL_Quit) \
  X(SDL_GetCurrentVideoDriver) \
  X(SDL_GetDesktopDisplayMode) \
  X(SDL_CreateWindow) \
  X(SDL_ShowWindow) \
  X(SDL_RaiseWindow) \
  X(SDL_DestroyWindow) \
  X(SDL_GetWindowSurface) \
  X(SDL_UpdateWindowSurface) \
  X(SDL_FillRect) \
  X(SDL_CreateRGBSurfaceWithFormat) \
  X(SDL_FreeSurface) \
  X(SDL_UpperBlitScaled) \
  X(SDL_LockSurface) \
  X(SDL_UnlockSurface) \
  X(SDL_PollEvent) \
  X(SDL_PumpEvents) \
  X(SDL_GetWindowWMInfo) \
  X(SDL_StartTextInput) \
  X(SDL_EventState)
// clang-format on

struct Sdl {
// NOLINTNEXTLINE(bugprone-macro-parentheses): name is a declarator
#define BARCHART_SDL_POINTER(name) decltype(&::name) name = nullptr;
  BARCHART_SDL_FUNCTIONS(BARCHART_SDL_POINTER)
#undef BARCHART_SDL_POINTER
  void* library = nullptr;

  bool Load() {
    library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
#define BARCHART_SDL_RESOLVE(name)                                   \
  name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
  if ((name) == nullptr) return false;
    BARCHART_SDL_FUNCTIONS(BARCHART_SDL_RESOLVE)
#undef BARCHART_SDL_RESOLVE
    return true;
  }
};

// A function of the Wayland client library that SDL has loaded.
template <typename F>
F WaylandFunction(const char* name) {
  void* fn = nullptr;
  if (void* wl = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_NOLOAD)) {
    fn = dlsym(wl, name);
    dlclose(wl);
  }
  return reinterpret_cast<F>(fn);
}

// Whether the connection to the Wayland compositor has failed (it ended, or
// it refused a request): SDL then sends SDL_QUIT, and nothing more comes.
bool WaylandConnectionLost(wl_display* display) {
  const auto get_error = WaylandFunction<decltype(&::wl_display_get_error)>("wl_display_get_error");
  return get_error == nullptr || get_error(display) != 0;
}

// The connection to the Wayland compositor; nullptr on X11.
wl_display* WaylandDisplayOf(Sdl& sdl, SDL_Window* window) {
  SDL_SysWMinfo info;
  std::memset(&info, 0, sizeof info);
  SDL_VERSION(&info.version);
  if (!sdl.SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND) return nullptr;
  return info.info.wl.display;
}

// A function of the X library that SDL has loaded, as Xlib declares it.
template <typename F>
F X11Function(const char* name) {
  void* fn = dlsym(RTLD_DEFAULT, name);
  if (fn == nullptr)
    if (void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD)) fn = dlsym(x11, name);
  return reinterpret_cast<F>(fn);
}

// Xlib's own handlers end the process on an error from the X server (a
// request on a window that someone else destroyed) or on a lost connection,
// with the terminal left in raw mode. Here an error changes nothing, and a
// lost connection only means the window is gone.
bool g_x_connection_lost = false;
int IgnoreXError(::Display*, XErrorEvent*) { return 0; }
int NoteXConnectionLost(::Display*) {
  g_x_connection_lost = true;
  return 0;
}
void KeepRunningAfterConnectionLost(::Display*, void*) { g_x_connection_lost = true; }

void InstallX11ErrorHandlers(::Display* display) {
  if (auto fn = X11Function<decltype(&::XSetErrorHandler)>("XSetErrorHandler")) fn(IgnoreXError);
  // Without the exit handler (older Xlib) a lost connection still ends the
  // process; with it, Xlib marks the connection dead and carries on.
  auto exit_fn = X11Function<decltype(&::XSetIOErrorExitHandler)>("XSetIOErrorExitHandler");
  if (exit_fn == nullptr) return;
  if (auto fn = X11Function<decltype(&::XSetIOErrorHandler)>("XSetIOErrorHandler")) fn(NoteXConnectionLost);
  exit_fn(display, KeepRunningAfterConnectionLost, nullptr);
}

// The descriptor the window system's events arrive on, so that the key wait
// can sleep on it beside the terminal.
int ConnectionFd(Sdl& sdl, SDL_Window* window) {
  SDL_SysWMinfo info;
  std::memset(&info, 0, sizeof info);
  SDL_VERSION(&info.version);
  if (!sdl.SDL_GetWindowWMInfo(window, &info)) return -1;
  if (info.subsystem == SDL_SYSWM_X11) {
    InstallX11ErrorHandlers(info.info.x11.display);
    auto fn = X11Function<decltype(&::XConnectionNumber)>("XConnectionNumber");
    return fn != nullptr ? fn(info.info.x11.display) : -1;
  }
  if (info.subsystem == SDL_SYSWM_WAYLAND) {
    const auto get_fd = WaylandFunction<decltype(&::wl_display_get_fd)>("wl_display_get_fd");
    return get_fd != nullptr ? get_fd(info.info.wl.display) : -1;
  }
  return -1;
}

class SdlWindowOf final : public SdlWindow {
 public:
  SdlWindowOf(std::unique_ptr<Sdl> sdl, SDL_Window* window, SDL_Surface* frame, int scale)
      : sdl_(std::move(sdl)), window_(window), frame_(frame), scale_(scale) {
    fd_ = ConnectionFd(*sdl_, window_);
    wayland_ = WaylandDisplayOf(*sdl_, window_);
    flush_wayland_ = WaylandFunction<decltype(&::wl_display_flush)>("wl_display_flush");
    if (flush_wayland_ == nullptr) wayland_ = nullptr;
    // The window destroyed from outside shows only in the X events.
    sdl_->SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  }

  bool Show(std::span<const std::uint8_t, window_protocol::kPictureBytes> picture) override {
    if (window_ == nullptr || gone_ || X11ConnectionLost()) return false;
    Convert(picture);
    if (!shown_) {
      sdl_->SDL_ShowWindow(window_);
      sdl_->SDL_RaiseWindow(window_);
      sdl_->SDL_StartTextInput();
    }
    shown_ = true;
    return Redraw();
  }

  void Destroy() override {
    if (!ConnectionLost()) DestroyWindow();
    fd_ = -1;
  }

  int EventFd() const override { return fd_; }

  void PumpEvents(WindowEvents& events) override {
    if (window_ == nullptr || gone_) return;
    SDL_Event event;
    while (!ConnectionLost() && sdl_->SDL_PollEvent(&event)) {
      switch (event.type) {
        case SDL_QUIT: Quit(events); break;
        case SDL_WINDOWEVENT:
          if (event.window.event == SDL_WINDOWEVENT_CLOSE) Closed(events);
          if (event.window.event == SDL_WINDOWEVENT_EXPOSED || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
            Redraw();
          break;
        case SDL_SYSWMEVENT:
          if (event.syswm.msg != nullptr && event.syswm.msg->subsystem == SDL_SYSWM_X11 &&
              event.syswm.msg->msg.x11.event.type == DestroyNotify &&
              event.syswm.msg->msg.x11.event.xdestroywindow.window == CurrentX11Window())
            Gone(events);
          break;
        case SDL_TEXTINPUT:
          if (shown_) OnWindowText(event.text.text, events);
          break;
        case SDL_KEYDOWN:
          if (shown_) OnWindowKeyDown(event.key.keysym, events);
          break;
        default: break;
      }
    }
    if (ConnectionLost()) {
      Gone(events);
      return;
    }
    if (wayland_ != nullptr) AfterWaylandEvents();
  }

 private:
  bool ConnectionLost() const { return g_x_connection_lost || wayland_lost_; }

  // The picture's colour indices through its palette into the frame.
  void Convert(std::span<const std::uint8_t, window_protocol::kPictureBytes> picture) {
    Rgb palette[kColours];
    for (int i = 0; i < kColours; ++i) palette[i] = {picture[i * 3], picture[i * 3 + 1], picture[i * 3 + 2]};
    const std::uint8_t* indices = picture.data() + window_protocol::kPaletteBytes;
    if (SDL_MUSTLOCK(frame_)) sdl_->SDL_LockSurface(frame_);
    for (int y = 0; y < kScreenHeight; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(frame_->pixels) + y * frame_->pitch);
      const std::uint8_t* source = indices + static_cast<std::size_t>(y) * kScreenWidth;
      for (int x = 0; x < kScreenWidth; ++x) {
        const Rgb c = palette[source[x] & 0x0F];
        row[x] = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
      }
    }
    if (SDL_MUSTLOCK(frame_)) sdl_->SDL_UnlockSurface(frame_);
  }

  void AfterWaylandEvents() {
    // The compositor answers the window's first frame by placing the window
    // (a configure, which SDL acknowledges as it takes the events), and a
    // tiling one such as sway shows the window in its place only with the
    // frame that follows the acknowledgement, or after a wait of its own
    // (200 ms in sway). The first few answers after the window shows are
    // each followed by the frame again; no more, so that a frame's own
    // answers do not keep it drawing.
    if (shown_ && frames_after_answers_ < kFramesAfterAnswers) {
      ++frames_after_answers_;
      Redraw();
    }
    // What SDL asked of the compositor while it took the events (the
    // keyboard of a seat that has just gained one, say) would otherwise
    // wait for SDL's next look, which comes only after the next event.
    flush_wayland_(wayland_);
  }

  // SDL_QUIT follows the close of the last window, or on Wayland the
  // connection's failure, after which no event comes any more.
  void Quit(WindowEvents& events) {
    if (wayland_ != nullptr && WaylandConnectionLost(wayland_)) {
      wayland_lost_ = true;
      Gone(events);
      return;
    }
    Closed(events);
  }

  // Closing the window from the desktop is told once.
  void Closed(WindowEvents& events) {
    if (closed_) return;
    closed_ = true;
    events.OnClosed();
  }
  // The window destroyed, or the connection to the window system lost.
  void Gone(WindowEvents& events) {
    gone_ = true;
    fd_ = -1;
    Closed(events);
  }

  // On X11, whether the X server has closed the connection, found by a round
  // trip: SDL's wait for the window to be mapped would never end on it.
  bool X11ConnectionLost() {
    SDL_SysWMinfo info;
    std::memset(&info, 0, sizeof info);
    SDL_VERSION(&info.version);
    if (!sdl_->SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    if (auto sync = X11Function<decltype(&::XSync)>("XSync")) sync(info.info.x11.display, False);
    return g_x_connection_lost;
  }

  // SDL may replace the X window behind ours (when it first makes the
  // window's surface, say); the one destroyed then is not ours any more.
  unsigned long CurrentX11Window() const {
    SDL_SysWMinfo info;
    std::memset(&info, 0, sizeof info);
    SDL_VERSION(&info.version);
    if (!sdl_->SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
    return info.info.x11.window;
  }

  // The window goes, and the X server's answer is awaited here, while errors
  // are still ignored: SDL_Quit puts Xlib's fatal handler back before it
  // closes the connection.
  void DestroyWindow() {
    if (window_ == nullptr) return;
    SDL_SysWMinfo info;
    std::memset(&info, 0, sizeof info);
    SDL_VERSION(&info.version);
    const bool x11 = sdl_->SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11;
    sdl_->SDL_DestroyWindow(window_);
    window_ = nullptr;
    if (x11)
      if (auto sync = X11Function<decltype(&::XSync)>("XSync")) sync(info.info.x11.display, False);
  }

  // False where the frame could not be put in the window. A window already
  // gone has nothing to show: its closing is a key.
  bool Redraw() {
    if (!shown_ || window_ == nullptr || gone_) return true;
    SDL_Surface* surface = sdl_->SDL_GetWindowSurface(window_);
    if (surface == nullptr) return false;
    SDL_Rect target{0, 0, kScreenWidth * scale_, kScreenHeight * scale_};
    return sdl_->SDL_UpperBlitScaled(frame_, nullptr, surface, &target) == 0 &&
           sdl_->SDL_UpdateWindowSurface(window_) == 0;
  }

  std::unique_ptr<Sdl> sdl_;
  SDL_Window* window_ = nullptr;
  SDL_Surface* frame_ = nullptr;
  int scale_ = 1;
  int fd_ = -1;
  wl_display* wayland_ = nullptr;  // the compositor's connection, on Wayland
  decltype(&::wl_display_flush) flush_wayland_ = nullptr;
  bool wayland_lost_ = false;
  static constexpr int kFramesAfterAnswers = 3;
  int frames_after_answers_ = 0;
  bool shown_ = false;
  bool closed_ = false;
  bool gone_ = false;
};

// The largest whole factor at which the window, with its frame (about
// 32 pixels a side) and its title bar and a desktop panel (96 pixels in
// all), still fits on the screen.
int WindowScale(Sdl& sdl) {
  SDL_DisplayMode mode;
  if (sdl.SDL_GetDesktopDisplayMode(0, &mode) != 0) return 1;
  return std::max(1, std::min((mode.w - 64) / kScreenWidth, (mode.h - 96) / kScreenHeight));
}

// Whether the window, still hidden, has a surface and takes a first frame
// (black) from it: a window that cannot show pixels is no display.
bool TakesPixels(Sdl& sdl, SDL_Window* window) {
  SDL_Surface* surface = sdl.SDL_GetWindowSurface(window);
  return surface != nullptr && sdl.SDL_FillRect(surface, nullptr, 0) == 0 && sdl.SDL_UpdateWindowSurface(window) == 0;
}

// Loads SDL and brings its video up on a real window system: X11 or
// Wayland; false otherwise, with SDL quit.
bool StartVideo(Sdl& sdl, bool& x11) {
  if (!sdl.Load()) return false;
  // The window's process keeps the default signals; a chart waiting for a
  // key is no reason to keep the screensaver away.
  sdl.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  sdl.SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  if (sdl.SDL_Init(SDL_INIT_VIDEO) != 0) return false;
  // SDL would fall back to an invisible window with no desktop; only a real
  // window system counts.
  const char* driver = sdl.SDL_GetCurrentVideoDriver();
  x11 = driver != nullptr && std::strcmp(driver, "x11") == 0;
  if (!x11 && (driver == nullptr || std::strcmp(driver, "wayland") != 0)) {
    sdl.SDL_Quit();
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<SdlWindow> MakeSdlWindow() {
  auto sdl = std::make_unique<Sdl>();
  bool x11 = false;
  if (!StartVideo(*sdl, x11)) return nullptr;
  // On X11 the picture goes to the window as it is, through the X server's
  // own images: no GL renderer behind the window surface, which would load
  // GL and make SDL replace the window. SDL's Wayland driver has no window
  // surface of its own: there a renderer (GL ES over EGL) stands behind it.
  sdl->SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, x11 ? "0" : "1");
  const int scale = WindowScale(*sdl);
  SDL_Window* window = sdl->SDL_CreateWindow("barchart", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                             kScreenWidth * scale, kScreenHeight * scale, SDL_WINDOW_HIDDEN);
  // The frame the picture is converted into, taken before the window is
  // ready, so that showing takes no memory.
  SDL_Surface* frame =
      sdl->SDL_CreateRGBSurfaceWithFormat(0, kScreenWidth, kScreenHeight, 32, SDL_PIXELFORMAT_XRGB8888);
  if (window != nullptr && frame != nullptr && TakesPixels(*sdl, window))
    return std::make_unique<SdlWindowOf>(std::move(sdl), window, frame, scale);
  if (frame != nullptr) sdl->SDL_FreeSurface(frame);
  if (window != nullptr) sdl->SDL_DestroyWindow(window);
  sdl->SDL_Quit();
  return nullptr;
}

}  // namespace barchart::platform
