/*
 * Answers questions about processes by reading /proc, and finds the children that appeared since a
 * ProcessesLeft was made. An unreadable entry reads as an empty string, which the functions here
 * treat as a process that is gone or has nothing to show. CatchOrphans has to come before the run,
 * or orphaned grandchildren go to another reaper and are not listed.
 */
#include "processes.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace barchart::test {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The state letter of /proc/PID/stat, after the command's parenthesis; 0 if none.
char StateOf(pid_t pid) {
  const std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
  // The command name may itself hold blanks and parentheses: in "12 (a) b) S 1" only the last ')'
  // leads to the state, two characters on.
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

// The children of this process that still run; the zombies among them reaped.
std::set<pid_t> RunningChildren() {
  std::set<pid_t> running;
  for (const pid_t child : ChildrenOf(getpid())) {
    if (StateOf(child) == 'Z') {
      waitpid(child, nullptr, WNOHANG);
      continue;
    }
    if (!ProcessGone(child)) running.insert(child);
  }
  return running;
}

}  // namespace

std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code error;
  // With the error code, a pid that has gone gives an empty range instead of an exception.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::istringstream list(Slurp(task.path().string() + "/children"));
    for (pid_t child = 0; list >> child;) children.push_back(child);
  }
  return children;
}

bool MapsLibrary(pid_t pid, std::string_view name) {
  return Slurp("/proc/" + std::to_string(pid) + "/maps").find(name) != std::string::npos;
}

bool ProcessGone(pid_t pid) {
  const char state = StateOf(pid);
  return state == '\0' || state == 'Z' || state == 'X';
}

std::string ExecutableOf(pid_t pid) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
}

bool CatchOrphans() { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

ProcessesLeft::ProcessesLeft() : before_(RunningChildren()) {}

std::vector<std::string> ProcessesLeft::After(std::chrono::milliseconds grace) {
  const auto until = std::chrono::steady_clock::now() + grace;
  std::vector<std::string> left;
  // The first look comes before the deadline is tested, so a grace of zero still gives an answer.
  // Each round starts the list afresh, so only the last look counts.
  do {
    left.clear();
    for (const pid_t child : RunningChildren())
      if (!before_.contains(child)) left.push_back(std::to_string(child) + " (" + ExecutableOf(child) + ")");
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < until);
  return left;
}

}  // namespace barchart::test
