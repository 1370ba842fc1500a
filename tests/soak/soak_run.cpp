// A plan carried out against the real program, and the checks of the run.
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "column_table.h"
#include "expected_chart.h"
#include "picture_decode.h"
#include "platform/console/output/escapes.h"
#include "program_output.h"
#include "scaling.h"
#include "soak.h"

namespace barchart::soak {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::Framebuffer;
using platform::kScreenHeight;
using platform::kScreenWidth;
using platform::kStandardPalette;

// Under the sanitizers on a busy machine a run takes far longer than a
// person would wait; these only catch a run that hangs.
constexpr milliseconds kStartDeadline{30000};
constexpr milliseconds kEndDeadline{30000};
constexpr milliseconds kStopDeadline{10000};
constexpr int kSanitizerExit = 86;

bool Ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

std::string SignalName(int sig) { return std::string("SIG") + sigabbrev_np(sig); }

// The run as it goes: the session and what the checks need to know of it.
struct Session {
  test::PtySession& s;
  const Plan& plan;
  std::string failure;
  bool answers_late = false;  // answers still to come after the last step

  void Fail(const std::string& why) {
    if (failure.empty()) failure = why;
  }
};

// Nothing is typed or answered until the program has its raw mode again,
// or the cooked line would echo it.
void AwaitRawMode(Session& run) {
  test::PtySession& s = run.s;
  const auto until = Clock::now() + kStopDeadline;
  while (!test::InRawMode(s.TermiosNow()) && !Ended(s.pid()) && Clock::now() < until) s.Pump(5);
  if (!test::InRawMode(s.TermiosNow()) && !Ended(s.pid())) run.Fail("raw mode not applied again after SIGCONT");
}

// SIGCONT ms after SIGTSTP, before the program has stopped itself (the
// person typed fg at once): it comes back by itself, whether it had
// stopped or not, and stays running.
void StopAndContinueAtOnce(Session& run, int ms) {
  test::PtySession& s = run.s;
  s.Signal(SIGTSTP);
  s.Pump(ms);
  s.Signal(SIGCONT);
  s.Pump(20);  // the continue reaches a process that had stopped
  for (const auto until = Clock::now() + milliseconds(300); Clock::now() < until && !Ended(s.pid());) {
    if (s.StoppedNow()) return run.Fail("stopped for good by a SIGTSTP continued at once");
    s.Pump(10);
  }
  AwaitRawMode(run);
}

// SIGTSTP and SIGCONT in turn, 10 ms apart, the terminal reading and
// answering meanwhile; the last one a continue, after which the program
// must not stay stopped.
void Storm(Session& run, int ms) {
  test::PtySession& s = run.s;
  bool stop = true;
  for (const auto until = Clock::now() + milliseconds(ms); Clock::now() < until && !Ended(s.pid()); stop = !stop) {
    s.Signal(stop ? SIGTSTP : SIGCONT);
    for (const auto next = Clock::now() + milliseconds(10); Clock::now() < next;) s.Pump(1);
  }
  if (Ended(s.pid())) return;
  StopAndContinueAtOnce(run, 10);
}

void StopAndContinue(Session& run, const Step& step) {
  test::PtySession& s = run.s;
  if (Ended(s.pid())) return;
  if (step.number == 1) return StopAndContinueAtOnce(run, step.ms);
  s.Signal(SIGTSTP);
  // The terminal goes on reading and answering while the program stops.
  const auto stop_by = Clock::now() + kStopDeadline;
  bool is_stopped = false;
  while (!(is_stopped = s.WaitStopped(milliseconds(5))) && !Ended(s.pid()) && Clock::now() < stop_by) s.Pump(5);
  if (!is_stopped) {
    if (!Ended(s.pid())) run.Fail("SIGTSTP: the program did not stop");
    return;
  }
  // An answer still due has been read first: none is left to come now. The
  // padding after a whole answer is no answer: the program rightly stops
  // without waiting for it.
  const bool only_padding =
      run.plan.garble == Garble::kPadded && std::string_view(kAnswerPadding).ends_with(s.PendingAnswerBytes());
  if (s.AnswersPending() > 0 && !only_padding) run.Fail("stopped with an answer still to come");
  const std::string stopped = test::TermiosDifference(s.TermiosBefore(), s.TermiosNow());
  if (!stopped.empty()) run.Fail("the settings while stopped differ from those found: " + stopped);
  s.Pump(step.ms);
  // The terminal as the shell gets it: no picture string left open for its
  // prompt to land in, the cursor shown. Text stopped in its middle (the
  // symbols' rows) is left as it is, to go on after the continue: the
  // cursor is shown with its end, which a whole frame ends with.
  if (!Ended(s.pid())) {
    if (test::SplitTerminalStrings(s.RawOutput()).unterminated) run.Fail("handed back inside a picture string");
    const bool text_cut = !s.RawOutput().ends_with("\x1b[H") && !s.RawOutput().ends_with("\x1b[?25h");
    if (!s.CursorVisible() && !text_cut) run.Fail("the cursor hidden while stopped");
  }
  s.Signal(SIGCONT);
  AwaitRawMode(run);
}

// The key wait's screen: graphics on (the cursor hidden), the cursor home.
bool AtKeyWait(const test::PtySession& s) { return !s.CursorVisible() && s.RawOutput().ends_with("\x1b[H"); }

// Whether the step waits for the terminal's answers to be written first,
// where the plan says what the keys do. Keys typed between the parts of a
// split answer go into it, so they wait; so does a signal, whose end would
// leave the answer's rest to the cooked line.
bool WaitsForAnswers(const Session& run, const Step& step) {
  if (!run.plan.outcome.deterministic) return false;
  return (step.kind == Step::kType || step.kind == Step::kSignal) && run.plan.options.answer_split.count() > 0;
}

void Carry(Session& run, const Step& step) {
  test::PtySession& s = run.s;
  if (WaitsForAnswers(run, step)) s.WaitFor([&] { return s.AnswersPending() == 0; });
  switch (step.kind) {
    case Step::kType:
      if (step.number == 1) {
        // Typed at a terminal that reads nothing of what the program writes.
        if (write(s.master_fd(), step.text.data(), step.text.size()) != static_cast<ssize_t>(step.text.size()))
          run.Fail("the terminal could not take the keys");
      } else if (!s.Send(step.text)) {
        run.Fail("the terminal could not take the keys");
      }
      break;
    case Step::kPause: s.WaitFor([] { return false; }, milliseconds(step.ms)); break;
    case Step::kStall: s.Stall(milliseconds(step.ms)); break;
    case Step::kResize: s.Resize(step.cols, step.rows); break;
    case Step::kSignal: s.Signal(step.number); break;
    case Step::kStopCont: StopAndContinue(run, step); break;
    case Step::kStorm: Storm(run, step.ms); break;
    case Step::kAtChart: s.WaitFor([&] { return AtKeyWait(s) || Ended(s.pid()); }, milliseconds(step.ms)); break;
  }
}

// ------------------------------------------------------------ the checks

bool Sent(const Plan& plan, std::initializer_list<int> signals) {
  return std::any_of(plan.fatal_signals.begin(), plan.fatal_signals.end(),
                     [&](int sig) { return std::find(signals.begin(), signals.end(), sig) != signals.end(); });
}

// Whether the way the run ended is one the plan allows; empty when it is.
std::string EndingFault(const Plan& plan, const test::ExitStatus& st) {
  if (st.exited && st.code == kSanitizerExit) return "a sanitizer reported a fault (exit 86)";
  const bool quit = Sent(plan, {SIGTERM, SIGINT, SIGHUP});
  if (st.exited) {
    static const std::vector<int> documented = {0, 1, 106, 200, 201, 203, 255};
    if (std::find(documented.begin(), documented.end(), st.code) == documented.end())
      return "exit " + std::to_string(st.code) + " is not a documented exit";
    if (st.code == 255 && quit) return "";
    if (!plan.outcome.deterministic) return "";
    // The chart's end needs the last key, which a signal at the chart takes
    // the place of.
    const bool natural = st.code == plan.outcome.exit_code && !(st.code == 0 && !plan.fatal_signals.empty());
    return natural ? "" : "exit " + std::to_string(st.code) + ", expected " + std::to_string(plan.outcome.exit_code);
  }
  const bool fatal_sent =
      std::find(plan.fatal_signals.begin(), plan.fatal_signals.end(), st.signal) != plan.fatal_signals.end();
  if ((st.signal == SIGUSR1 || st.signal == SIGALRM) && fatal_sent) return "";
  return "killed by " + SignalName(st.signal);
}

Framebuffer ExpectedFor(const std::vector<int>& values) {
  ColumnTable table;
  table.Count = static_cast<std::uint8_t>(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) table.Value[i + 1] = static_cast<std::uint8_t>(values[i]);
  if (table.Count > 0) ScaleColumns(table);
  std::vector<test::ExpectedColumn> columns;
  for (int i = 1; i <= table.Count; ++i) columns.push_back({table.Value[i], table.Height[i]});
  return test::ExpectedChart(columns);
}

// The first pixel where the picture differs from the chart (the part of the
// chart the picture covers), or empty.
template <typename Same>
std::string FirstDifferingPixel(int width, int height, const Same& same) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (!same(x, y)) return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") differs";
  return "";
}

