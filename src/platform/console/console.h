// The console: the keyboard and the text screen, both on the controlling
// terminal. Its parts each have a file of their own:
//   console.cpp          start-up, the Break check and the way to the end
//   console_keys.cpp     the keyboard: reading the terminal, the key wait,
//                        the line input, the wait for the start-up answers
//   console_output.cpp   the text screen and the output wait
//   console_signals.cpp  the signals of the run: stop and continue, resize,
//                        the ways out
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console/escape_strings.h"
#include "platform/console/key_buffer.h"
#include "platform/console/key_decoder.h"
#include "platform/console/output_bytes.h"
#include "platform/console/output_wait.h"
#include "platform/console/startup_queries.h"
#include "platform/console/terminal.h"
#include "platform/console/terminal_writer.h"
#include "platform/console/text_input.h"

namespace barchart::platform {

// The open graphics display as the key wait sees it.
class KeyWaitDisplay {
 public:
  virtual ~KeyWaitDisplay() = default;
  // Shows the finished picture; called when the key wait begins (after a
  // resize the console calls Refresh, after a continue Resume).
  virtual void Present() = 0;
  // Shows it again if it was shown already (a resize).
  virtual void Refresh() = 0;
  virtual int EventFd() const = 0;
  virtual void PumpEvents(KeySink& sink) = 0;
  // Back to graphics after a stop and continue, which showed the cursor.
  virtual void Resume() = 0;
};

// Something of the displays' that the console waits on beside the terminal
// (a process of a display's own): what it sends arrives on Fd().
class SideWait {
 public:
  virtual ~SideWait() = default;
  virtual int Fd() const = 0;
  // Takes what has arrived, keys to sink; true once the wait is over.
  virtual bool Take(KeySink& sink) = 0;
};

// A display that holds the Linux console's own screen: told when the kernel
// switches consoles, and when the console is to be handed back (before a
// stop, at the end of the run). It takes the screen again in Show.
class VtSwitchHook {
 public:
  virtual ~VtSwitchHook() = default;
  // The kernel asks to switch away: the screen given back, the switch
  // allowed. The console then shows the picture again (Refresh), which a
  // display that was switched away from leaves for its Acquire.
  virtual void Release() = 0;
  // This console is on the screen again: the switch acknowledged; the
  // console then shows the picture again (Refresh).
  virtual void Acquire() = 0;
  // The console in text mode with automatic switching again.
  virtual void HandBack() = 0;
};

class Console final : public KeySource, public EchoSink, public TerminalWriter, private KeySink {
 public:
  // The program's text held before it is turned into output bytes.
  static constexpr std::size_t kTextBuffer = 128;
  static constexpr std::uint64_t kBreakStallMs = OutputWait::kBreakStallMs;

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
  // are taken by the key decoder while the person types.
  void SendQueries(bool pixel_size);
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
  // Terminal::SetVtHeld).
  void SetVtSwitchHook(VtSwitchHook* hook);
  // The cursor stands at the top-left corner (graphics opened or closed).
  void CursorHome() { column_ = 0; }

  // The end of the run, in its two steps. WriteOutLast writes out what is
  // left (waiting for the terminal, unless a quit signal or a hang-up came)
  // and makes the last Break check: true when it found a Break, which it has
  // shown; the run then ends as for a Break. Then PutTerminalBackAtEnd waits
  // out an answer still due and puts back everything changed in the
  // terminal, but SIGPIPE's disposition: that comes back last, with
  // RestoreBrokenPipeSignal, once the run-time error line is written.
  bool WriteOutLast();
  void PutTerminalBackAtEnd();
  void RestoreBrokenPipeSignal() { terminal_.RestoreBrokenPipeSignal(); }

  // EchoSink: a typed character shown at once.
  void Echo(std::uint8_t ch) override;

  // TerminalWriter, for the displays. Flush is the output wait: it sends
  // everything, in order, however long the terminal takes; only a quit
  // signal or a hang-up ends it early (and the Break, see OutputWait), and
  // then the rest is dropped.
  void WriteBytes(std::string_view bytes) override;
  void Flush() override;
  void SetCutEnd(std::string_view bytes) override;
  bool PictureCut() const override { return picture_cut_; }
  void SetTextCut(bool on) override;
  // The size in pixels from the window size, else from the terminal's
  // answers to the pixel-size queries.
  TerminalSize Size() const override;
  bool TrueColour() const override;
  void HideCursor() override;
  void ShowCursor() override;
  Terminal& terminal() { return terminal_; }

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
  bool OutputWaits() const { return phase_ < Phase::kCutByBreak; }

