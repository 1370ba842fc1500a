// The processes of a run as the system lists them (/proc): the children of
// a process, what it has mapped, and what a run leaves behind once it has
// ended. A test process that calls CatchOrphans becomes the reaper of every
// process orphaned below it, so that whatever the program started and did
// not end is then found among its own children.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace barchart::test {

// The children of pid, from /proc (every thread's).
std::vector<pid_t> ChildrenOf(pid_t pid);
// Whether pid has a library whose file name contains name mapped.
bool MapsLibrary(pid_t pid, std::string_view name);
// Whether pid has ended: not there, or a zombie.
bool ProcessGone(pid_t pid);
// What the process runs, as /proc/PID/exe reads; empty once it has ended.
std::string ExecutableOf(pid_t pid);

// Every process orphaned below this one is re-parented to it from now on.
bool CatchOrphans();

// The processes this one has as children that still run, so that those
// that are new after a run are what the run left behind.
class ProcessesLeft {
 public:
  // The children there before the run.
  ProcessesLeft();
  // The children still running that were not there before (zombies are
  // reaped), given up to grace to go: a process ended by a signal its
  // parent's death sends takes a moment. Each as "PID (EXE)".
  std::vector<std::string> After(std::chrono::milliseconds grace);

 private:
  std::set<pid_t> before_;
};

}  // namespace barchart::test
