// While the picture shows, the console is in graphics mode (text written to
// it, a kernel message, never lands on the picture) and switches consoles
// by asking the run (VT_PROCESS): on a release the screen is given back and
// the switch allowed; on coming back the switch is acknowledged and the
// picture drawn again. Before a stop, at the end, and at CloseGraph the
// console goes back to text mode with automatic switching. While it is held,
// the console's guard stands by to give it back should the program not, and
// the hand-back is registered with the console's emergency restore.
#include "platform/displays/console_pixels/console_pixels.h"

#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>

#include <csignal>
#include <memory>
#include <new>
#include <utility>

#include "platform/console/console.h"
#include "platform/console/output/escapes.h"
#include "platform/console/terminal/restore_actions.h"
#include "platform/displays/console_pixels/console_guard.h"
#include "platform/displays/console_pixels/console_mode.h"
#include "platform/displays/console_pixels/console_screen.h"
#include "platform/displays/console_pixels/virtual_console.h"

namespace barchart::platform {
namespace {

// The kernel's signals, under VT_PROCESS, when the console is to be switched
// away from and when it is back on the screen.
constexpr SwitchSignals kSwitchSignals{SIGUSR1, SIGUSR2};

void GiveConsoleBackAt(int fd) { (void)GiveConsoleBack(fd); }

class ConsolePixelsDisplay final : public Display, public VtSwitchHook {
 public:
  ConsolePixelsDisplay(Console& console, int vt, std::unique_ptr<ConsoleScreen> screen)
      : console_(console), fd_(console.TerminalFd()), vt_(vt), screen_(std::move(screen)) {}
  ~ConsolePixelsDisplay() override { HandBack(); }
  ConsolePixelsDisplay(const ConsolePixelsDisplay&) = delete;
  ConsolePixelsDisplay& operator=(const ConsolePixelsDisplay&) = delete;

  // The text screen behind the picture cleared, for when it shows again.
  void Open() override {
    console_.WriteBytes(esc::kClearScreen);
    console_.HideCursor();
    console_.Flush();
  }

  bool Show(const Framebuffer& picture, const Palette& palette) override {
    if (!held_ && !HoldConsole()) return false;
    if (away_) return true;  // drawn when the console is back
    if (ActiveVirtualConsole(fd_) != vt_) {
      // Switched away while the console was handed back (a stop): the
      // kernel says when it is back.
      away_ = true;
      return true;
    }
    if (!screen_->Show(picture, palette)) return false;
    // The CRTC may have been read again as it was put back on.
    if (GuardedCrtc crtc; screen_->CrtcAsFound(crtc)) guard_.Tell(crtc);
    return true;
  }

  void Close() override {
    HandBack();
    console_.WriteBytes(esc::kResetAttributes);
    console_.WriteBytes(esc::kClearScreen);
    console_.WriteBytes(esc::kCursorHome);
    console_.ShowCursor();
    console_.Flush();
  }

  // A release signal that no switch asked for (one sent from outside)
  // leaves the console here: the picture is then shown again.
  void Release() override {
    screen_->GiveBack();
    if (ioctl(fd_, VT_RELDISP, 1) == 0) away_ = true;
  }

  void Acquire() override {
    ioctl(fd_, VT_RELDISP, VT_ACKACQ);
    away_ = false;
  }

  void HandBack() override {
    screen_->GiveBack();
    if (!held_) return;
    const bool given_back = GiveConsoleBack(fd_);
    ClearRestoreAction(std::exchange(restore_place_, -1));
    // Where the kernel refused (the terminal hung up), the guard puts back
    // what it still allows.
    guard_.End(given_back);
    console_.SetVtSwitchHook(nullptr);
    held_ = false;
    away_ = false;
  }

 private:
  // Switches signalled to the run, then graphics mode; false (the console
  // as it was) where the kernel refuses either, or the console's table of
  // restore actions is full.
  bool HoldConsole() {
    // Nothing changes on the console without the guard and the emergency
    // restore to give it back.
    GuardedCrtc crtc;
    const bool drm = screen_->CrtcAsFound(crtc);
    if (!guard_.Start(fd_, vt_, drm ? &crtc : nullptr)) return false;
    console_.SetVtSwitchHook(this, kSwitchSignals);
    held_ = true;
    restore_place_ = RegisterRestoreAction(GiveConsoleBackAt, fd_);
    struct vt_mode asked {};
    asked.mode = VT_PROCESS;
    asked.relsig = static_cast<short>(kSwitchSignals.release);
    asked.acqsig = static_cast<short>(kSwitchSignals.acquire);
    if (restore_place_ < 0 || ioctl(fd_, VT_SETMODE, &asked) != 0 || ioctl(fd_, KDSETMODE, KD_GRAPHICS) != 0) {
      HandBack();
      return false;
    }
    return true;
  }

  Console& console_;
  int fd_;
  int vt_;
  std::unique_ptr<ConsoleScreen> screen_;
  ConsoleGuard guard_;
  bool held_ = false;       // graphics mode, switches signalled
  bool away_ = false;       // another console is on the screen
  int restore_place_ = -1;  // the hand-back registered with the emergency restore
};

}  // namespace

std::unique_ptr<Display> MakeConsolePixelsDisplay(Console& console) {
  const int fd = console.TerminalFd();
  const int vt = VirtualConsoleNumber(fd);
  // Another program holding the console is left alone.
  if (vt == 0 || ActiveVirtualConsole(fd) != vt || !ConsoleAsUsual(fd)) return nullptr;
  bool drm_seen = false;
  std::unique_ptr<ConsoleScreen> screen = FindDrmScreen(drm_seen);
  // A DRM device whose master is held elsewhere: its emulated framebuffer
  // would not show either.
  if (screen == nullptr && !drm_seen) screen = FindFbdevScreen(vt);
  if (screen == nullptr) return nullptr;
  return std::unique_ptr<Display>(new (std::nothrow) ConsolePixelsDisplay(console, vt, std::move(screen)));
}

}  // namespace barchart::platform
