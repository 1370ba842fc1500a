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
#include "platform/console/key_decoder.h"
#include "platform/console/keyboard.h"
#include "platform/console/output_wait.h"
#include "platform/console/run_signals.h"
#include "platform/console/startup_queries.h"
#include "platform/console/terminal.h"
#include "platform/console/terminal_output.h"
#include "platform/console/terminal_writer.h"
#include "platform/console/text_input.h"
#include "platform/console/text_screen.h"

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
  // its own: that answer is awaited too, and only it ends the wait.
  void SendQueries(bool pixel_size, std::string_view behind = {});
  // Whether the terminal behind the multiplexer answered (its attributes,
  // which AwaitAttributes then gives); the first string answer that came
  // with the answers (its introducer's byte, then its first bytes).
  bool AnsweredBehind() const { return behind_asked_ && keyboard_.Queries().AttributesAnswers() > 1; }
  std::string_view StringAnswer() const { return keyboard_.Queries().StringAnswer(); }
  // The attributes answer: at once if it has come, else waited for while it
  // is outstanding, ending the moment it arrives. Keys typed meanwhile stay
  // in the buffer. Nothing when no query was sent or no answer came.
  std::optional<DeviceAttributes> AwaitAttributes();
  // What is to happen once the answers are settled, set after SendQueries:
  // called once, by the key wait, with the attributes answer as soon as it
  // is read and the keys read with it are shown, or with nothing once the
  // answers' bound passes without it (the key wait wakes for that), or at
  // once where no query was sent. Never once the run is ending; nullptr
  // takes back one not yet called.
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
    if (at_end_ != nullptr) at_end_();
  }

  // The open display, or nullptr.
  void SetKeyWaitDisplay(KeyWaitDisplay* display) { display_ = display; }
  // The display holding the Linux console's screen, or nullptr: while one
  // is set, the console's switches are signalled to the run (see
  // RunSignals::SetVtHeld).
  void SetVtSwitchHook(VtSwitchHook* hook);
  // The cursor stands at the top-left corner (graphics opened or closed).
  void CursorHome() { screen_.Home(); }

  // The end of the run, in its two steps. WriteOutLast writes out what is
  // left (waiting for the terminal, unless a quit signal or a hang-up came)
  // and makes the last Break check: true when it found a Break, which it has
  // shown; the run then ends as for a Break. Then PutTerminalBackAtEnd waits
  // out an answer still due and puts back everything changed in the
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
  void HideCursor() override;
  void ShowCursor() override;
  // The terminal's descriptor, for what asks the kernel about the terminal
  // itself (whether it is a Linux console, its modes).
  int TerminalFd() const { return terminal_.fd(); }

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

  // How the signal handling is called: at a check, where everything is
  // acted on, or from the output wait, where only what cannot wait is.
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
  // The look every wait takes before each sleep, and the first half of the
  // Break check: what the terminal has ready read, and the signals taken
  // since acted on as at a check. The Break it meets stays pending.
  void CheckInput();
  void WaitForInput(std::optional<std::uint64_t> until_ms);
  // The one wait for the start-up answers. Its rule says how long it waits
  // (the bound: StartupQueries::Outstanding and WakeAt for AwaitAttributes,
  // MayStillCome and HandBackWakeAt before the terminal is handed back, so
  // that no answer reaches the shell) and which signals cut it short.
  enum class AnswerWaitRule : std::uint8_t {
    // AwaitAttributes's wait, until the answers are in or due no more:
    // every signal acted on as at a Break check; the output sent before each
    // sleep, the open display's events seen.
    kUntilAnswered,
    // Before a stop, called from the signal handling (the output wait's
    // too): a quit signal cuts it short, and so does a continue, which calls
    // the stop off; only what cannot wait is acted on, the output is left
    // alone, and it ends when the keyboard buffer has no room for more.
    kBeforeStop,
    // At the end of the run: a quit signal or a hang-up cuts it short, no
    // other signal is acted on; the output sent before each sleep.
    kAtEnd,
  };
  void AwaitStartupAnswers(AnswerWaitRule rule);
  // The look a wait for the answers takes, by its rule: the terminal read,
  // the signals its rule sees acted on; false when they cut it short.
  bool AnswerWaitLooks(AnswerWaitRule rule);
  // Whether the wait goes on: the answers still due by its bound, and
  // nothing that ended it.
  bool AnswerWaitGoesOn(AnswerWaitRule rule);
  // SetOnAnswersSettled's call, once the answers are settled (from the key
  // wait, before it sleeps); and until when it may sleep while that call is
  // still to come.
  void CallOnAnswersSettled();
  std::optional<std::uint64_t> AnswersSettledWakeAt() const;

  // The signals the handlers noted, the console's switches answered at once
  // (a switch waits for the answer).
  PendingSignals TakeSignals();
  // The held console handed back, where one is.
  void HandVtBack();
  // The signals taken since the last time; false when the output wait is to
  // drop the rest of the output.
  bool HandleSignals(SignalsAt at);
  // A stop by SIGTSTP: an answer still to come waited out, the keys ready
  // read, a picture being written cut and ended, the terminal handed back,
  // the process stopped until it is continued, raw mode again; unless a
  // SIGCONT came first. True when it cut the output.
  bool StopUntilContinued(SignalsAt at);
  void ReadTypedAhead();
  // After a continue or a resize: the size read again, the display shown
  // again, the output sent.
  void CatchUp();
  // The cursor shown, the output sent, the terminal's modes put back: at the
  // end (a stop does the same in its own steps).
  void HandTerminalBack();
  // The cursor shown where it is hidden.
  void ShowHiddenCursor();

  Terminal terminal_;
  RunSignals signals_;
  bool started_ = false;
  bool behind_asked_ = false;  // the queries went to a terminal behind a multiplexer too
  Phase phase_ = Phase::kRunning;
  EndOfRun end_of_run_ = nullptr;
  AtEnd at_end_ = nullptr;
  AnswersSettled on_settled_ = nullptr;
  LineReader reader_;
  std::uint8_t io_result_ = 0;
  Keyboard keyboard_;
  TerminalOutput output_{terminal_, *this};
  TextScreen screen_{output_};
  bool continued_ = false;    // stopped and continued while output waited
  bool refresh_due_ = false;  // a resize or continue met while output waited
  bool stopping_ = false;     // a stop is being got ready,
  bool stop_stands_ = false;  // and no SIGCONT has called it off

  TerminalSize size_;
  KeyWaitDisplay* display_ = nullptr;
  VtSwitchHook* vt_hook_ = nullptr;
};

Console& TheConsole();

}  // namespace barchart::platform
