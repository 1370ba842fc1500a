// tmux's passthrough: whether the tmux the program runs in passes escape
// strings on to the terminal it runs in, and the framing that does it
// (ESC P tmux; ... ESC \, every Esc inside doubled).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console/terminal/terminal_writer.h"

namespace barchart::platform {

// What `tmux display-message -p '#{allow-passthrough}'` printed says: on for
// 1, on and all (a line end after it or not); off for anything else.
bool PassthroughSaysOn(std::string_view printed);

// Whether the tmux of TMUX (unset: no tmux on this machine) passes strings
// through for the pane of TMUX_PANE: tmux asked by that command, run without
// a shell, its output bounded, and given bound_ms in all; a failure, a
// timeout or any other answer counts as off. The command is reaped, or
// killed and reaped at the bound: nothing of it is left.
inline constexpr std::uint64_t kPassthroughQuestionMs = 100;
bool TmuxPassesThrough(std::uint64_t bound_ms = kPassthroughQuestionMs);

// Where the pane's top-left corner stands on the terminal tmux runs in, in
// cells from 0: a string tmux passes on is written wherever tmux last left
// that terminal's cursor, which need not be the pane's. Asked of tmux as
// above (`#{pane_left} #{pane_top}`, and the status line's lines where it
// stands at the top); nothing where it cannot be had.
struct PaneCorner {
  int column = 0;
  int row = 0;
  friend bool operator==(const PaneCorner&, const PaneCorner&) = default;
};
std::optional<PaneCorner> TmuxPaneCorner(std::uint64_t bound_ms = kPassthroughQuestionMs);
// What tmux printed for it: "left top status-lines position".
std::optional<PaneCorner> PaneCornerOf(std::string_view printed);
// The terminal's cursor to that corner (to be passed through); the pane's
// corner asked of tmux now (empty where it cannot be had).
std::string CursorToCorner(PaneCorner corner);
std::string CursorToPaneCorner();

// The bytes framed for tmux to pass on: each escape string of them (up to
// and with its ST) in a frame of its own, so that nothing tmux writes
// between two frames lands inside one of them.
std::string PassThrough(std::string_view bytes);
// The same, written to out piece by piece (nothing allocated here), lead
// (one escape sequence) first inside each frame: after each frame tmux puts
// the cursor of the terminal behind it in that terminal's top-left corner,
// so that a picture's place goes with every frame of it.
void WritePassedThrough(TerminalWriter& out, std::string_view bytes, std::string_view lead = {});

// What ends a picture passed through and cut short anywhere: wherever tmux's
// reading stands (inside a frame, after one of a doubled Esc, or outside),
// its frame ended, then a frame of its own that ends the picture's string on
// the terminal behind and holds the picture's own cut end (inner_cut_end,
// which follows that string's ST; the end of text cut short goes to tmux
// itself). At most TerminalWriter::kCutEndBytes for the displays' cut ends.
std::string PassedThroughCutEnd(std::string_view inner_cut_end);

}  // namespace barchart::platform
