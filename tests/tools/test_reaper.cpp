// test_reaper COMMAND [ARGUMENT...]
//
// Runs one test and makes sure that it leaves no process behind. The
// command runs as a child of this process, which is a child subreaper: a
// process the test starts and leaves running, a daemon that left its parent
// included, becomes a child of this one when its parent ends, instead of
// init's. Once the command has ended, what is left of its descendants has a
// second to end; each one still there then is named on standard error with
// the test's command line, and killed, so that later tests do not meet it,
// and the run fails.
//
// The exit status is the command's (its signal raised again, if one ended
// it); 1 if it passed, or skipped itself, and left something behind. SIGINT, SIGTERM and SIGHUP
// are handed on to the command, and the check is made all the same.
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long what the test leaves may take to end by itself (a helper told
// to go by the test's last step, a daemon that sees its server gone).
constexpr std::chrono::milliseconds kGrace{1000};

volatile std::sig_atomic_t g_signal = 0;

extern "C" void OnSignal(int signal) { g_signal = signal; }

struct Process {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;  // its command line, or its name where it has none
};

// What a file of /proc holds; what could be read of it once the process
// is gone (its files then fail with ESRCH).
std::string ReadAll(const std::string& path) {
  std::string content;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<std::size_t>(got));
  close(fd);
  return content;
}

// The process's parent and name from /proc/PID/stat ("pid (name) state
// ppid ..."; the name may hold blanks and parentheses); false once it is
// gone.
// Written by appending: GCC 12 warns falsely about "literal" + a string.
std::string ProcFile(pid_t pid, const char* name) {
  std::string path = "/proc/";
  path.append(std::to_string(pid)).append("/").append(name);
  return path;
}

bool ReadStat(pid_t pid, Process& process) {
  const std::string stat = ReadAll(ProcFile(pid, "stat"));
  const std::size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  std::istringstream rest(stat.substr(close + 1));
  char state = 0;
  rest >> state >> process.parent;
  if (!rest) return false;
  process.pid = pid;
  std::string command = ReadAll(ProcFile(pid, "cmdline"));
  while (!command.empty() && command.back() == '\0') command.pop_back();
  for (char& c : command)
    if (c == '\0') c = ' ';
  if (command.empty()) command.append("[").append(stat, open + 1, close - open - 1).append("]");
  process.name = command;
  return true;
}

// Every process below this one, read from /proc.
std::vector<Process> Descendants() {
  std::map<pid_t, std::vector<Process>> children;
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      Process process;
      if (*end == '\0' && pid > 0 && ReadStat(static_cast<pid_t>(pid), process))
        children[process.parent].push_back(process);
    }
    closedir(proc);
  }
  std::vector<Process> found;
  std::vector<pid_t> parents = {getpid()};
  std::set<pid_t> seen;
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    for (const Process& child : children[parent])
      if (seen.insert(child.pid).second) {
        found.push_back(child);
        parents.push_back(child.pid);
      }
  }
  return found;
}

// Reaps every child that has ended; whether any child is left.
bool ReapEnded() {
  for (;;) {
    const pid_t pid = waitpid(-1, nullptr, WNOHANG);
    if (pid > 0) continue;
    return pid == 0;
  }
}

// Waits for the command, reaping whatever else ends meanwhile, and hands on
// a signal that asks the test to end. Its wait status.
int WaitForCommand(pid_t command) {
  bool handed_on = false;
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid == command) return status;
    if (pid < 0 && errno == EINTR && g_signal != 0 && !handed_on) {
      kill(command, g_signal);
      handed_on = true;
    }
    if (pid < 0 && errno == ECHILD) return 0;  // cannot happen: the command is a child
  }
}

// What is still below this process once the grace has passed.
std::vector<Process> Survivors() {
  const auto until = Clock::now() + kGrace;
  for (;;) {
    const bool children_left = ReapEnded();
    std::vector<Process> left = Descendants();
    if (!children_left || left.empty() || Clock::now() >= until) return left;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Kills every survivor, and whatever they start before they go, and reaps
// what comes back to this process.
void KillAll(std::vector<Process> left) {
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (!left.empty() && Clock::now() < until) {
    for (const Process& process : left) kill(process.pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ReapEnded();
    left = Descendants();
  }
}

std::string CommandLine(char** argv) {
  std::string line;
  for (char** arg = argv; *arg != nullptr; ++arg) line.append(line.empty() ? "" : " ").append(*arg);
  return line;
}

[[noreturn]] void ExitAsCommand(int status) {
  if (WIFSIGNALED(status)) {
    std::signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
    std::exit(128 + WTERMSIG(status));
  }
  std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// ctest's code for a test that skipped itself.
constexpr int kSkipped = 77;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: test_reaper COMMAND [ARGUMENT...]\n");
    return 2;
  }
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    std::fprintf(stderr, "test_reaper: cannot become a child subreaper: %s\n", std::strerror(errno));
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  const pid_t command = fork();
  if (command < 0) {
    std::fprintf(stderr, "test_reaper: fork: %s\n", std::strerror(errno));
    return 2;
  }
  if (command == 0) {
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "test_reaper: cannot run %s: %s\n", argv[1], std::strerror(errno));
    _exit(127);
  }
  const int status = WaitForCommand(command);
  const std::vector<Process> left = Survivors();
  if (left.empty()) ExitAsCommand(status);
  std::fprintf(stderr, "test_reaper: %zu process(es) left behind by %s:\n", left.size(), CommandLine(argv + 1).c_str());
  for (const Process& process : left)
    std::fprintf(stderr, "  pid %d (parent %d): %s\n", process.pid, process.parent, process.name.c_str());
  KillAll(left);
  std::fprintf(stderr, "test_reaper: killed them\n");
  // A test that passed or skipped itself fails; one that failed keeps its
  // own way of failing.
  if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == kSkipped)) return 1;
  ExitAsCommand(status);
}
