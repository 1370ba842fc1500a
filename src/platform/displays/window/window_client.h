// The desktop window as the program sees it: a process of its own (see
// window_process.h) that it starts, waits on beside the terminal, sends the
// picture and ends. Nothing here loads SDL.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/console/console.h"
#include "platform/console/terminal/terminal_writer.h"
#include "platform/displays/window/window.h"
#include "platform/displays/window/window_protocol.h"

namespace barchart::platform {

// The window's process, from its start to its end.
class WindowProcess final : public SideWait {
 public:
  // SDL's load and its video start-up take about 40 ms on X11 and up to
  // 200 ms on Wayland with software GL; a second is five times that, and
  // still short enough that a person who typed the last answer at once
  // waits no longer for the chart than a slow terminal's answer takes.
  static constexpr std::uint64_t kReadyBoundMs = 1000;
  // Putting the picture in a ready window takes a few milliseconds (a first
  // GL frame on Wayland some tens): a process that takes a second is hung.
  static constexpr std::uint64_t kShownBoundMs = 1000;
  // A window asked to close goes at once; its process is killed after this.
  static constexpr std::uint64_t kCloseBoundMs = 250;

  // The process pid, its descriptors (the commands' write end, the reports'
  // read end, the picture file), all owned from here on; asked_ms is when
  // it was started.
  WindowProcess(pid_t pid, int commands, int reports, int picture, std::uint64_t asked_ms);
  ~WindowProcess() override;
  WindowProcess(const WindowProcess&) = delete;
  WindowProcess& operator=(const WindowProcess&) = delete;

  // SideWait: the reports' descriptor, and the reports taken (a process
  // gone once it had shown the window gives its closing key). The wait is
  // over once what was awaited (ready, shown) came, or the process is gone.
  int Fd() const override { return reports_; }
  bool Take(KeySink& sink) override;

  bool Running() const { return pid_ > 0; }
  bool Ready() const { return ready_; }
  // Whether the last picture sent was shown.
  bool PictureShown() const { return shown_ && awaiting_ == Awaiting::kNothing; }
  // Whether the window was ever shown: once it was, its end is a key.
  bool WasShown() const { return shown_; }
  std::uint64_t ReadyDue() const { return asked_ms_ + kReadyBoundMs; }

  // The picture into the file and the command to show it; false (the
  // process ended) where either could not be had.
  bool SendPicture(const Framebuffer& picture, const Palette& palette);
  // The window closed and the process ended, within kCloseBoundMs.
  void Close();
  // The process killed and waited for, its descriptors closed.
  void End();

 private:
  enum class Awaiting : std::uint8_t { kReady, kShown, kNothing };
  // False for a report that has no place now: the process is taken as dead.
  bool OnReport(const window_protocol::ReportMessage& report, KeySink& sink);
  // The process is gone (or taken as gone): once it had shown the window,
  // that counts as the window closed, a key.
  void Died(KeySink& sink);
  void ClosedKey(KeySink& sink);

  pid_t pid_;
  int commands_;
  int reports_;
  int picture_;
  std::uint64_t asked_ms_;
  Awaiting awaiting_ = Awaiting::kReady;
  bool ready_ = false;
  bool shown_ = false;
  bool close_told_ = false;
  window_protocol::MessageReader reader_;
};

// The window's process forked, to get ready while the dialogue goes on;
// nullptr where no process can be had (no memory, no fork).
std::unique_ptr<WindowProcess> StartWindowProcess();

// How the program waits on the window's process: on the terminal and beside
// it, with the signals acted on (Console::AwaitBeside).
using AwaitBeside = std::function<bool(SideWait& side, std::uint64_t until_ms)>;

// The window once its process says it is ready, waited for at most until
// the process's bound; nullptr, with the process ended, where it does not.
std::unique_ptr<WindowDisplay> MakeWindowDisplay(std::unique_ptr<WindowProcess> process, TerminalWriter& terminal,
                                                 AwaitBeside await);

// Every window process still there ended: at the end of the run.
void EndWindowProcesses();

}  // namespace barchart::platform