std::string KittyFault(const test::KittyCommand& c, const Framebuffer& want) {
  if (!c.error.empty()) return "a kitty picture does not decode: " + c.error;
  if (c.data.size() != std::size_t{kScreenWidth} * kScreenHeight * 3)
    return "a kitty picture of " + std::to_string(c.data.size()) + " bytes";
  return FirstDifferingPixel(kScreenWidth, kScreenHeight, [&](int x, int y) {
    const std::size_t at = (std::size_t(y) * kScreenWidth + std::size_t(x)) * 3;
    const platform::Rgb colour = kStandardPalette[want.At(x, y)];
    return c.data[at] == colour.r && c.data[at + 1] == colour.g && c.data[at + 2] == colour.b;
  });
}

std::string SixelFault(const test::SixelImage& image, const Framebuffer& want) {
  if (!image.error.empty()) return "a sixel picture does not decode: " + image.error;
  if (image.width < 1 || image.width > kScreenWidth || image.height < 1 || image.height > kScreenHeight)
    return "a sixel raster of " + std::to_string(image.width) + "x" + std::to_string(image.height);
  if (image.outside != 0) return "sixel pixels outside the raster";
  return FirstDifferingPixel(image.width, image.height, [&](int x, int y) {
    const std::uint8_t got = image.At(x, y);
    if (got != want.At(x, y) || !image.defined[got]) return false;
    const platform::Rgb c = image.Colour(got), p = kStandardPalette[got];
    return std::abs(c.r - p.r) <= 1 && std::abs(c.g - p.g) <= 1 && std::abs(c.b - p.b) <= 1;
  });
}

