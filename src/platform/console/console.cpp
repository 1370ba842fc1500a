#include "platform/console/console.h"

#include <algorithm>
#include <cassert>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/console/cp437.h"
#include "platform/console/escapes.h"

namespace barchart::platform {

Console& TheConsole() {
  static Console console;
  return console;
}

bool Console::Start(std::string& error) {
  if (!terminal_.Open(error)) return false;
  return StartOn(terminal_.fd(), error);
}

bool Console::StartOn(int fd, std::string& error) {
  terminal_.Adopt(fd);
  if (!terminal_.EnterRawMode()) {
    error = "the terminal /dev/tty does not take terminal settings";
    return false;
  }
  terminal_.InstallSignalHandlers();
  size_ = terminal_.Size();
  out_.reserve(4096);
  started_ = true;
  return true;
}

// ---------------------------------------------------------------- output

void Console::Write(std::string_view text) {
  for (char c : text) {
    if (text_length_ == kOutputBuffer) WriteOut();
    text_[text_length_++] = c;
  }
}

void Console::WriteInteger(std::int32_t value) {
  char digits[12];
  int n = 0;
  // Work on the magnitude as unsigned, so the most negative value is fine.
  std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[n++] = '-';
  std::reverse(digits, digits + n);
  Write(std::string_view(digits, static_cast<std::size_t>(n)));
}

void Console::WriteLn() {
  Write("\r\n");
  WriteOut();
}

void Console::WriteOut() {
  for (std::size_t i = 0; i < text_length_; ++i) PutScreen(static_cast<std::uint8_t>(text_[i]));
  text_length_ = 0;
  Flush();
  CheckBreak();
}

void Console::Echo(std::uint8_t ch) { PutScreen(ch); }

// One character at the cursor, with the wrap and Backspace rules of the
// text screen. The cursor column is our own: the terminal is never asked.
void Console::PutScreen(std::uint8_t ch) {
  switch (ch) {
    case '\r':
      column_ = 0;
      out_ += '\r';
      return;
    case '\n': out_ += '\n'; return;
    case '\b':
      if (column_ > 0) {
        --column_;
        out_ += '\b';
      }
      return;
    default: break;
  }
  if (ch < 0x20) return;  // no other control character is ever shown
  if (ch < 0x7F)
    out_ += static_cast<char>(ch);
  else
    out_ += Cp437ToUtf8(ch);
  if (++column_ >= size_.columns) {
    column_ = 0;
    out_ += "\r\n";
  }
}

void Console::WriteBytes(std::string_view bytes) { out_ += bytes; }

// The output wait. The terminal is written to without blocking; while it
// takes nothing, the wait also reads the keys typed meanwhile (a Break among
// them is noted at once) and sees every signal of the run. Nothing is given
// up for being slow: a link that stalls and recovers gets every byte, in
// order.
void Console::Flush() {
  std::uint64_t taken_ms = MonotonicMs();  // when the terminal last took bytes
  while (sent_ < out_.size()) {
    const long put = terminal_.WriteReady(std::string_view(out_).substr(sent_));
    if (put > 0) {
      sent_ += static_cast<std::size_t>(put);
      taken_ms = MonotonicMs();
      continue;
    }
    // Gone (the next read ends the run), or no longer waited for: the rest
    // is dropped.
    if (put < 0 || !output_waits_ || !AwaitOutput(taken_ms)) break;
  }
  out_.clear();
  sent_ = 0;
}

bool Console::AwaitOutput(std::uint64_t taken_ms) {
  int timeout = -1;
  if (pending_break_) {
    // The check after this write-out would act on the Break; a terminal that
    // takes nothing would keep it from ever coming. So the Break ends the
    // wait once the terminal has been still for kBreakStallMs.
    const std::uint64_t now = MonotonicMs();
    const std::uint64_t until = taken_ms + kBreakStallMs;
    if (now >= until) {
      StopWaitingForOutput();
      BreakStop();
    }
    timeout = static_cast<int>(until - now);
  }
  const bool room = InputRoom();
  terminal_.Wait(timeout, -1, room, true);
  if (room) PumpInput();
  return HandleSignalsWhileWriting();
}

void Console::StopWaitingForOutput() { output_waits_ = false; }

void Console::EndAtOnce() {
  ended_at_once_ = true;
  StopWaitingForOutput();
  if (!ending_) EndRun(255);
}

void Console::StopHere() {
  raise(SIGSTOP);
  terminal_.ReapplyRawMode();
  terminal_.TakeSignals();  // the SIGCONT that woke us
}

bool Console::TrueColour() const {
  const char* colorterm = std::getenv("COLORTERM");
  return colorterm != nullptr && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0);
}

