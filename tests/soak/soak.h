// The soak: seeded random runs of the real program in a pseudo-terminal. A
// seed makes a plan (a terminal, its answers, the keys and what happens
// between them: resizes, signals, stops, stalled output); a run carries the
// plan out and checks how it ended, the terminal's settings, what reached
// the terminal and the picture.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pty_harness.h"

namespace barchart::soak {

using test::milliseconds;

enum class Display { kKitty, kSixel, kSymbols, kLinuxConsole };
const char* Name(Display d);

// How the terminal garbles its attributes answer.
enum class Garble {
  kNone,
  kOtherTerminal,  // a well-formed answer of another terminal
  kCut,            // its final byte never comes
  kPadded,         // bytes after it that are no answer
  kControls,       // control characters inside it
};
// What a padded answer has after it: a status report, no answer to a query.
inline constexpr std::string_view kAnswerPadding = "\x1b[0n";

// One thing the plan does, in order.
struct Step {
  enum Kind {
    kType,      // text: the bytes typed; number 1: the terminal reading nothing meanwhile
    kPause,     // ms: the terminal reads meanwhile
    kStall,     // ms: the terminal reads nothing meanwhile
    kResize,    // cols, rows
    kSignal,    // number
    kStopCont,  // ms stopped; number 1: continued ms after the stop, without waiting for it
    kAtChart,   // waits up to ms for the chart to be shown
    kStorm,     // ms: SIGTSTP and SIGCONT in turn, 10 ms apart, the last a SIGCONT
  } kind;
  std::string text;
  int ms = 0;
  int cols = 0, rows = 0;
  int number = 0;
};

// What the keys make the program do, without signals.
struct Outcome {
  int exit_code = 0;          // 0: the chart shown and a key pressed
  bool by_break = false;      // the Break typed at the chart (255)
  std::string dialogue;       // every byte of the dialogue as written
  std::vector<int> values;    // the values typed (for the chart)
  bool deterministic = true;  // false: garbled answers may be read as keys
};

struct Plan {
  std::uint64_t seed = 0;
  Display display = Display::kSymbols;
  test::PtyOptions options;  // program, cwd and environment left to the run
  Garble garble = Garble::kNone;
  std::vector<Step> steps;
  Outcome outcome;
  std::vector<int> fatal_signals;  // the signals in the steps that end the run
  std::string Describe() const;
};

Plan MakePlan(std::uint64_t seed);

// Bytes as a line of text: control bytes and those above 7Eh in \x form.
std::string Printable(std::string_view bytes);

struct RunResult {
  bool ok = true;
  std::string failure;  // why not, with what the run saw
  std::string ending;   // "exit N" or "signal NAME", for the figures
};

// program: the binary; driver: its driver file, copied into a folder of the
// run's own.
RunResult Run(const Plan& plan, const std::string& program, const std::string& driver);

}  // namespace barchart::soak
