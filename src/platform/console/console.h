// The console: the keyboard and the text screen, both on the controlling
// terminal. It puts its pieces together (the terminal, the keyboard, the
// text screen, the output), and owns what spans them: the waits, the
// signals of the run, and the way to its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/console/console_hooks.h"
#include "platform/console/input/key_decoder.h"
#include "platform/console/input/keyboard.h"
#include "platform/console/input/startup_queries.h"
#include "platform/console/input/text_input.h"
#include "platform/console/output/output_wait.h"
#include "platform/console/output/terminal_output.h"
#include "platform/console/output/text_screen.h"
#include "platform/console/terminal/event_loop.h"
#include "platform/console/terminal/run_signals.h"
#include "platform/console/terminal/terminal.h"
#include "platform/console/terminal/terminal_writer.h"

namespace barchart::platform {

class Console final : public KeySource, public TerminalWriter, private OutputWaiter {
 public:
  // Why the console could not start, told without taking any memory.
  struct StartError {
    enum class Kind : std::uint8_t {
      kNone,
      kCannotOpen,  // no terminal to open: errno is the open's
      kNoSettings,  // a terminal that takes no terminal settings
    };
    Kind kind = Kind::kNone;
    int errno_value = 0;
  };
  // Start-up: opens the terminal, raw mode, the handlers. False (and why)
  // when there is no terminal.
  bool Start(StartError& error);
  // The same on a terminal that is already open (tests).
  bool StartOn(int fd, StartError& error);

  // How the console ends the run when it meets a Break, a quit signal or a
  // hang-up: the end-of-run sequence, given at start-up. It does not return.
  using EndOfRun = void (*)(std::uint8_t exit_code);
  void SetEndOfRun(EndOfRun end) { end_of_run_ = end; }

  // Text output, collected and written out at a line end or a full buffer.
  void Write(std::string_view text);
  void WriteInteger(std::int32_t value);
  void WriteLn();
  // Writes out what is collected, then makes the Break check.
  void WriteOut();

  // Takes the next key, waiting for one; then the Break check.
  Key ReadKey() override;
  // Reads an integer from the answer line; a token that is no number
  // records I/O error 106 for the next I/O check and gives 0.
  std::int32_t ReadInteger();
  // The recorded I/O error (0 for none), which is then cleared.
  std::uint8_t TakeIoResult();

  // The Break check: reads what the terminal has ready, then acts on a
  // pending break or a signal that ends the run.
  void CheckBreak();

  // The start-up queries (see StartupQueries), sent once. Their answers
  // are taken by the key decoder while the person types. behind: queries
  // for the terminal behind a multiplexer, passed through it (already
  // framed as it passes them), sent first; the multiplexer answers the
  // plain attributes query itself, before the terminal behind it answers
  // its own: two attributes answers are then due (see AnswerWait).
  void SendQueries(bool pixel_size, std::string_view behind = {});
  // Whether the terminal behind the multiplexer answered (its attributes,
  // which AwaitAttributes then gives); the first string answer that came
  // with the answers (its introducer's byte, then its first bytes).
  bool AnsweredBehind() const {
    const AnswerWait& answers = keyboard_.Answers();
    return answers.AttributesDue() > 1 && answers.AttributesCame() >= answers.AttributesDue();
  }
  std::string_view StringAnswer() const { return keyboard_.Queries().StringAnswer(); }
  // The attributes answer: at once if it has come, else waited for by
  // AnswerWait's rule for the result (answer_wait.h), ending the moment it
  // arrives. Keys typed meanwhile stay in the buffer. Nothing when no query
  // was sent or no answer came.
  std::optional<DeviceAttributes> AwaitAttributes();
  // What is to happen once the answers are settled, set after SendQueries:
  // called once, between two rounds of the key wait or the answers' wait,
  // with the attributes answer as soon as it is read and the keys read with
  // it are shown, or with nothing once the wait for the result is over
  // without it (the key wait wakes for that), or at once where no query was
  // sent. Never once the run is ending; nullptr takes back one not yet
  // called.
  using AnswersSettled = void (*)(const std::optional<DeviceAttributes>& attributes);
  void SetOnAnswersSettled(AnswersSettled on_settled);

  // Waits on the terminal and beside it until side says the wait is over
  // (true) or until_ms passes (false), as the other waits do: the terminal
  // read into the buffer and the signals acted on before each look at side.
  bool AwaitBeside(SideWait& side, std::uint64_t until_ms);

