/*
 * Runs a headless sway in a temporary runtime folder and drives it with command-line tools run as
 * its clients. Start writes the config, spawns sway, waits for its two sockets and then for its
 * answer to a command; the client environment it fills in on the way is what Run and Launch hand
 * to each later client, so it comes first. Window lookup and screenshots go through Run and read
 * the tool's captured output, sway's tree by plain text search and the picture as a binary PPM.
 * End kills the launched clients, then stops sway.
 */
#include "wayland.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>

extern char** environ;

namespace barchart::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kSetpriv = "/usr/bin/setpriv";
// These numbers must mean the same user and group as the names given to setpriv in AsDesktopUser;
// otherwise the folder would be handed to one user and the programs run as another.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Clamped at 0 once the time has passed, so the result can serve both as a loop condition and as a
// deadline.
int RemainingMs(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Our environment without any desktop or session bus of its own, with env
// on top.
std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced =
        name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "SWAYSOCK" || name == "DBUS_SESSION_BUS_ADDRESS";
    // A name that env sets is dropped from the inherited part, so the list does not hold it twice
    // with the old value first.
    for (const auto& [key, value] : env) replaced = replaced || name == key;
    if (!replaced) out.emplace_back(entry);
  }
  out.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + kNoSessionBus);
  for (const auto& [key, value] : env) out.push_back(std::string(key).append("=").append(value));
  return out;
}

// A client of the desktop: in a session of its own, SIGPIPE at its default.
constexpr ChildSetup kClient{.own_session = true, .broken_pipe_default = true};

void KillAndReap(pid_t pid) {
  // To kill(), 0 means the caller's own process group and -1 every process it may signal, so a pid
  // that was never set must stop here.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A flat reading of sway's tree: the JSON with the blanks outside strings
// taken out, so that keys read as "key":value.
std::string Compact(const std::string& json) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    // An escaped character is copied together with its backslash, so the quote in \" does not
    // count as the end of the string and blanks after it are kept.
    if (in_string && c == '\\' && i + 1 < json.size()) {
      out += c;
      out += json[++i];
      continue;
    }
    if (c == '"') in_string = !in_string;
    if (in_string || (c != ' ' && c != '\n' && c != '\t' && c != '\r')) out += c;
  }
  return out;
}

// The start of the object that encloses position at, walking back over
// whole objects; npos if none.
std::size_t EnclosingObject(const std::string& json, std::size_t at) {
  int depth = 0;
  // A closing brace met on the way back opens a debt that its own opening brace pays. In
  // {"a":{"b":1},"name":"x"}, starting at "name", the inner pair takes depth to 1 and back to 0,
  // and the next { is the answer.
  for (std::size_t i = at; i-- > 0;) {
    if (json[i] == '}') ++depth;
    if (json[i] == '{' && depth-- == 0) return i;
  }
  return std::string::npos;
}

// The integer of "key": inside the object that starts at from; -1 if none.
int IntAfter(const std::string& json, std::size_t from, const std::string& key) {
  const std::size_t at = json.find("\"" + key + "\":", from);
  if (at == std::string::npos) return -1;
  // The 3 is the two quotes and the colon around the key: for x, "x": is 4 characters long. atoi
  // stops at the comma or brace after the number.
  return std::atoi(json.c_str() + at + key.size() + 3);
}

// The rectangle "key":{"x":..,"y":..,"width":..,"height":..} of the object at from.
bool RectOf(const std::string& json, std::size_t object, const std::string& key, int (&r)[4]) {
  // The quote before the key keeps "rect" from matching the end of "window_rect".
  const std::size_t at = json.find("\"" + key + "\":{", object);
  if (at == std::string::npos) return false;
  const char* names[4] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) r[i] = IntAfter(json, at, names[i]);
  return r[2] > 0 && r[3] > 0;
}

}  // namespace