// Which of the sixel strings in the output were cut short: those ended by
// the end of a cut (CAN, then the colours reset) right after their ST.
std::vector<bool> SixelsCut(const std::string& raw) {
  std::vector<bool> cut;
  for (std::size_t at = raw.find("\x1bP"); at != std::string::npos; at = raw.find("\x1bP", at)) {
    const std::size_t st = raw.find("\x1b\\", at + 2);
    if (st == std::string::npos) break;
    cut.push_back(raw.compare(st + 2, platform::esc::kEndCutText.size(), platform::esc::kEndCutText) == 0);
    at = st + 2;
  }
  return cut;
}

// Every picture the terminal got whole is the chart; a run that showed the
// chart showed at least one. A picture cut by the run's end is left out.
std::string PictureFault(const Plan& plan, const test::PtySession& s, bool chart_shown) {
  const test::SplitStream split = test::SplitTerminalStrings(s.RawOutput());
  std::vector<test::TerminalString> kitty, sixel;
  for (const test::TerminalString& string : split.strings) (string.kind == '_' ? kitty : sixel).push_back(string);
  const Framebuffer want = ExpectedFor(plan.outcome.values);
  int whole = 0;
  const std::vector<test::KittyCommand> commands = test::DecodeKitty(kitty);
  for (const test::KittyCommand& c : commands) {
    if (c.Key("a") == "d") continue;  // deleting it
    if (c.Key("a") != "T" && c.data.empty()) continue;
    // Cut short (a stop, a Break, a signal): ended by a last chunk of
    // nothing, which a whole transfer never has.
    if (!c.chunk_sizes.empty() && c.chunk_sizes.back() == 0) continue;
    std::string fault = KittyFault(c, want);
    if (!fault.empty()) return fault;
    ++whole;
  }
  const std::vector<bool> cut = SixelsCut(s.RawOutput());
  for (std::size_t i = 0; i < sixel.size(); ++i) {
    if (i < cut.size() && cut[i]) continue;
    std::string fault = SixelFault(test::DecodeSixel(sixel[i].body), want);
    if (!fault.empty()) return fault;
    ++whole;
  }
  if (!chart_shown || whole > 0) return "";
  // Only kitty is sure to show a picture: a sixel terminal's answer may come
  // too late, or garbled, and the symbols stand in.
  const bool answer_sure =
      plan.garble == Garble::kNone && plan.options.answer_delay + plan.options.answer_split < milliseconds(500);
  if (plan.display == Display::kKitty || (plan.display == Display::kSixel && answer_sure)) return "no picture was sent";
  // The text symbols: each column's value stands as its label.
  static const std::regex escape("\x1b\\[[0-?]*[ -/]*[@-~]");
  const std::string text = std::regex_replace(split.text, escape, "");
  for (int value : plan.outcome.values)
    if (text.find(std::to_string(value) + "%") == std::string::npos)
      return "the label " + std::to_string(value) + "% was not sent";
  return "";
}

