// How anything that draws on the terminal reaches it: bytes to its main
// screen, and what it needs to know of the screen.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/console/output/escapes.h"

namespace barchart::platform {

// The terminal's size in cells, and in pixels where that is known (0
// where it is not).
struct TerminalSize {
  int columns = 80;
  int rows = 25;
  int pixel_width = 0;
  int pixel_height = 0;
  friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

class TerminalWriter {
 public:
  virtual ~TerminalWriter() = default;
  virtual void WriteBytes(std::string_view bytes) = 0;
  virtual void Flush() = 0;
  // What ends the picture about to be written where its output is cut short
  // (at most kCutEndBytes, after the ST of a string cut), such as the last
  // chunk of a transfer sent in several: written in place of the rest,
  // whatever the terminal has taken. Empty for none; set again to empty once
  // the picture is out.
  static constexpr std::size_t kCutEndBytes = 32;
  virtual void SetCutEnd(std::string_view bytes) = 0;
  // Whether the output was cut short since the cut end was last set (a stop
  // in the middle of the picture ends it so): the picture is then to be sent
  // whole when it is shown again.
  virtual bool PictureCut() const { return false; }
  // Text written while this is on (a display's coloured rows) may stop inside a
  // colour's sequence where a Break gives up on a terminal that takes
  // nothing: that is called off then (esc::kEndCutText). A stop or a quit
  // signal leaves such text as it is, so the bytes of a run that goes on are
  // never changed.
  virtual void SetTextCut(bool on) { (void)on; }
  // The cursor hidden while a picture is up, and shown again: the bytes
  // written and, on the console, kept with whether the cursor is hidden now,
  // so that every way out (the emergency restore too) shows it again. The
  // only way a display changes the cursor.
  virtual void HideCursor() { WriteBytes(esc::kHideCursor); }
  virtual void ShowCursor() { WriteBytes(esc::kShowCursor); }
  virtual TerminalSize Size() const = 0;
  // Whether the terminal takes 24-bit colour (COLORTERM), else 256 colours.
  virtual bool TrueColour() const = 0;
  // Whether the terminal takes UTF-8 (the locale says so), else only ASCII
  // is safe to show.
  virtual bool TakesUtf8() const { return true; }
};

}  // namespace barchart::platform
