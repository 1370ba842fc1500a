// The console's guard: a process of the program's own that gives the Linux
// console back where the program cannot (killed outright, its terminal hung
// up under it). Forked (no exec) before the console goes to graphics, in the
// program's session (the console ioctls are allowed only on the caller's
// controlling terminal), it holds the console's descriptor and the DRM card's
// and waits on a pipe. Where the pipe closes without the program's "given
// back", it puts back the CRTC as found, KD_TEXT and VT_AUTO (answering a
// switch asked meanwhile), and ends; with "given back" it just ends.
#pragma once

#include <sys/types.h>
#include <xf86drmMode.h>

#include <array>
#include <cstdint>

namespace barchart::platform {

// The CRTC as the guard puts it back, through the card's descriptor it
// shares with the program (master is the open file's, so it holds only
// while the program held it: the guard never takes master itself).
struct GuardedCrtc {
  static constexpr std::size_t kMaxConnectors = 8;
  int drm_fd = -1;
  std::uint32_t crtc = 0;
  std::uint32_t framebuffer = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  drmModeModeInfo mode{};
  std::array<std::uint32_t, kMaxConnectors> connectors{};
  std::uint32_t connector_count = 0;
};

class ConsoleGuard {
 public:
  ConsoleGuard() = default;
  ~ConsoleGuard() { End(false); }
  ConsoleGuard(const ConsoleGuard&) = delete;
  ConsoleGuard& operator=(const ConsoleGuard&) = delete;

  // Forks the guard over the console tty_fd (virtual console vt) and, where
  // given, the CRTC; false where it cannot be had (no process, no pipe).
  bool Start(int tty_fd, int vt, const GuardedCrtc* crtc);
  // The CRTC as found now (read again when the picture went back on it).
  void Tell(const GuardedCrtc& crtc);
  // Ends the guard: given_back where the program put the console back
  // itself, else the guard puts back what the kernel still allows. Waits
  // for its end (2 s at most, then kills it); nothing where none runs.
  void End(bool given_back);
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int pipe_ = -1;  // the write end; its close is the program's end
};

}  // namespace barchart::platform