// ----------------------------------------------------------------- input

void Console::OnKey(Key key) {
  if (key_count_ == kKeyBuffer) return;  // the reads are sized so this cannot happen
  keys_[(key_head_ + key_count_) % kKeyBuffer] = key;
  ++key_count_;
}

void Console::OnBreak() { pending_break_ = true; }

void Console::OnDeviceAttributes(const DeviceAttributes& attributes) { attributes_ = attributes; }

void Console::OnPixelSize(const PixelSizeReport& report) {
  // Sizes beyond any real cell are no answer worth keeping.
  constexpr int kMaxCellPixels = 1024;
  CellPixels cell;
  if (report.of == PixelSizeReport::Of::kCell) {
    cell = {report.width, report.height, true};
  } else {
    if (cell_.from_cell_report) return;  // the cell's own size is exact
    cell = {report.width / size_.columns, report.height / size_.rows, false};
  }
  if (cell.width <= 0 || cell.height <= 0 || cell.width > kMaxCellPixels || cell.height > kMaxCellPixels) return;
  cell_ = cell;
}

TerminalSize Console::Size() const {
  TerminalSize size = size_;
  if (size.pixel_width <= 0 && cell_.width > 0) size.pixel_width = size.columns * cell_.width;
  if (size.pixel_height <= 0 && cell_.height > 0) size.pixel_height = size.rows * cell_.height;
  return size;
}

// A nearly full buffer takes more only in batches, so that a long paste
// costs one read per batch rather than one per key; what does not fit waits
// in the terminal.
bool Console::InputRoom() const {
  const std::size_t room = kKeyBuffer - key_count_;
  return room > KeyDecoder::kMaxHeld && (key_count_ == 0 || room >= kReadBatch);
}

void Console::PumpInput() {
  if (!started_) return;
  std::uint8_t bytes[1024];
  while (InputRoom()) {
    const std::size_t want = std::min(sizeof bytes, kKeyBuffer - key_count_ - KeyDecoder::kMaxHeld);
    const long got = terminal_.ReadReady(bytes, want);
    if (got < 0) {
      // The terminal hung up: the run ends as for a signal from outside.
      EndAtOnce();
      return;
    }
    if (got == 0) break;
    const std::uint64_t now = MonotonicMs();
    for (long i = 0; i < got; ++i) decoder_.Push(bytes[i], now, *this);
  }
  if (const auto deadline = decoder_.Deadline()) {
    const std::uint64_t now = MonotonicMs();
    if (now >= *deadline) decoder_.Timeout(now, *this);
  }
  if (display_ != nullptr) display_->PumpEvents(*this);
}

void Console::HandleSignals() {
  if (!started_) return;
  const PendingSignals signals = terminal_.TakeSignals();
  if (signals.quit != 0 && !ending_) EndAtOnce();
  bool resumed = std::exchange(resumed_writing_, false);
  if (signals.stop) {
    // Put the terminal back as it was, stop, and carry on where we were.
    PutTerminalBack();
    StopHere();
    resumed_writing_ = false;
    resumed = true;
  } else if (signals.resume) {
    terminal_.ReapplyRawMode();
  }
  const bool refresh = std::exchange(refresh_later_, false) || signals.resize || signals.resume;
  if (!resumed && !refresh) return;
  size_ = terminal_.Size();
  column_ = std::min(column_, size_.columns - 1);
  if (display_ != nullptr) {
    if (resumed)
      display_->Resume();
    else
      display_->Refresh();
  }
  Flush();
}

// While output waits, only what cannot wait is acted on: a quit signal ends
// the run at once (what the terminal does not take then is dropped, and only
// then), and a stop from outside stops here. The terminal's modes are put
// back for the stop, but the cursor is not shown: that would land inside the
// output still to come. What else came is acted on once the output is out.
bool Console::HandleSignalsWhileWriting() {
  const PendingSignals signals = terminal_.TakeSignals();
  if (signals.quit != 0) {
    EndAtOnce();
    return false;
  }
  if (signals.stop) {
    terminal_.RestoreMode();
    StopHere();
    resumed_writing_ = true;
  }
  if (signals.resume) terminal_.ReapplyRawMode();
  if (signals.resize || signals.resume) refresh_later_ = true;
  return true;
}

