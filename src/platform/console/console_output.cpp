// The console's text screen and the output wait: text collected and written
// out with the wrap and Backspace rules, the displays' bytes, and their
// write-out to a terminal that may take them slowly.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/console/console.h"
#include "platform/console/cp437.h"
#include "platform/console/escapes.h"
#include "platform/console/key.h"

namespace barchart::platform {

void Console::Write(std::string_view text) {
  for (char c : text) {
    if (text_length_ == kTextBuffer) WriteOut();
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
  PutCollected();
  Flush();
  CheckBreak();
}

void Console::PutCollected() {
  for (std::size_t i = 0; i < text_length_; ++i) PutScreen(static_cast<std::uint8_t>(text_[i]));
  text_length_ = 0;
}

void Console::Echo(std::uint8_t ch) { PutScreen(ch); }

// One character at the cursor, with the wrap and Backspace rules of the
// text screen. The cursor column is our own: the terminal is never asked.
void Console::PutScreen(std::uint8_t ch) {
  switch (ch) {
    case '\r':
      column_ = 0;
      Put("\r");
      return;
    case '\n': Put("\n"); return;
    case '\b':
      if (column_ > 0) {
        --column_;
        Put("\b");
      }
      return;
    default: break;
  }
  if (ch < 0x20) return;  // no other control character is ever shown
  if (ch < 0x7F) {
    const char c = static_cast<char>(ch);
    Put(std::string_view(&c, 1));
  } else {
    Put(Cp437ToUtf8(ch));
  }
  if (++column_ >= size_.columns) {
    column_ = 0;
    Put("\r\n");
  }
}

void Console::WriteBytes(std::string_view bytes) { Put(bytes); }

void Console::Put(std::string_view bytes) {
  if (out_.Append(bytes)) return;
  // No memory for more: what is collected goes out first, and what still
  // does not fit goes out from where it is.
  Flush();
  if (out_.Append(bytes)) return;
  std::size_t sent = 0;
  if (!Drain([bytes] { return bytes; }, sent)) DropUnsent();
}

void Console::Flush() {
  if (Drain([this] { return out_.View(); }, sent_)) {
    out_.Clear();
    sent_ = 0;
  } else {
    DropUnsent();
  }
}

void Console::DropUnsent() {
  out_.Clear();
  sent_ = 0;
  // A picture cut here is ended before anything else, whether or not the
  // terminal takes anything now (see Terminal::EndCutPicture); text only
  // where a Break gave up on the output wait.
  const bool text_cut = text_cut_ && terminal_.CutEndSet() && phase_ == Phase::kCutByBreak;
  if (PictureOpen() || text_cut) {
    picture_cut_ = true;
    terminal_.EndCutPicture();
    taken_ = EscapeStrings();
  }
}

bool Console::PictureOpen() const { return !taken_.Closing().empty() || (terminal_.CutEndSet() && !text_cut_); }

// The output wait. The terminal is written to without blocking; while it
// takes nothing, the wait also reads the keys typed meanwhile (a Break among
// them is noted at once) and sees every signal of the run. bytes() gives
// what is to be written, afresh each time (the buffer it views may grow).
template <typename Bytes>
bool Console::Drain(Bytes bytes, std::size_t& sent) {
  OutputWait wait(MonotonicMs());
  // Output begun once a Break has given up on the output wait is what must
  // still reach the terminal: the cursor, the Break's "^C". After a quit
  // signal nothing is waited for or written over: the cursor goes out only
  // where the terminal has room for it.
  const bool must_reach = phase_ == Phase::kCutByBreak;
  const std::size_t from = sent;
  while (sent < bytes().size()) {
    const std::string_view rest = bytes().substr(sent);
    // While a write is on its way, a fatal signal cannot tell where in an
    // escape string the terminal's bytes stop: it ends one with a whole ST,
    // which ends it from anywhere and is nothing outside one.
    if (!taken_.Closing().empty() || rest.find(static_cast<char>(control::kEsc)) != std::string_view::npos)
      terminal_.SetOpenString(esc::kSt);
    const long put = terminal_.WriteReady(rest);
    if (put > 0) taken_.Taken(rest.substr(0, static_cast<std::size_t>(put)));
    terminal_.SetOpenString(taken_.Closing());
    if (put > 0) {
      sent += static_cast<std::size_t>(put);
      wait.Taken(MonotonicMs());
      continue;
    }
    if (put < 0) return false;  // gone: the next read ends the run
    if (must_reach) return WriteOverUnread(bytes().substr(from));
    // No longer waited for: the rest is dropped.
    if (!OutputWaits() || !AwaitOutput(wait)) return false;
  }
  return true;
}

// Bytes that must reach a terminal that does not take them now (see
// Terminal::WriteOverUnread).
bool Console::WriteOverUnread(std::string_view bytes) {
  taken_ = EscapeStrings();
  return terminal_.WriteOverUnread(bytes);
}

void Console::SetCutEnd(std::string_view bytes) {
  picture_cut_ = false;
  text_cut_ = false;
  terminal_.SetCutEnd(bytes);
}

void Console::SetTextCut(bool on) {
  SetCutEnd(on ? esc::kEndCutText : std::string_view());
  text_cut_ = on;
}

bool Console::AwaitOutput(const OutputWait& wait) {
  const OutputWait::Step step = wait.Next(MonotonicMs(), pending_break_);
  if (step.give_up) {
    const bool running = phase_ == Phase::kRunning;
    MoveTo(Phase::kCutByBreak);
    if (running) {
      DropUnsent();
      EndByBreak();
    }
    return false;  // the last write-out shows the Break
  }
  const bool room = keys_.ReadRoom() > 0;
  terminal_.Wait(step.timeout_ms, -1, room, true);
  if (room) PumpInput();
  return HandleSignals(SignalsAt::kOutputWait);
}

TerminalSize Console::Size() const { return queries_.WithPixels(size_); }

bool Console::TrueColour() const {
  const char* colorterm = std::getenv("COLORTERM");
  return colorterm != nullptr && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0);
}

}  // namespace barchart::platform
