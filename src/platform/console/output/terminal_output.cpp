#include "platform/console/output/terminal_output.h"

#include <cstddef>
#include <string_view>

#include "platform/console/input/key.h"
#include "platform/console/output/cut_output.h"
#include "platform/console/output/escapes.h"
#include "platform/console/terminal/clock.h"

namespace barchart::platform {

void TerminalOutput::Put(std::string_view bytes) {
  if (out_.Append(bytes)) return;
  // No memory for more: what is collected goes out first, and what still
  // does not fit goes out from where it is.
  Flush();
  if (out_.Append(bytes)) return;
  std::size_t sent = 0;
  if (!Drain([bytes] { return bytes; }, sent)) DropUnsent();
}

void TerminalOutput::Flush() {
  if (Drain([this] { return out_.View(); }, sent_)) {
    out_.Clear();
    sent_ = 0;
  } else {
    DropUnsent();
  }
}

void TerminalOutput::DropUnsent() {
  out_.Clear();
  sent_ = 0;
  // A picture cut here is ended before anything else, whether or not the
  // terminal takes anything now (see cut_output::EndCutPicture); text only
  // where a Break gave up on the output wait.
  const bool text_cut = text_cut_ && cut_output::CutEndSet() && waiter_.OutputMustReach();
  if (PictureOpen() || text_cut) {
    picture_cut_ = true;
    cut_output::EndCutPicture(terminal_.fd());
    taken_ = EscapeStrings();
  }
}

bool TerminalOutput::PictureOpen() const {
  return !taken_.Closing().empty() || (cut_output::CutEndSet() && !text_cut_);
}

// The terminal is written to without blocking; while it takes nothing, the
// waiter waits (and reads the keys typed meanwhile, and sees every signal of
// the run). bytes() gives what is to be written, afresh each time (the
// buffer it views may grow).
template <typename Bytes>
bool TerminalOutput::Drain(Bytes bytes, std::size_t& sent) {
  OutputWait wait(MonotonicMs());
  // Output begun once a Break has given up on the output wait is what must
  // still reach the terminal: the cursor, the Break's "^C". After a quit
  // signal nothing is waited for or written over: the cursor goes out only
  // where the terminal has room for it.
  const bool must_reach = waiter_.OutputMustReach();
  const std::size_t from = sent;
  while (sent < bytes().size()) {
    const std::string_view rest = bytes().substr(sent);
    // While a write is on its way, a fatal signal cannot tell where in an
    // escape string the terminal's bytes stop: it ends one with a whole ST,
    // which ends it from anywhere and is nothing outside one.
    if (!taken_.Closing().empty() || rest.find(static_cast<char>(control::kEsc)) != std::string_view::npos)
      cut_output::SetOpenString(esc::kSt);
    const long put = terminal_.WriteReady(rest);
    if (put > 0) taken_.Taken(rest.substr(0, static_cast<std::size_t>(put)));
    cut_output::SetOpenString(taken_.Closing());
    if (put > 0) {
      sent += static_cast<std::size_t>(put);
      wait.Taken(MonotonicMs());
      continue;
    }
    if (put < 0) return false;  // gone: the next read ends the run
    if (must_reach) return WriteOverUnread(bytes().substr(from));
    // No longer waited for: the rest is dropped.
    if (!waiter_.OutputWaits() || !waiter_.AwaitTerminal(wait)) return false;
  }
  return true;
}

// Bytes that must reach a terminal that does not take them now (see
// cut_output::WriteOverUnread).
bool TerminalOutput::WriteOverUnread(std::string_view bytes) {
  taken_ = EscapeStrings();
  return cut_output::WriteOverUnread(terminal_.fd(), bytes);
}

void TerminalOutput::SetCutEnd(std::string_view bytes) {
  picture_cut_ = false;
  text_cut_ = false;
  cut_output::SetCutEnd(bytes);
}

void TerminalOutput::SetTextCut(bool on) {
  SetCutEnd(on ? esc::kEndCutText : std::string_view());
  text_cut_ = on;
}

}  // namespace barchart::platform