  // What ends the displays' own processes: the first step of the end of
  // the run.
  using AtEnd = void (*)();
  void SetAtEnd(AtEnd at_end) { at_end_ = at_end; }
  void RunAtEnd() {
    on_settled_ = nullptr;  // nothing of the displays' is begun from here on
    wait_depth_ = 0;        // nor is any wait under way come back to
    if (at_end_ != nullptr) at_end_();
  }

  // The open display, or nullptr.
  void SetKeyWaitDisplay(KeyWaitDisplay* display) { display_ = display; }
  // The display holding the Linux console's screen, or nullptr: while one
  // is set, its switch signals are noted (see RunSignals::NoteSwitchSignals)
  // and answered through it.
  void SetVtSwitchHook(VtSwitchHook* hook, SwitchSignals signals = {});
  // The cursor stands at the top-left corner (graphics opened or closed).
  void CursorHome() { screen_.Home(); }

  // The end of the run, in its two steps. WriteOutLast writes out what is
  // left (waiting for the terminal, unless a quit signal or a hang-up came)
  // and makes the last Break check: true when it found a Break, which it has
  // shown; the run then ends as for a Break. Then PutTerminalBackAtEnd waits
  // out an answer still due (AnswerWait's hand-back) and puts back
  // everything changed in the
  // terminal, but SIGPIPE's disposition: that comes back last, with
  // RestoreBrokenPipeSignal, once the run-time error line is written.
  bool WriteOutLast();
  void PutTerminalBackAtEnd();
  void RestoreBrokenPipeSignal() { signals_.RestoreBrokenPipe(); }

  // TerminalWriter, for the displays. Flush is the output wait: it sends
  // everything, in order, however long the terminal takes; only a quit
  // signal or a hang-up ends it early (and the Break, see OutputWait), and
  // then the rest is dropped.
  void WriteBytes(std::string_view bytes) override;
  void Flush() override;
  void SetCutEnd(std::string_view bytes) override { output_.SetCutEnd(bytes); }
  bool PictureCut() const override { return output_.PictureCut(); }
  void SetTextCut(bool on) override { output_.SetTextCut(on); }
  // The size in pixels from the window size, else from the terminal's
  // answers to the pixel-size queries.
  TerminalSize Size() const override;
  bool TrueColour() const override;
  bool TakesUtf8() const override { return screen_.Charset().Utf8(); }
  // How the terminal shows the characters beyond ASCII, told at start-up.
  void SetCharset(const TerminalCharset& charset) { screen_.SetCharset(charset); }
  void HideCursor() override;
  void ShowCursor() override;
  // The terminal's descriptor, for what asks the kernel about the terminal
  // itself (whether it is a Linux console, its modes).
  int TerminalFd() const { return terminal_.fd(); }

  // The console's waits, each one purpose of the one loop (Await): the key
  // wait (the line input's too), the wait for the start-up answers, the wait
  // beside a display's process, the output wait's sleep, the answers waited
  // out before the terminal is handed back at the end and at a stop, and the
  // keys still coming before a stop.
  enum class WaitFor : std::uint8_t {
    kKey,
    kAnswers,
    kBeside,
    kTerminal,
    kAnswersAtEnd,
    kBeforeStop,
    kTypedAhead,
  };
  // Called before each sleep of a wait, with what it waits for (tests: a
  // signal delivered at each of the loop's check points).
  using SleepHook = void (*)(WaitFor wait);
  void SetSleepHook(SleepHook hook) { sleep_hook_ = hook; }

 private:
  // The console's way to the end of the run. It only ever moves forward.
  enum class Phase : std::uint8_t {
    kRunning,     // output waits; a quit signal or a hang-up ends the run (255)
    kEnding,      // on the way out (the last write-out, the Break shown): a
                  // quit signal now only cuts what is still waited for
    kCutByBreak,  // a Break ended the output wait: from here on output goes
                  // only as far as the terminal takes it at once
    kAtOnce,      // a quit signal or a hang-up: nothing is waited for
  };
  void MoveTo(Phase phase);

  // OutputWaiter, for the output: the phase's rules, and the wait itself.
  bool OutputWaits() const override { return phase_ < Phase::kCutByBreak; }
  bool OutputMustReach() const override { return phase_ == Phase::kCutByBreak; }
  bool AwaitTerminal(const OutputWait& wait) override;

  // How the signals are acted on: at a check, where everything is, or in
  // the output wait and while a stop is got ready, where only what cannot
  // wait is (see NoteSignals).
  enum class SignalsAt : std::uint8_t { kCheck, kOutputWait };

  // The ways the console ends the run, each through end_of_run_.
  [[noreturn]] void EndByBreak();
  [[noreturn]] void CallEndOfRun(std::uint8_t exit_code);
  // "^C" shown for the Break, which is then no longer pending.
  void ShowBreak();
  // A quit signal or a hang-up: nothing is waited for any more, and the run
  // ends with 255 unless it is ending already.
  void EndAtOnce();