void Console::WaitForInput(std::optional<std::uint64_t> until_ms) {
  const std::uint64_t now = MonotonicMs();
  std::optional<std::uint64_t> wake = decoder_.Deadline();
  // A time already past wakes nobody: the decoder's deadline rules then.
  if (until_ms && *until_ms > now && (!wake || *until_ms < *wake)) wake = until_ms;
  int timeout = -1;
  if (wake) timeout = *wake > now ? static_cast<int>(std::min<std::uint64_t>(*wake - now, 60000)) : 0;
  Flush();
  terminal_.Wait(timeout, display_ != nullptr ? display_->EventFd() : -1);
}

Key Console::ReadKey() {
  if (display_ != nullptr) display_->Present();
  for (;;) {
    PumpInput();
    HandleSignals();
    if (pending_break_ || key_count_ > 0) break;
    WaitForInput(std::nullopt);
  }
  Key key{};
  if (key_count_ > 0) {
    key = keys_[key_head_];
    key_head_ = (key_head_ + 1) % kKeyBuffer;
    --key_count_;
  }
  CheckBreak();
  return key;
}

std::int32_t Console::ReadInteger() {
  bool io_error = false;
  const std::int32_t value = reader_.ReadInteger(*this, *this, io_error);
  if (io_error) io_result_ = 106;
  return value;
}

std::uint8_t Console::TakeIoResult() {
  const std::uint8_t result = io_result_;
  io_result_ = 0;
  return result;
}

void Console::CheckBreak() {
  PumpInput();
  HandleSignals();
  if (pending_break_) BreakStop();
}

void Console::BreakStop() {
  pending_break_ = false;
  key_head_ = 0;
  key_count_ = 0;
  for (char c : std::string_view("^C\r\n")) PutScreen(static_cast<std::uint8_t>(c));
  Flush();
  EndRun(255);
}

void Console::EndRun(std::uint8_t exit_code) {
  assert(run_end_ != nullptr && "SetRunEnd comes with the start");
  run_end_(exit_code);
  std::abort();  // the end of the run does not come back
}

void Console::SendQueries(bool pixel_size) {
  if (!started_ || queries_sent_) return;
  queries_sent_ = true;
  if (pixel_size) {
    WriteBytes(esc::kQueryTextAreaPixels);
    WriteBytes(esc::kQueryCellPixels);
  }
  WriteBytes(esc::kQueryPrimaryAttributes);
  Flush();
  answers_due_ = MonotonicMs() + kAnswersBoundMs;
  decoder_.AwaitAnswers(*answers_due_);
}

bool Console::AnswersOutstanding() {
  if (!answers_due_ || attributes_) return false;
  if (MonotonicMs() >= *answers_due_ && !decoder_.AnswerBegun()) {
    answers_due_.reset();
    return false;
  }
  return true;
}

std::optional<DeviceAttributes> Console::AwaitAttributes() {
  for (;;) {
    PumpInput();
    HandleSignals();
    if (!AnswersOutstanding()) return attributes_;
    WaitForInput(answers_due_);
  }
}

void Console::AwaitAnswersAtEnd() {
  // Keys still in the buffer are never taken now; dropping them makes room
  // for the answer behind them.
  key_head_ = 0;
  key_count_ = 0;
  while (!ended_at_once_) {
    if (terminal_.TakeSignals().quit != 0) return;
    PumpInput();
    if (ended_at_once_ || !AnswersOutstanding()) return;
    WaitForInput(answers_due_);
  }
}

// ------------------------------------------------------------ end of run

void Console::CloseOutput() {
  if (!started_ || output_closed_) return;
  output_closed_ = true;
  // Its Break check may turn this end into the Break stop, which ends the
  // run again with code 255 and no message.
  WriteOut();
}

void Console::PutTerminalBack() {
  if (terminal_.CursorHidden()) {
    WriteBytes(esc::kShowCursor);
    terminal_.SetCursorHidden(false);
  }
  Flush();
  terminal_.RestoreMode();
}

void Console::RestoreTerminal() {
  if (!started_) return;
  Flush();
  AwaitAnswersAtEnd();
  PutTerminalBack();
  terminal_.RestoreSignalHandlers();
}

}  // namespace barchart::platform