// What the terminal got, against what the keys make the program write: the
// dialogue byte for byte (all of it, or up to where a signal ended the run),
// then the run-time error or the chart.
std::string OutputFault(const Plan& plan, const test::PtySession& s, const test::ExitStatus& st) {
  std::string out(test::WithoutStartupQueries(s.RawOutput()));
  // A late answer may come after the end: the cooked terminal's echo.
  static const std::regex echoed_answers("(\\^\\[\\[[?0-9;]*[ct])+$");
  if (plan.options.answer_delay.count() > 0) out = std::regex_replace(out, echoed_answers, "");
  const std::string& dialogue = plan.outcome.dialogue;
  const std::size_t same = static_cast<std::size_t>(
      std::mismatch(out.begin(), out.begin() + static_cast<long>(std::min(out.size(), dialogue.size())),
                    dialogue.begin())
          .first -
      out.begin());
  const bool natural = st.exited && st.code == plan.outcome.exit_code && st.code != 255;
  if (same < dialogue.size()) {
    // Short of the whole dialogue only where a signal ended the run, and
    // then what came is the dialogue up to there.
    if (natural || same < out.size())
      return "the output parts from the dialogue at byte " + std::to_string(same) + ": \"" +
             Printable(out.substr(same, 80)) + "\"";
    return "";
  }
  const std::string rest = out.substr(dialogue.size());
  if (natural && st.code != 0) {
    static const std::regex error_line("Runtime error ([0-9]+) at [0-9A-F]{4}:[0-9A-F]{4}\\.\r*\n");
    std::smatch m;
    if (!std::regex_match(rest, m, error_line) || m[1] != std::to_string(st.code))
      return "after the dialogue, not the run-time error's line alone: \"" + Printable(rest.substr(0, 200)) + "\"";
    return "";
  }
  const bool chart_shown = plan.outcome.exit_code == 0 && (natural || !rest.empty());
  return PictureFault(plan, s, chart_shown && natural);
}

std::string SanitizerReport(const std::string& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("sanitizer")) {
      const std::string report = test::ReadFile(entry.path().string());
      return "sanitizer report:\n" + report.substr(0, 6000);
    }
  }
  return "";
}