  // What the terminal has ready read into the keyboard (a hang-up ends the
  // run), then the open display's events.
  void PumpInput();
  // The first half of the Break check, outside every wait: what the terminal
  // has ready read, and the signals taken since acted on as at a check. The
  // Break it meets stays pending.
  void CheckInput();

  // One wait: what for, until when (kBeside, kTypedAhead; the output wait's
  // Break), and beside what.
  struct Wait {
    WaitFor what;
    std::optional<std::uint64_t> until;
    SideWait* side = nullptr;
  };
  // How the loop came back to the wait's caller.
  enum class Woke : std::uint8_t {
    kDone,      // what it waited for is there
    kTimedOut,  // its time passed
    kCut,       // a quit signal cut it short
    kCheckDue,  // a stop or a catch-up for the caller to make (ActAtCheck)
    kSleepDue,  // output to send, or the settled answers to tell, first
  };
  // The one loop every wait goes through: a look (the terminal read, the
  // signals noted by the wait's rules), whether the wait is over, then one
  // sleep (event_loop.h) until the earlier of its deadline and the
  // decoder's. Nothing it does waits: what would (a stop, showing the screen
  // again, the output, the displays' hook) goes back to the caller, which
  // does it between two waits.
  Woke Await(const Wait& wait);
  bool Look(const Wait& wait);  // false: cut short
  std::optional<Woke> Over(const Wait& wait, bool slept, Woken woken);
  bool SleepDue(WaitFor what) const;
  std::optional<std::uint64_t> WaitDeadline(const Wait& wait) const;
  Watch WatchFor(const Wait& wait) const;
  // What a wait's caller does when the loop gives it back undone: a stop or
  // a catch-up at a check, or the output and the displays' hook before a
  // sleep.
  void BetweenWaits(Woke woke, WaitFor what);
  void ActAtCheck();
  // SetOnAnswersSettled's call, once the answers are settled (before the key
  // wait or the answers' wait sleeps); and whether it is due.
  void CallOnAnswersSettled();
  bool AnswersSettledDue() const;

  // The signals the handlers noted, the console's switches answered at once
  // (a switch waits for the answer).
  PendingSignals TakeSignals();
  // The held console handed back, where one is, then the restore actions
  // still registered run (restore_actions.h).
  void HandVtBack();
  // The signals taken since the last time, noted by the rules of at: a quit
  // signal ends the run (false: the wait is cut), a stop is wanted (or, while
  // one is got ready, stands again), a continue calls it off, a resize or a
  // continue makes the screen due to be shown again.
  bool NoteSignals(SignalsAt at);
  // A stop by SIGTSTP: an answer still to come waited out, the keys ready
  // read, a picture being written cut and ended, the terminal handed back,
  // the process stopped until it is continued, raw mode again; unless a
  // SIGCONT came first. True when it cut the output.
  bool RunStop(SignalsAt at);
  void ReadTypedAhead();
  // After a continue or a resize: the size read again, the display shown
  // again, the output sent.
  void CatchUp();
  // The cursor shown, the output sent, the terminal's modes put back: at the
  // end (a stop does the same in its own steps).
  void HandTerminalBack();
  // The cursor shown where it is hidden.
  void ShowHiddenCursor();

  // A stop, from the SIGTSTP taken to the continue: wanted (taken at a look,
  // made by the wait's caller), then got ready (the waits before it), and
  // standing while no SIGCONT has called it off.
  struct Stop {
    bool wanted = false;
    bool getting_ready = false;
    bool stands = false;
  };

  Terminal terminal_;
  RunSignals signals_;
  bool started_ = false;
  Phase phase_ = Phase::kRunning;
  EndOfRun end_of_run_ = nullptr;
  AtEnd at_end_ = nullptr;
  AnswersSettled on_settled_ = nullptr;
  LineReader reader_;
  std::uint8_t io_result_ = 0;
  Keyboard keyboard_;
  TerminalOutput output_{terminal_, *this};
  TextScreen screen_{output_};
  bool continued_ = false;    // stopped and continued, not yet shown again
  bool refresh_due_ = false;  // a resize or continue, not yet shown again
  Stop stop_;
  int wait_depth_ = 0;  // the waits under way (one at most)
  SleepHook sleep_hook_ = nullptr;

  TerminalSize size_;
  KeyWaitDisplay* display_ = nullptr;
  VtSwitchHook* vt_hook_ = nullptr;
};

Console& TheConsole();

}  // namespace barchart::platform