std::vector<std::string> AsDesktopUser(std::vector<std::string> argv) {
  if (geteuid() != 0) return argv;
  // setpriv replaces itself with the command, so the pid that Spawn returns is the command's own
  // and signals sent to it reach the right process.
  argv.insert(argv.begin(), {kSetpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
  return argv;
}

bool GiveToDesktopUser(const std::string& path) {
  return geteuid() != 0 || chown(path.c_str(), kNobody, kNogroup) == 0;
}

std::string WhyDesktopUserCannotRun(const HeadlessSway& desktop, const std::string& program) {
  // The program is passed as $0, so the shell does not parse blanks or quotes in its path. exec
  // makes the exit code the program's own, and 2>&1 brings its complaints into the captured
  // output.
  const ToolResult run = desktop.Run({"sh", "-c", "exec \"$0\" --version 2>&1", program}, nullptr);
  if (run.finished && run.code == 0) return "";
  return "the desktop's user cannot run " + program + " (exit " + std::to_string(run.code) + "): " + run.out;
}

bool HeadlessSway::Start(int width, int height, const std::string& extra_config, std::string& error) {
  for (const char* tool : {"sway", "swaymsg", "grim"})
    if (FindOnPath(tool).empty()) return error = std::string(tool) + " is not installed (scripts/deps.sh test)", false;
  if (geteuid() == 0 && access(kSetpriv, X_OK) != 0) return error = "running as root without setpriv", false;
  const std::string dir = runtime_.path();
  const std::string config = dir + "/config";
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // file changes owner and sway reads it.
  std::ofstream(config) << "output HEADLESS-1 mode " << width << "x" << height << "\nxwayland disable\n"
                        << extra_config << "\n";
  if (chmod(dir.c_str(), 0700) != 0 || !GiveToDesktopUser(dir) || !GiveToDesktopUser(config))
    return error = "cannot hand the runtime folder to nobody", false;
  // These let sway start without a screen, input devices or a GPU: wlroots uses its headless
  // backend, accepts having no input and renders in software.
  const std::vector<std::pair<std::string, std::string>> sway_env = {{"XDG_RUNTIME_DIR", dir},
                                                                     {"HOME", dir},
                                                                     {"WLR_BACKENDS", "headless"},
                                                                     {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                                                     {"WLR_RENDERER", "pixman"}};
  const int log = open((dir + "/sway.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ChildSetup sway = kClient;
  sway.out = log;
  pid_ = Spawn(AsDesktopUser({"sway", "-c", config}), Environment(sway_env), sway);
  if (log >= 0) close(log);
  if (pid_ < 0) return error = "fork failed", false;
  // Its sockets, then its answer on the one for commands.
  const auto until = Clock::now() + kWindowDeadline;
  std::string ipc;
  // One deadline covers both this wait and the wait for an answer below.
  while (RemainingMs(until) > 0 && (socket_.empty() || ipc.empty())) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      // A display such as wayland-1 comes with a wayland-1.lock, which is no socket. The bare name
      // is enough here, as clients look for it in XDG_RUNTIME_DIR; SWAYSOCK needs the whole path.
      if (name.starts_with("wayland-") && !name.ends_with(".lock")) socket_ = name;
      if (name.starts_with("sway-ipc.")) ipc = entry.path().string();
    }
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // The process is already reaped, so its pid must be forgotten before End could signal it.
      pid_ = -1;
      return error = "sway ended at once: " + ReadFile(dir + "/sway.log"), false;
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  if (socket_.empty() || ipc.empty()) return End(), error = "sway made no sockets", false;
  // Must be set before the first Run, which builds the client's environment from it.
  client_env_ = {{"XDG_RUNTIME_DIR", dir}, {"HOME", dir}, {"WAYLAND_DISPLAY", socket_}, {"SWAYSOCK", ipc}};
  while (RemainingMs(until) > 0) {
    const ToolResult outputs = Run({"swaymsg", "-t", "get_outputs"}, nullptr, milliseconds(RemainingMs(until)));
    if (outputs.finished && outputs.code == 0 && outputs.out.find("HEADLESS-1") != std::string::npos) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  End();
  return error = "sway did not answer", false;
}

// Can be called again, and is by the destructor: the client list is emptied and pid_ goes back to
// -1. Clients get SIGKILL at once; sway gets SIGTERM and five seconds to end before it is killed
// too.
void HeadlessSway::End() {
  for (pid_t client : clients_) KillAndReap(client);
  clients_.clear();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    const auto until = Clock::now() + milliseconds(5000);
    while (waitpid(pid_, nullptr, WNOHANG) != pid_)
      if (RemainingMs(until) == 0) {
        KillAndReap(pid_);
        break;
      } else {
        std::this_thread::sleep_for(milliseconds(10));
      }
    pid_ = -1;
  }
}

ToolResult HeadlessSway::Run(const std::vector<std::string>& argv, PtySession* session, milliseconds deadline) const {
  return RunCaptured(AsDesktopUser(argv), Environment(client_env_), kClient, session, deadline);
}

pid_t HeadlessSway::Launch(const std::vector<std::string>& argv, int stdin_fd) {
  ChildSetup client = kClient;
  client.in = stdin_fd;
  const pid_t pid = Spawn(AsDesktopUser(argv), Environment(client_env_), client);
  // Kept until End, which kills and reaps it. A client that ends earlier stays a zombie until
  // then, which keeps its pid from being reused; a caller that reaps it itself gives that up.
  if (pid > 0) clients_.push_back(pid);
  return pid;
}

std::optional<Screenshot> HeadlessSway::Photograph(PtySession* session, std::string& error) const {
  const ToolResult shot = Run({"grim", "-t", "ppm", "-"}, session);
  if (!shot.finished || shot.code != 0) return error = "grim failed", std::nullopt;
  return ParsePpm(shot.out, error);
}

std::optional<SwayWindow> HeadlessSway::FindWindow(const std::string& key, const std::string& value,
                                                   PtySession* session) const {
  const ToolResult tree = Run({"swaymsg", "-t", "get_tree"}, session);
  if (!tree.finished || tree.code != 0) return std::nullopt;
  const std::string json = Compact(tree.out);
  // The value is compared as it stands in the JSON, so it must be spelled with the same escapes;
  // the first match in the tree is taken.
  const std::size_t at = json.find("\"" + key + "\":\"" + value + "\"");
  if (at == std::string::npos) return std::nullopt;
  const std::size_t object = EnclosingObject(json, at);
  int rect[4], content[4];
  if (object == std::string::npos || !RectOf(json, object, "rect", rect) ||
      !RectOf(json, object, "window_rect", content))
    return std::nullopt;
  if (json.find("\"visible\":true", object) == std::string::npos) return std::nullopt;
  // window_rect is relative to rect: with rect at x 100 and window_rect at x 2, the contents start
  // at 102. The size is that of the contents.
  SwayWindow window{rect[0] + content[0], rect[1] + content[1], content[2], content[3], false};
  // 14 is the length of "focused":true with its quotes.
  window.focused = json.compare(json.find("\"focused\":", object), 14, "\"focused\":true") == 0;
  return window;
}

bool TypeAtWindow(const HeadlessSway& desktop, const std::string& text, PtySession* session) {
  std::vector<std::string> argv = {"wtype", "-s", "300", "-d", "30"};
  std::string run;
  const auto flush = [&] {
    if (!run.empty()) argv.push_back(run);  // a text, as it does not start with '-'
    run.clear();
  };
  // For "ls\nq" the arguments become: -s 300 -d 30 ls -k Return q -s 1000. The text gathered so
  // far is flushed before each Return to keep the order, and an empty run adds no argument.
  for (const char c : text) {
    if (c != '\n') {
      run += c;
      continue;
    }
    flush();
    argv.insert(argv.end(), {"-k", "Return"});
  }
  flush();
  argv.insert(argv.end(), {"-s", "1000"});
  const ToolResult typed = desktop.Run(argv, session);
  return typed.finished && typed.code == 0;
}

std::optional<Screenshot> ParsePpm(const std::string& data, std::string& error) {
  // "P6" width height maxval, each after blanks, then one blank and the pixels.
  std::size_t at = 2;
  int fields[3] = {0, 0, 0};
  if (!data.starts_with("P6")) return error = "not a binary PPM", std::nullopt;
  // A field without digits stays 0 and is refused below; so is a header with a # comment, since
  // reading stops there and maxval stays 0.
  for (int& field : fields) {
    while (at < data.size() && std::isspace(static_cast<unsigned char>(data[at]))) ++at;
    while (at < data.size() && std::isdigit(static_cast<unsigned char>(data[at])))
      field = field * 10 + (data[at++] - '0');
  }
  // Just one blank is skipped, because the first pixel bytes may themselves have the value of a
  // blank.
  ++at;
  const auto [width, height, maxval] = fields;
  // A 2 x 1 picture with the header "P6\n2 1\n255\n" has its pixels at 11 and needs 11 + 6 = 17
  // bytes; more are ignored. The size limits keep the product small, and size_t{3} keeps it out of
  // int arithmetic.
  if (maxval != 255 || width <= 0 || height <= 0 || width > 16384 || height > 16384 ||
      data.size() < at + std::size_t{3} * width * height)
    return error = "PPM cut short or not 8-bit", std::nullopt;
  Screenshot shot;
  shot.width = width;
  shot.height = height;
  shot.pixels.resize(static_cast<std::size_t>(width) * height);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + at;
  for (platform::Rgb& pixel : shot.pixels) {
    pixel = platform::Rgb{p[0], p[1], p[2]};
    p += 3;
  }
  return shot;
}

}  // namespace barchart::test