void Check(Session& run, const test::ExitStatus& st, const std::string& dir) {
  test::PtySession& s = run.s;
  const Plan& plan = run.plan;
  if (const std::string report = SanitizerReport(dir); !report.empty()) run.Fail(report);
  if (const std::string fault = EndingFault(plan, st); !fault.empty()) run.Fail(fault);
  if (const std::string diff = test::TermiosDifference(s.TermiosBefore(), s.TermiosNow()); !diff.empty())
    run.Fail("the terminal's settings differ from those found: " + diff);
  if (s.AltScreenEntered()) run.Fail("the alternate screen was entered");
  // However the run ended, stalled terminal or not: every picture string
  // ended, a Break shown, the cursor back; after a quit signal only where
  // the terminal still had room for it.
  const bool quit = st.exited && st.code == 255 && Sent(plan, {SIGTERM, SIGINT, SIGHUP});
  if (!s.CursorVisible() && !quit) run.Fail("the cursor was left hidden");
  if (test::SplitTerminalStrings(s.RawOutput()).unterminated) run.Fail("a picture string was left without its ST");
  if (plan.outcome.by_break && st.exited && st.code == 255 && s.RawOutput().find("^C\r\n") == std::string::npos)
    run.Fail("the Break's ^C never reached the terminal");
  if (plan.outcome.deterministic) {
    if (const std::string fault = OutputFault(plan, s, st); !fault.empty()) run.Fail(fault);
  }
  // The chart's end leaves the text screen empty, the cursor home; an
  // answer that comes after the end is the cooked terminal's echo.
  const bool chart_ended = st.exited && st.code == 0 && plan.outcome.exit_code == 0 && plan.outcome.deterministic;
  if (chart_ended && !run.answers_late && (!test::ScreenEmpty(s) || s.Cursor().row != 0 || s.Cursor().col != 0))
    run.Fail("the text screen is not back, empty with the cursor home");
}

std::string Ending(const test::ExitStatus& st) {
  if (!st.finished) return "hang";
  return st.exited ? "exit " + std::to_string(st.code) : SignalName(st.signal);
}

}  // namespace

RunResult Run(const Plan& plan, const std::string& program, const std::string& driver) {
  test::TempDir dir;
  fs::copy_file(driver, dir.File("EGAVGA.DRV"));
  test::PtyOptions options = plan.options;
  options.program = program;
  options.cwd = dir.path();
  const std::string log = "log_path=" + dir.File("sanitizer") + ":exitcode=" + std::to_string(kSanitizerExit);
  test::SetEnv(options, "ASAN_OPTIONS", "detect_leaks=1:" + log);
  test::SetEnv(options, "UBSAN_OPTIONS", "print_stacktrace=1:" + log);

  test::PtySession s(options);
  Session run{s, plan, {}, false};
  RunResult result;
  std::string error;
  if (!s.Start(error) || !test::WaitForCountPrompt(s, kStartDeadline)) {
    run.Fail("no count prompt: " + error + "\n" + s.Screen());
  } else {
    for (const Step& step : plan.steps) Carry(run, step);
    run.answers_late = s.AnswersPending() > 0;
    // A garbled answer may have taken keys as its own, and the program still
    // waits for them: answers that end any dialogue, then a key.
    if (!plan.outcome.deterministic && !Ended(s.pid())) {
      s.WaitFor([&] { return Ended(s.pid()); }, milliseconds(3000));
      if (!Ended(s.pid())) s.Send("1\r1\r1\r1\r1\r1\r");
      s.WaitFor([&] { return AtKeyWait(s) || Ended(s.pid()); }, milliseconds(8000));
      if (!Ended(s.pid())) s.Send("x");
    }
  }
  test::ExitStatus st = s.WaitExit(kEndDeadline);
  if (!st.finished) {
    run.Fail("still running " + std::to_string(kEndDeadline.count() / 1000) + " s after the plan's last step\n" +
             s.Screen());
    st = s.Kill();
    result.ending = "hang";
  } else {
    result.ending = Ending(st);
    Check(run, st, dir.path());
  }
  result.ok = run.failure.empty();
  if (!result.ok) result.failure = run.failure + "\n  ended: " + Ending(st) + "\n  screen:\n" + s.Screen();
  return result;
}

}  // namespace barchart::soak
