// The console: the keyboard and the text screen, both on the controlling
// terminal. It holds the keyboard buffer, the pending break, the collected
// output text with its write-out, the cursor column of the wrap rule, and
// the line input the program reads numbers from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console/key_decoder.h"
#include "platform/console/terminal.h"
#include "platform/console/terminal_writer.h"
#include "platform/console/text_input.h"

namespace barchart::platform {

// The open graphics display as the key wait sees it.
class KeyWaitDisplay {
 public:
  virtual ~KeyWaitDisplay() = default;
  // Shows the finished picture; called before the wait takes a key, and
  // again after a resize or a stop from outside.
  virtual void Present() = 0;
  // Shows it again if it was shown already (a resize).
  virtual void Refresh() = 0;
  virtual int EventFd() const = 0;
  virtual void PumpEvents(KeySink& sink) = 0;
  // Back to graphics after a stop from outside, which showed the cursor.
  virtual void Resume() = 0;
};

class Console final : public KeySource, public EchoSink, public TerminalWriter, private KeySink {
 public:
  static constexpr std::size_t kOutputBuffer = 128;
  static constexpr std::size_t kKeyBuffer = 4096;
  static constexpr std::size_t kReadBatch = 1024;
  // A Break read while output waits is acted on after the write-out, as at
  // any check, so a picture being sent is finished first; but once the
  // terminal has taken nothing for this long, the Break ends the wait.
  static constexpr std::uint64_t kBreakStallMs = 1000;

  // Start-up: opens the terminal, raw mode, the handlers. False (and a
  // reason) when there is no terminal.
  bool Start(std::string& error);
  // The same on a terminal that is already open (tests).
  bool StartOn(int fd, std::string& error);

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

  // How long after the queries their answers are waited for at most.
  static constexpr std::uint64_t kAnswersBoundMs = 1000;

  // The queries that display detection needs, sent once, at start-up: the
  // text area's and a cell's size in pixels when pixel_size, then the
  // primary device attributes, which every terminal answers, last. The
  // answers arrive while the person types and are taken by the key decoder.
  void SendQueries(bool pixel_size);
  // The attributes answer: at once if it has come, else waited for until
  // kAnswersBoundMs after the queries, ending the moment it arrives (an
  // answer begun by then is read to its end). Keys typed meanwhile stay in
  // the buffer. Nothing when no query was sent or no answer came.
  std::optional<DeviceAttributes> AwaitAttributes();

  // The open display, or nullptr.
  void SetKeyWaitDisplay(KeyWaitDisplay* display) { display_ = display; }
  // The cursor stands at the top-left corner (graphics opened or closed).
  void CursorHome() { column_ = 0; }

  // How the run ends when the console meets a Break, a quit signal or a
  // hang-up: the end-of-run sequence, given at start-up. It does not return.
  using RunEnd = void (*)(std::uint8_t exit_code);
  void SetRunEnd(RunEnd end) { run_end_ = end; }

  // End of the run: from here on a hang-up or a quit signal no longer
  // changes how the run ends; met while output waits, it only ends the wait.
  void BeginEnding() { ending_ = true; }
  bool Ending() const { return ending_; }
  // What is left of the output written out (with its check), once; then
  // everything changed in the terminal put back (SIGPIPE's disposition last,
  // with RestoreBrokenPipeSignal, once the run-time error line is written).
  void CloseOutput();
  void RestoreTerminal();
  void RestoreBrokenPipeSignal() { terminal_.RestoreBrokenPipeSignal(); }

  // EchoSink: a typed character shown at once.
  void Echo(std::uint8_t ch) override;

  // TerminalWriter, for the displays. Flush is the output wait: it sends
  // everything, in order, however long the terminal takes; only a quit
  // signal or a hang-up ends it early (and the Break, once the terminal has
  // taken nothing for kBreakStallMs), and then the rest is dropped.
  void WriteBytes(std::string_view bytes) override;
  void Flush() override;
  // The size in pixels from the window size, else from the terminal's
  // answers to the pixel-size queries.
  TerminalSize Size() const override;
  bool TrueColour() const override;
  Terminal& terminal() { return terminal_; }

 private:
  // KeySink, for the decoder.
  void OnKey(Key key) override;
  void OnBreak() override;
  void OnDeviceAttributes(const DeviceAttributes& attributes) override;
  void OnPixelSize(const PixelSizeReport& report) override;

  [[noreturn]] void BreakStop();
  [[noreturn]] void EndRun(std::uint8_t exit_code);
  bool InputRoom() const;
  void PumpInput();
  void HandleSignals();
  // The part of HandleSignals that cannot wait for the output: false when
  // the output is to be dropped (a quit signal met while the run ends).
  bool HandleSignalsWhileWriting();
  // One wait of the output wait; false when the rest is to be dropped.
  bool AwaitOutput(std::uint64_t taken_ms);
  // Output from here on goes only as far as the terminal takes it at once.
  void StopWaitingForOutput();
  // A quit signal or a hang-up: nothing is waited for any more, and the run
  // ends with 255 unless it is ending already.
  void EndAtOnce();
  // Stops the process until it is continued, then raw mode again; the
  // terminal's modes are the caller's to put back first.
  void StopHere();
  // The cursor shown, the output sent, the terminal's modes put back.
  void PutTerminalBack();
  void WaitForInput(std::optional<std::uint64_t> until_ms);
  // Whether the attributes answer is still due (within its bound, or begun).
  bool AnswersOutstanding();
  // At the end of the run: waits out an answer still due, so that it never
  // reaches the shell; a quit signal or a hang-up ends this at once.
  void AwaitAnswersAtEnd();
  void PutScreen(std::uint8_t ch);

  Terminal terminal_;
  bool started_ = false;
  RunEnd run_end_ = nullptr;
  bool ending_ = false;
  bool output_closed_ = false;
  // The run ends on a quit signal or a hang-up: nothing more is waited for.
  bool ended_at_once_ = false;
  KeyDecoder decoder_;
  AnswerReader reader_;
  std::uint8_t io_result_ = 0;

  // The keyboard buffer: a ring of keys decoded but not yet taken.
  Key keys_[kKeyBuffer];
  std::size_t key_head_ = 0;
  std::size_t key_count_ = 0;
  bool pending_break_ = false;

  // The queries and their answers.
  bool queries_sent_ = false;
  std::optional<std::uint64_t> answers_due_;  // until when, while outstanding
  std::optional<DeviceAttributes> attributes_;
  struct CellPixels {
    int width = 0;
    int height = 0;
    bool from_cell_report = false;  // rather than from the text area's
  } cell_;

  // Collected output text, and terminal bytes not yet sent.
  char text_[kOutputBuffer];
  std::size_t text_length_ = 0;
  std::string out_;
  std::size_t sent_ = 0;          // of out_, already taken by the terminal
  bool output_waits_ = true;      // false once a quit, hang-up or Break cut it
  bool resumed_writing_ = false;  // stopped and continued while output waited
  bool refresh_later_ = false;    // a resize or continue met while output waited

  TerminalSize size_;
  int column_ = 0;
  KeyWaitDisplay* display_ = nullptr;
};

Console& TheConsole();

}  // namespace barchart::platform
