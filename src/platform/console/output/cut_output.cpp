// What ends output cut short, kept where the emergency restore finds it, and
// the async-signal-safe writes that end it.
#include "platform/console/output/cut_output.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/console/output/escapes.h"
#include "platform/console/terminal/terminal_state.h"
#include "platform/console/terminal/terminal_writer.h"

namespace barchart::platform {

namespace terminal_state {

volatile sig_atomic_t st_bytes_due = 0;
char cut_end[32];
volatile sig_atomic_t cut_end_size = 0;
volatile sig_atomic_t last_cut_end_size = 0;

}  // namespace terminal_state

namespace {

// The bytes that end a cut picture: the open string's end (a whole ST when
// whole), then the cut end. Async-signal-safe.
std::size_t CutPictureEnd(char* at, bool whole) {
  const auto due = whole ? esc::kSt.size() : static_cast<std::size_t>(terminal_state::st_bytes_due);
  const std::string_view st = esc::kSt.substr(esc::kSt.size() - due);
  const auto extra = static_cast<std::size_t>(terminal_state::cut_end_size);
  std::memcpy(at, st.data(), st.size());
  std::memcpy(at + st.size(), terminal_state::cut_end, extra);
  return st.size() + extra;
}

// Writes bytes over what the terminal holds unread, after the last picture's
// end as one cut anywhere (see WriteOverUnread). Async-signal-safe.
bool WriteAfterLastEnd(int fd, std::string_view bytes) {
  const auto last = static_cast<std::size_t>(terminal_state::last_cut_end_size);
  if (last == 0) return false;
  tcflush(fd, TCOFLUSH);
  std::array<char, 2 + sizeof terminal_state::cut_end + esc::kEndCutText.size()> end{};
  std::memcpy(end.data(), esc::kSt.data(), esc::kSt.size());
  std::memcpy(end.data() + esc::kSt.size(), terminal_state::cut_end, last);
  std::memcpy(end.data() + esc::kSt.size() + last, esc::kEndCutText.data(), esc::kEndCutText.size());
  const std::size_t size = esc::kSt.size() + last + esc::kEndCutText.size();
  return write(fd, end.data(), size) == static_cast<ssize_t>(size) &&
         write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

}  // namespace

namespace cut_output {

void SetOpenString(std::string_view closing) {
  assert(closing.size() <= esc::kSt.size() && esc::kSt.ends_with(closing));
  terminal_state::st_bytes_due = static_cast<sig_atomic_t>(closing.size());
}

void SetCutEnd(std::string_view bytes) {
  static_assert(sizeof terminal_state::cut_end == TerminalWriter::kCutEndBytes);
  assert(bytes.size() <= sizeof terminal_state::cut_end);
  // Never half written where the emergency restore could see it; once the
  // picture is out, its end is kept as the last picture's.
  terminal_state::cut_end_size = 0;
  const std::size_t size = std::min(bytes.size(), sizeof terminal_state::cut_end);
  if (size == 0) return;
  terminal_state::last_cut_end_size = 0;
  std::memcpy(terminal_state::cut_end, bytes.data(), size);
  terminal_state::cut_end_size = static_cast<sig_atomic_t>(size);
  terminal_state::last_cut_end_size = static_cast<sig_atomic_t>(size);
}

bool CutEndSet() { return terminal_state::cut_end_size != 0; }

void EndCutPicture(int fd) {
  if (fd < 0) return;
  std::array<char, 2 + sizeof terminal_state::cut_end> end{};
  const std::size_t size = CutPictureEnd(end.data(), false);
  if (size == 0) return;
  if (write(fd, end.data(), size) != static_cast<ssize_t>(size)) {
    tcflush(fd, TCOFLUSH);
    ssize_t ignored = write(fd, end.data(), CutPictureEnd(end.data(), true));
    (void)ignored;
  }
  terminal_state::st_bytes_due = 0;
  terminal_state::cut_end_size = 0;
}

bool WriteOverUnread(int fd, std::string_view bytes) {
  const bool written = fd >= 0 && WriteAfterLastEnd(fd, bytes);
  terminal_state::st_bytes_due = 0;
  return written;
}

}  // namespace cut_output
}  // namespace barchart::platform
