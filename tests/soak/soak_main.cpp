// barchart_soak: random runs of the real program for a bounded time, in
// parallel workers; every failure is printed with the seed that replays it.
//
//   barchart_soak [--seconds N] [--jobs N] [--seed N]
//   barchart_soak --replay SEED
//   barchart_soak --plan SEED    (what the run would do)
//
// The environment gives the defaults: BARCHART_SOAK_SECONDS (60),
// BARCHART_SOAK_JOBS (a third of the cores, at least 1) and
// BARCHART_SOAK_SEED (from the clock).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "soak.h"

namespace {

using namespace barchart;
using Clock = std::chrono::steady_clock;

// What the command line asks for. With both flags false the program soaks for the given seconds;
// ParseArgs never leaves both true.
struct Settings {
  long seconds = 60;
  long jobs = 1;
  std::uint64_t seed = 0;
  bool replay = false;
  bool plan_only = false;
};

// An unset or empty variable gives the fallback, but text that is no number gives 0, as strtol
// does.
long FromEnv(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : fallback;
}

// The environment is read first, so an argument overrides it. Among --seed, --replay and --plan
// the last one wins, mode and seed alike: "--replay 5 --seed 7" soaks from 7.
bool ParseArgs(int argc, char** argv, Settings& settings) {
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  settings.seconds = FromEnv("BARCHART_SOAK_SECONDS", 60);
  // 8 cores give 2 workers; 3 or fewer, or a failed sysconf (-1), give 1.
  settings.jobs = FromEnv("BARCHART_SOAK_JOBS", cores > 3 ? cores / 3 : 1);
  settings.seed = static_cast<std::uint64_t>(
      FromEnv("BARCHART_SOAK_SEED", static_cast<long>(Clock::now().time_since_epoch().count() % 1000000007)));
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option in last place has no value, so it falls through to the usage message.
    const bool has_value = i + 1 < argc;
    if (has_value && arg == "--seconds") {
      settings.seconds = std::strtol(argv[++i], nullptr, 10);
    } else if (has_value && arg == "--jobs") {
      settings.jobs = std::strtol(argv[++i], nullptr, 10);
    } else if (has_value && (arg == "--seed" || arg == "--replay" || arg == "--plan")) {
      settings.replay = arg == "--replay";
      settings.plan_only = arg == "--plan";
      settings.seed = std::strtoull(argv[++i], nullptr, 10);
    } else {
      return false;
    }
  }
  // Jobs must be at least 1, as it is also the stride between a worker's seeds. Zero seconds pass,
  // but then no run starts and Soak returns 1.
  return settings.seconds >= 0 && settings.jobs >= 1;
}

// One worker: the seeds seed + worker, + jobs, ... until the time is up,
// one line of its log for each run.
[[noreturn]] void Work(const Settings& settings, long worker, Clock::time_point until, const std::string& log) {
  std::ofstream out(log);
  // From seed 100 with 3 jobs, worker 1 runs 101, 104, 107, so no two workers share a seed. The
  // time is checked only between runs: one that has begun is carried to its end.
  for (std::uint64_t seed = settings.seed + static_cast<std::uint64_t>(worker); Clock::now() < until;
       seed += static_cast<std::uint64_t>(settings.jobs)) {
    const soak::Plan plan = soak::MakePlan(seed);
    const soak::RunResult result = soak::Run(plan, BARCHART_BINARY, BARCHART_DRIVER);
    // Soak reads this line back by its tabs. It starts with a digit, so it can't be taken for a
    // FAILURE line.
    out << seed << '\t' << result.ending << '\t' << (result.ok ? "ok" : "FAILED") << '\n';
    if (!result.ok) {
      out << "FAILURE seed " << seed << ": " << plan.Describe() << "\n" << result.failure << "\nEND\n";
    }
    // Finished runs must be in the log before a later one can crash the worker; _Exit below would
    // not write out the stream's buffer either.
    out.flush();
  }
  std::_Exit(0);
}

int Replay(const Settings& settings) {
  const soak::Plan plan = soak::MakePlan(settings.seed);
  std::cout << "seed " << settings.seed << ": " << plan.Describe() << std::endl;
  const soak::RunResult result = soak::Run(plan, BARCHART_BINARY, BARCHART_DRIVER);
  std::cout << result.ending << (result.ok ? ", ok" : ", FAILED:\n" + result.failure) << std::endl;
  return result.ok ? 0 : 1;
}

int Soak(const Settings& settings) {
  std::cout << "soak: " << settings.jobs << " workers for " << settings.seconds << " s from seed " << settings.seed
            << std::endl;
  const auto start = Clock::now();
  // One deadline, fixed before the forks, holds for all the workers.
  const auto until = start + std::chrono::seconds(settings.seconds);
  char folder[] = "/tmp/barchart-soak-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 2;
  std::vector<std::string> logs;
  for (long w = 0; w < settings.jobs; ++w) {
    logs.push_back(std::string(folder) + "/worker-" + std::to_string(w) + ".log");
    const pid_t pid = fork();
    // Work never returns, so a child can't go on with this loop and fork workers of its own.
    if (pid == 0) Work(settings, w, until, logs.back());
    if (pid < 0) return 2;
  }
  int crashed = 0;
  // wait fails once no child is left, and only then are the logs complete. A worker ended by a
  // signal or with a non-zero status counts as crashed.
  for (int ws = 0; wait(&ws) > 0;)
    if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) ++crashed;

  long runs = 0, failures = 0;
  std::map<std::string, long> endings;
  for (const std::string& log : logs) {
    std::ifstream in(log);
    bool in_failure = false;  // the lines of a failure's account, up to its END
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("FAILURE")) {
        ++failures;
        in_failure = true;
      }
      if (in_failure) {
        // The END line clears the flag and is not printed itself.
        in_failure = line != "END";
        if (in_failure) std::cout << line << '\n';
        continue;
      }
      std::istringstream fields(line);
      std::string seed, ending, verdict;
      std::getline(fields, seed, '\t');
      std::getline(fields, ending, '\t');
      // A failed run counts here too, since its result line comes before its account.
      ++runs;
      ++endings[ending];
    }
    std::remove(log.c_str());
  }
  // rmdir takes only an empty folder, so each log is removed first.
  rmdir(folder);
  const double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60;
  std::cout << "soak: " << runs << " runs in " << minutes << " min;";
  for (const auto& [ending, count] : endings) std::cout << " " << ending << ": " << count << ";";
  std::cout << "\nsoak: " << failures << " failed";
  if (crashed > 0) std::cout << ", " << crashed << " workers crashed";
  std::cout << std::endl;
  if (failures > 0) {
    std::cout << "replay one: " << BARCHART_SOAK_BINARY << " --replay SEED" << std::endl;
  }
  return failures == 0 && crashed == 0 && runs > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!ParseArgs(argc, argv, settings)) {
    std::cerr << "usage: barchart_soak [--seconds N] [--jobs N] [--seed N]\n"
                 "       barchart_soak --replay SEED\n"
                 "       barchart_soak --plan SEED\n";
    return 2;
  }
  // The signals that would dump core would leave their cores behind.
  rlimit core{};
  // Read first so that the hard limit stays as it is. The workers and the programs they start
  // inherit the lowered soft limit.
  getrlimit(RLIMIT_CORE, &core);
  core.rlim_cur = 0;
  setrlimit(RLIMIT_CORE, &core);
  if (settings.plan_only) {
    std::cout << soak::MakePlan(settings.seed).Describe() << std::endl;
    return 0;
  }
  return settings.replay ? Replay(settings) : Soak(settings);
}
