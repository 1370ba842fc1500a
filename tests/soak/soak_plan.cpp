// The plans: what a seed makes of the terminal, the keys and the events
// between them, and what the keys should make the program do.
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "program_output.h"
#include "soak.h"

namespace barchart::soak {
namespace {

using Random = std::mt19937_64;

int Between(Random& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
bool Chance(Random& rng, double p) { return std::bernoulli_distribution(p)(rng); }
template <typename T>
const T& OneOf(Random& rng, const std::vector<T>& items) {
  return items[static_cast<std::size_t>(Between(rng, 0, static_cast<int>(items.size()) - 1))];
}

struct Size {
  int cols, rows;
};
const std::vector<Size> kSizes = {{80, 24}, {80, 25}, {132, 43}, {40, 12}, {200, 60}, {100, 30}, {30, 8}, {300, 150}};

void ChooseTerminal(Random& rng, Plan& plan) {
  test::PtyOptions& o = plan.options;
  plan.display = static_cast<Display>(Between(rng, 0, 3));
  test::UsePlainTerminalEnv(o);
  o.attributes = test::AttributesReply::kNoSixel;
  switch (plan.display) {
    case Display::kKitty:
      test::SetEnv(o, "TERM", "xterm-kitty");
      // Without zlib the picture goes uncompressed: over a megabyte, which a
      // stalled terminal cuts in the middle.
      if (Chance(rng, 0.3)) test::SetEnv(o, "LD_LIBRARY_PATH", BARCHART_WITHOUT_ZLIB_DIR);
      break;
    case Display::kSixel: o.attributes = test::AttributesReply::kSixel; break;
    case Display::kSymbols:
      if (Chance(rng, 0.25)) o.attributes = test::AttributesReply::kNever;
      break;
    case Display::kLinuxConsole: test::SetEnv(o, "TERM", "linux"); break;
  }
  const Size size = OneOf(rng, kSizes);
  o.cols = size.cols;
  o.rows = size.rows;
  if (Chance(rng, 0.5)) {
    const Size cell = OneOf(rng, std::vector<Size>{{6, 13}, {9, 18}, {10, 20}, {8, 16}});
    o.cell_width = cell.cols;
    o.cell_height = cell.rows;
    o.pixels_in_window_size = Chance(rng, 0.5);
    o.answers_pixel_queries = Chance(rng, 0.7);
  }
}

// Built by appending: GCC 12 warns falsely about inserting into a string.
std::string GarbledAnswer(Garble garble, std::string_view answer) {
  std::string a;
  switch (garble) {
    case Garble::kNone: a.append(answer); break;
    case Garble::kOtherTerminal:
      a.append(answer.find(";4") != std::string_view::npos ? "\x1b[?64;1;2;4;6;9;15;22c" : "\x1b[?1;2c");
      break;
    case Garble::kCut: a.append(answer.substr(0, answer.size() - 1)); break;
    case Garble::kPadded: a.append(answer).append(kAnswerPadding); break;
    case Garble::kControls: a.append(answer.substr(0, 3)).append("\x07").append(answer.substr(3)); break;
  }
  return a;
}

// Late, split, garbled: the terminal's answer to the attributes query.
void ChooseAnswers(Random& rng, Plan& plan) {
  test::PtyOptions& o = plan.options;
  const int late = Between(rng, 0, 9);
  if (late >= 5) o.answer_delay = milliseconds(late == 9 ? Between(rng, 900, 1600) : Between(rng, 1, 900));
  // Split anywhere, right after its ESC too, past the wait's bound (1 s)
  // too: the whole answer is in by 1.9 s, before the hard bound.
  if (Chance(rng, 0.4)) {
    o.answer_split = milliseconds(Between(rng, 10, 300));
    o.answer_split_at = static_cast<std::size_t>(Between(rng, 1, 6));
  }
  if (Chance(rng, 0.15)) {
    plan.garble = static_cast<Garble>(Between(rng, 1, 4));
    const Garble garble = plan.garble;
    o.garble_attributes = [garble](std::string_view answer) { return GarbledAnswer(garble, answer); };
    // Only another terminal's whole answer is sure to be taken as one.
    plan.outcome.deterministic = garble == Garble::kOtherTerminal;
  }
}

// A line as typed (with a slip taken back by Backspace now and then) and as
// echoed.
void TypeLine(Random& rng, const std::string& answer, std::string& keys, std::string& echo) {
  for (char c : answer) {
    if (Chance(rng, 0.05)) {
      keys += "7\x7f";
      echo += "7\b \b";
    }
    keys += c;
    echo += c;
  }
  keys += '\r';
  echo += "\r\n";
}

// The answers, and what they make of the run: the chart, or one of the
// run-time errors.
std::string ChooseKeys(Random& rng, Outcome& outcome) {
  std::string keys;
  std::string& echo = outcome.dialogue;
  echo = std::string(test::kCountPrompt) + "\r\n";
  const int kind = Between(rng, 0, 99);
  if (kind < 4) {  // not a number
    TypeLine(rng, OneOf(rng, std::vector<std::string>{"x", "2a", "$", "--1"}), keys, echo);
    outcome.exit_code = 106;
    return keys;
  }
  if (kind < 9) {  // more than five columns
    TypeLine(rng, std::to_string(Between(rng, 6, 9)), keys, echo);
    outcome.exit_code = 201;
    return keys;
  }
  // No columns at all is an empty chart.
  const int count = kind < 11 ? 0 : Between(rng, 1, 5);
  const bool zeros = kind >= 11 && kind < 14;
  TypeLine(rng, std::to_string(count), keys, echo);
  for (int column = 1; column <= count; ++column) {
    const int value = zeros ? 0 : Between(rng, 0, 255);
    outcome.values.push_back(value);
    echo += std::to_string(column) + "-shi bagannin mani: \r\n";
    TypeLine(rng, std::to_string(value), keys, echo);
  }
  const bool all_zero = std::all_of(outcome.values.begin(), outcome.values.end(), [](int v) { return v == 0; });
  outcome.exit_code = count > 0 && all_zero ? 200 : 0;
  return keys;
}

// Something that happens between two bursts of keys, or at the chart.
Step AnEvent(Random& rng, const Plan& plan) {
  switch (Between(rng, 0, 5)) {
    case 0: {
      const Size size = OneOf(rng, kSizes);
      return {Step::kResize, "", 0, size.cols, size.rows};
    }
    case 1: return {Step::kSignal, "", 0, 0, 0, SIGWINCH};
    case 2: return {Step::kStall, "", Between(rng, 50, Chance(rng, 0.2) ? 2500 : 600)};
    case 3:
      // Now and then continued at once, before the program has stopped.
      if (Chance(rng, 0.3)) return {Step::kStopCont, "", Between(rng, 0, 60), 0, 0, 1};
      return {Step::kStopCont, "", Between(rng, 20, 400)};
    default: return {Step::kPause, "", Between(rng, 0, plan.display == Display::kSixel ? 600 : 300)};
  }
}

int AFatalSignal(Random& rng) { return OneOf(rng, std::vector<int>{SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGALRM}); }

// The Break at the chart (255), typed at a terminal that reads along, or at
// one that has stopped reading (and reads nothing for longer than the
// second it is given).
void TypeTheBreak(Random& rng, Plan& plan, bool frozen) {
  plan.steps.push_back({Step::kType, "\x1c", 0, 0, 0, frozen ? 1 : 0});
  if (frozen) plan.steps.push_back({Step::kStall, "", Between(rng, 1200, 2500)});
  plan.outcome.exit_code = 255;
  plan.outcome.by_break = true;
}

void AddFatalSignal(Random& rng, Plan& plan) {
  plan.steps.push_back({Step::kSignal, "", 0, 0, 0, AFatalSignal(rng)});
  plan.fatal_signals.push_back(plan.steps.back().number);
}

void ChooseSteps(Random& rng, const std::string& keys, Plan& plan) {
  // Now and then a storm of stops and continues from the start, while the
  // answer is due.
  if (Chance(rng, 0.15)) plan.steps.push_back({Step::kStorm, "", Between(rng, 200, 2500)});
  // The keys in bursts, events between them; now and then a signal that
  // ends the run, in the dialogue or at the chart.
  const bool ends_by_signal = Chance(rng, 0.25);
  const std::size_t signal_at = static_cast<std::size_t>(Between(rng, 0, static_cast<int>(keys.size())));
  // Now and then the terminal stops reading right after the last key, while
  // the picture goes out, and a stop, the Break or a signal comes then.
  const bool mid_picture = Chance(rng, 0.3);
  if (mid_picture && plan.display == Display::kKitty)
    test::SetEnv(plan.options, "LD_LIBRARY_PATH", BARCHART_WITHOUT_ZLIB_DIR);
  for (std::size_t at = 0; at < keys.size();) {
    const std::size_t burst = static_cast<std::size_t>(Between(rng, 1, 8));
    const std::string text = keys.substr(at, burst);
    if (ends_by_signal && signal_at >= at && signal_at < at + text.size()) return AddFatalSignal(rng, plan);
    const bool last = at + text.size() == keys.size();
    // A picture far larger than the terminal holds unread.
    if (mid_picture && last) plan.steps.push_back({Step::kResize, "", 0, 300, 150});
    plan.steps.push_back({Step::kType, text});
    at += text.size();
    if (mid_picture && last && plan.outcome.exit_code == 0) break;
    while (Chance(rng, 0.3)) plan.steps.push_back(AnEvent(rng, plan));
    plan.steps.push_back({Step::kPause, "", Between(rng, 0, 150)});
  }
  if (plan.outcome.exit_code != 0) return;
  if (mid_picture) {
    plan.steps.push_back({Step::kStall, "", Between(rng, 200, 1500)});
    if (ends_by_signal) return AddFatalSignal(rng, plan);
    if (Chance(rng, 0.4)) return TypeTheBreak(rng, plan, true);
    plan.steps.push_back({Step::kStopCont, "", Between(rng, 20, 400)});
  }
  plan.steps.push_back({Step::kAtChart, "", Between(rng, 0, 8000)});
  while (Chance(rng, 0.4)) plan.steps.push_back(AnEvent(rng, plan));
  if (ends_by_signal) {
    // Now and then while the terminal has stopped taking the picture.
    if (Chance(rng, 0.3)) plan.steps.push_back({Step::kStall, "", Between(rng, 300, 1500)});
    return AddFatalSignal(rng, plan);
  }
  if (Chance(rng, 0.15)) {
    const bool frozen = Chance(rng, 0.5);
    if (frozen) plan.steps.push_back({Step::kStall, "", Between(rng, 300, 1500)});
    return TypeTheBreak(rng, plan, frozen);
  }
  plan.steps.push_back({Step::kType, OneOf(rng, std::vector<std::string>{"x", " ", "\r", "q", "\x1b[A"})});
}

}  // namespace

const char* Name(Display d) {
  switch (d) {
    case Display::kKitty: return "kitty";
    case Display::kSixel: return "sixel";
    case Display::kSymbols: return "symbols";
    case Display::kLinuxConsole: return "linux console";
  }
  return "?";
}

Plan MakePlan(std::uint64_t seed) {
  Plan plan;
  plan.seed = seed;
  Random rng(seed);
  ChooseTerminal(rng, plan);
  ChooseAnswers(rng, plan);
  const std::string keys = ChooseKeys(rng, plan.outcome);
  ChooseSteps(rng, keys, plan);
  return plan;
}

std::string Printable(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7f) {
      static const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Plan::Describe() const {
  std::ostringstream out;
  const test::PtyOptions& o = options;
  out << Name(display) << ", " << o.cols << "x" << o.rows;
  if (o.cell_width > 0) {
    out << ", cells " << o.cell_width << "x" << o.cell_height << (o.pixels_in_window_size ? " in the window size" : "")
        << (o.answers_pixel_queries ? ", pixel queries answered" : "");
  }
  out << "; answer " << (o.attributes == test::AttributesReply::kNever ? "never" : "") << " after "
      << o.answer_delay.count() << " ms";
  for (const auto& [name, value] : o.set_env)
    if (name == "LD_LIBRARY_PATH") out << ", without zlib";
  if (o.answer_split.count() > 0)
    out << ", split after " << o.answer_split_at << " bytes by " << o.answer_split.count() << " ms";
  if (garble != Garble::kNone) out << ", garbled (" << static_cast<int>(garble) << ")";
  out << "; expected exit " << outcome.exit_code << "\n  steps:";
  for (const Step& s : steps) {
    switch (s.kind) {
      case Step::kType:
        out << " type \"" << Printable(s.text) << "\"" << (s.number == 1 ? " reading nothing" : "") << ";";
        break;
      case Step::kPause: out << " pause " << s.ms << ";"; break;
      case Step::kStall: out << " stall " << s.ms << ";"; break;
      case Step::kResize: out << " resize " << s.cols << "x" << s.rows << ";"; break;
      case Step::kSignal: out << " SIG" << sigabbrev_np(s.number) << ";"; break;
      case Step::kStopCont: out << " TSTP, CONT after " << s.ms << (s.number == 1 ? " at once" : "") << ";"; break;
      case Step::kAtChart: out << " wait for the chart up to " << s.ms << ";"; break;
      case Step::kStorm: out << " TSTP and CONT 10 ms apart for " << s.ms << ";"; break;
    }
  }
  return out.str();
}

}  // namespace barchart::soak
