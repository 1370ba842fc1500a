// A Wayland desktop of the tests' own for the window display and Wayland
// terminals: a headless sway with one output, run (with its clients) as an
// unprivileged user, its windows listed, its output photographed, keys typed
// at its focused window through one virtual keyboard.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop.h"
#include "pty_harness.h"

namespace barchart::test {

// sway will not run as root: a test run as root runs it and its clients as
// nobody. argv with the switch of user in front, where one is needed.
std::vector<std::string> AsDesktopUser(std::vector<std::string> argv);
// Hands path to the desktop's user (a file a client must open for writing,
// a folder it must reach).
bool GiveToDesktopUser(const std::string& path);

class HeadlessSway;
// Why the desktop's user cannot run program from a shell, as a terminal's
// shell runs it (a folder on its way out of its reach, say: see
// CopyForAnotherUser); empty if it can.
std::string WhyDesktopUserCannotRun(const HeadlessSway& desktop, const std::string& program);

// Config lines with which every window floats at the size it asks for,
// without borders, so that its contents stand where sway's tree says.
inline constexpr const char* kFloatingWindows =
    "default_border none\ndefault_floating_border none\nfor_window [title=\".*\"] floating enable";

// A mapped window as sway lists it: where its contents are on the output.
struct SwayWindow {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool focused = false;
};

class HeadlessSway {
 public:
  HeadlessSway() = default;
  ~HeadlessSway() { End(); }
  HeadlessSway(const HeadlessSway&) = delete;
  HeadlessSway& operator=(const HeadlessSway&) = delete;

  // One output of width x height; config lines beyond the output's mode
  // (window rules, say) in extra_config.
  bool Start(int width, int height, const std::string& extra_config, std::string& error);
  void End();

  // The environment of a client: XDG_RUNTIME_DIR, WAYLAND_DISPLAY, SWAYSOCK,
  // HOME in the runtime folder.
  const std::vector<std::pair<std::string, std::string>>& ClientEnv() const { return client_env_; }
  const std::string& socket() const { return socket_; }
  // The compositor's process, for a test that stops or kills it.
  pid_t pid() const { return pid_; }

  // Runs a tool as the desktop's user, its output captured, while the
  // program's terminal keeps being read if a session is given.
  ToolResult Run(const std::vector<std::string>& argv, PtySession* session,
                 milliseconds deadline = kWindowDeadline) const;
  // Starts a client that runs until it ends or is killed (End kills it);
  // its standard input from stdin_fd (-1: /dev/null). Its pid, -1 on failure.
  pid_t Launch(const std::vector<std::string>& argv, int stdin_fd = -1);

  // The whole output, from grim.
  std::optional<Screenshot> Photograph(PtySession* session, std::string& error) const;
  // The mapped window whose key ("name", "app_id") is value.
  std::optional<SwayWindow> FindWindow(const std::string& key, const std::string& value, PtySession* session) const;

 private:
  pid_t pid_ = -1;
  TempDir runtime_;
  std::string socket_;
  std::vector<std::pair<std::string, std::string>> client_env_;
  std::vector<pid_t> clients_;
};

// Types text at the focused window through a virtual keyboard (wtype);
// "\n" is Return. wtype 0.4 reads all of its input before it types, so one
// keyboard cannot be fed for a whole test; and a keyboard that goes at once
// can be gone before the focused client has taken its keymap, and its keys
// are lost. Each keyboard here waits a little before its first key and
// stays a second after its last. Whether the keys arrived is for the test
// to check by what they did. Whether wtype ran to its end.
bool TypeAtWindow(const HeadlessSway& desktop, const std::string& text, PtySession* session);

// A binary PPM (P6), as grim writes it.
std::optional<Screenshot> ParsePpm(const std::string& data, std::string& error);

}  // namespace barchart::test