  // How the signal handling is called: at a check, where everything is
  // acted on, or from the output wait, where only what cannot wait is.
  enum class SignalsAt : std::uint8_t { kCheck, kOutputWait };

  // KeySink, for the decoder.
  void OnKey(Key key) override;
  void OnBreak() override;
  void OnDeviceAttributes(const DeviceAttributes& attributes) override;
  void OnPixelSize(const PixelSizeReport& report) override;

  // The ways the console ends the run, each through end_of_run_.
  [[noreturn]] void EndByBreak();
  [[noreturn]] void CallEndOfRun(std::uint8_t exit_code);
  // "^C" shown for the Break, which is then no longer pending.
  void ShowBreak();
  // A quit signal or a hang-up: nothing is waited for any more, and the run
  // ends with 255 unless it is ending already.
  void EndAtOnce();

  void PumpInput();
  // The look every wait takes before each sleep, and the first half of the
  // Break check: what the terminal has ready read, and the signals taken
  // since acted on as at a check. The Break it meets stays pending.
  void CheckInput();
  // How long a wait for input may sleep: until until_ms (if it is ahead) or
  // the decoder's deadline, whichever is sooner; -1 for no limit.
  int SleepMs(std::optional<std::uint64_t> until_ms) const;
  void WaitForInput(std::optional<std::uint64_t> until_ms);
  // The one wait for the start-up answers. Its rule says how long it waits
  // (the bound: StartupQueries::Outstanding and WakeAt for the chart,
  // MayStillCome and HandBackWakeAt before the terminal is handed back, so
  // that no answer reaches the shell) and which signals cut it short.
  enum class AnswerWaitRule : std::uint8_t {
    // The chart's wait: every signal acted on as at a Break check; the
    // output sent before each sleep, the open display's events seen.
    kChart,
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

  void PutScreen(std::uint8_t ch);
  void PutCollected();
  // Bytes for the terminal, collected until the next write-out.
  void Put(std::string_view bytes);
  // Writes bytes() from sent on, through the output wait; false when the
  // rest was dropped.
  template <typename Bytes>
  bool Drain(Bytes bytes, std::size_t& sent);
  // Bytes that must reach the terminal, written over what it holds unread
  // of the last picture; false when they were dropped.
  bool WriteOverUnread(std::string_view bytes);
  // What the terminal has not taken of the collected bytes is dropped, and
  // a picture cut by that ended.
  void DropUnsent();
  // Whether a picture is being written: the bytes taken stop inside one of
  // its strings, or it has an end of its own for a cut (text has none).
  bool PictureOpen() const;
  // One wait of the output wait; false when the rest is to be dropped.
  bool AwaitOutput(const OutputWait& wait);

  Terminal terminal_;
  bool started_ = false;
  Phase phase_ = Phase::kRunning;
  EndOfRun end_of_run_ = nullptr;
  AtEnd at_end_ = nullptr;
  AnswersSettled on_settled_ = nullptr;
  KeyDecoder decoder_;
  AnswerReader reader_;
  std::uint8_t io_result_ = 0;
  KeyBuffer keys_;
  bool pending_break_ = false;
  StartupQueries queries_;

  // Collected output text, and terminal bytes not yet sent.
  char text_[kTextBuffer];
  std::size_t text_length_ = 0;
  OutputBytes out_;
  std::size_t sent_ = 0;      // of out_, already taken by the terminal
  EscapeStrings taken_;       // what the terminal has taken
  bool picture_cut_ = false;  // ended by DropUnsent since SetCutEnd
  bool text_cut_ = false;     // the cut end set is text's (SetTextCut)
  bool continued_ = false;    // stopped and continued while output waited
  bool refresh_due_ = false;  // a resize or continue met while output waited
  bool stopping_ = false;     // a stop is being got ready,
  bool stop_stands_ = false;  // and no SIGCONT has called it off

  TerminalSize size_;
  int column_ = 0;
  KeyWaitDisplay* display_ = nullptr;
  VtSwitchHook* vt_hook_ = nullptr;
};

Console& TheConsole();

}  // namespace barchart::platform
