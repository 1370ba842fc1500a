#include "platform/displays/window/window_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>

#include "platform/console/output/escapes.h"
#include "platform/console/terminal/clock.h"
#include "platform/displays/window/window_process.h"

namespace barchart::platform {
namespace {

namespace wp = window_protocol;

// The processes not yet ended, for the end of the run: one made early, and
// one more where detection runs again.
constexpr std::size_t kMostProcesses = 4;
std::array<WindowProcess*, kMostProcesses> g_running{};

void Register(WindowProcess* process) {
  for (WindowProcess*& slot : g_running)
    if (slot == nullptr) {
      slot = process;
      return;
    }
}
void Unregister(WindowProcess* process) {
  std::replace(g_running.begin(), g_running.end(), process, static_cast<WindowProcess*>(nullptr));
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The window: the terminal cleared while it shows, the picture sent to the
// process, its keys and closing taken from it.
class WindowClient final : public WindowDisplay {
 public:
  WindowClient(std::unique_ptr<WindowProcess> process, TerminalWriter& terminal, AwaitBeside await)
      : process_(std::move(process)), terminal_(terminal), await_(std::move(await)) {}

  // The process took what it needs before it said it was ready: the window,
  // its surface or renderer and a first black frame during detection, its
  // 640 x 480 frame with them.
  bool Reserve() override { return true; }

  void Open() override {
    terminal_.WriteBytes(esc::kClearScreen);
    terminal_.HideCursor();
    terminal_.Flush();
  }

  // The window is mapped only here, with the picture in it. Once it has
  // shown, a window that cannot show the picture again (gone, its process
  // ended or hung) has nothing to show: its closing is a key.
  bool Show(const Framebuffer& picture, const Palette& palette) override {
    if (!process_->Running()) return process_->WasShown();
    if (process_->SendPicture(picture, palette)) {
      await_(*process_, MonotonicMs() + WindowProcess::kShownBoundMs);
      if (process_->PictureShown()) return true;
    }
    process_->End();
    return process_->WasShown();
  }

  void Close() override {
    process_->Close();
    terminal_.WriteBytes(esc::kClearScreen);
    terminal_.ShowCursor();
    terminal_.Flush();
  }

  int EventFd() const override { return process_->Running() ? process_->Fd() : -1; }
  void PumpEvents(KeySink& sink) override { process_->Take(sink); }

 private:
  std::unique_ptr<WindowProcess> process_;
  TerminalWriter& terminal_;
  AwaitBeside await_;
};

}  // namespace

WindowProcess::WindowProcess(pid_t pid, int commands, int reports, int picture, std::uint64_t asked_ms)
    : pid_(pid), commands_(commands), reports_(reports), picture_(picture), asked_ms_(asked_ms) {
  Register(this);
}

WindowProcess::~WindowProcess() { End(); }

bool WindowProcess::Take(KeySink& sink) {
  // Ended once shown, however it ended: the window is closed.
  if (!Running() && shown_) ClosedKey(sink);
  // A window typing without end is read a batch at a time, between the
  // terminal's reads and the signal checks.
  constexpr int kMostMessages = 64;
  for (int taken = 0; taken < kMostMessages && Running(); ++taken) {
    const wp::Received received = reader_.Receive(reports_);
    if (received.is == wp::Received::Is::kPending) break;
    const std::optional<wp::ReportMessage> report =
        received.is == wp::Received::Is::kMessage ? wp::DecodeReport(received.message) : std::nullopt;
    if (!report || !OnReport(*report, sink)) Died(sink);
  }
  return !Running() || awaiting_ == Awaiting::kNothing;
}

bool WindowProcess::OnReport(const wp::ReportMessage& report, KeySink& sink) {
  switch (report.report) {
    case wp::Report::kReady:
      if (awaiting_ != Awaiting::kReady) return false;
      awaiting_ = Awaiting::kNothing;
      ready_ = true;
      return true;
    case wp::Report::kShown:
      if (awaiting_ != Awaiting::kShown) return false;
      awaiting_ = Awaiting::kNothing;
      shown_ = true;
      return true;
    case wp::Report::kNotShown: return false;
    case wp::Report::kKey:
      if (shown_) sink.OnKey(report.key);
      return shown_;
    case wp::Report::kBreak:
      if (shown_) sink.OnBreak();
      return shown_;
    case wp::Report::kClosed:
      if (shown_) ClosedKey(sink);
      return shown_;
  }
  return false;
}

void WindowProcess::Died(KeySink& sink) {
  End();
  if (shown_) ClosedKey(sink);
}

// Closing the window counts as a key, once.
void WindowProcess::ClosedKey(KeySink& sink) {
  if (close_told_) return;
  close_told_ = true;
  sink.OnKey(ScanKey(0));
}

bool WindowProcess::SendPicture(const Framebuffer& picture, const Palette& palette) {
  if (awaiting_ == Awaiting::kReady || !wp::WritePicture(picture_, picture, palette) ||
      !wp::Send(commands_, wp::Encode(wp::Command::kShow), MonotonicMs() + kShownBoundMs)) {
    End();
    return false;
  }
  awaiting_ = Awaiting::kShown;
  return true;
}

void WindowProcess::Close() {
  if (!Running()) return;
  const std::uint64_t due = MonotonicMs() + kCloseBoundMs;
  const bool told = wp::Send(commands_, wp::Encode(wp::Command::kClose), due);
  const std::uint64_t now = MonotonicMs();
  wp::EndProcess(pid_, told && now < due ? due - now : 0);
  pid_ = -1;
  End();
}

void WindowProcess::End() {
  if (pid_ > 0) wp::EndProcess(pid_, 0);
  pid_ = -1;
  CloseFd(commands_);
  CloseFd(reports_);
  CloseFd(picture_);
  Unregister(this);
}

std::unique_ptr<WindowProcess> StartWindowProcess() {
  int commands[2] = {-1, -1};
  int reports[2] = {-1, -1};
  int picture = wp::MakePictureFile();
  if (picture < 0 || pipe2(commands, O_CLOEXEC) != 0 || pipe2(reports, O_CLOEXEC) != 0) {
    for (int* fd : {&picture, &commands[0], &commands[1], &reports[0], &reports[1]}) CloseFd(*fd);
    return nullptr;
  }
  const pid_t parent = getpid();
  // No signal is taken between the fork and the child's own dispositions:
  // the program's handlers are not the child's.
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) BecomeWindowProcess({commands[0], reports[1], picture}, parent);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  CloseFd(commands[0]);
  CloseFd(reports[1]);
  if (pid > 0 && fcntl(reports[0], F_SETFL, O_NONBLOCK) == 0 && fcntl(commands[1], F_SETFL, O_NONBLOCK) == 0)
    if (auto* process = new (std::nothrow) WindowProcess(pid, commands[1], reports[0], picture, MonotonicMs()))
      return std::unique_ptr<WindowProcess>(process);
  if (pid > 0) wp::EndProcess(pid, 0);
  for (int* fd : {&picture, &commands[1], &reports[0]}) CloseFd(*fd);
  return nullptr;
}

std::unique_ptr<WindowDisplay> MakeWindowDisplay(std::unique_ptr<WindowProcess> process, TerminalWriter& terminal,
                                                 AwaitBeside await) {
  if (process == nullptr) return nullptr;
  await(*process, process->ReadyDue());
  if (!process->Running() || !process->Ready()) return nullptr;
  auto* client = new (std::nothrow) WindowClient(std::move(process), terminal, std::move(await));
  return std::unique_ptr<WindowDisplay>(client);
}

void EndWindowProcesses() {
  for (WindowProcess* process : g_running)
    if (process != nullptr) process->End();
}

bool DesktopPresent(const char* display, const char* wayland_display) {
  return (display != nullptr && display[0] != '\0') || (wayland_display != nullptr && wayland_display[0] != '\0');
}

}  // namespace barchart::platform
