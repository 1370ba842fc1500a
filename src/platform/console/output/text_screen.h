// The text screen as the program writes to it: its text collected, then put
// at the cursor with the wrap and Backspace rules. The cursor column is our
// own: the terminal is never asked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/console/input/text_input.h"
#include "platform/console/output/terminal_charset.h"
#include "platform/console/output/terminal_output.h"

namespace barchart::platform {

class TextScreen final : public EchoSink {
 public:
  // The program's text held before it is turned into output bytes.
  static constexpr std::size_t kTextBuffer = 128;

  explicit TextScreen(TerminalOutput& output) : output_(output) {}

  // Collects a character of the program's text; false, with nothing
  // collected, when the buffer is full: what it holds is to be put first.
  bool Collect(char c);
  // What is collected put on the screen, as output bytes.
  void PutCollected();
  // One character at the cursor: CR, LF and BS with their effects, a
  // printable one in code page 437, wrapped at the right edge; no other
  // control character is ever shown.
  void Put(std::uint8_t ch);
  // EchoSink: a typed character shown at once.
  void Echo(std::uint8_t ch) override { Put(ch); }

  // The screen's width, at the start and after a resize: a cursor past the
  // new right edge stands at it.
  void SetColumns(int columns);
  // The cursor stands at the top-left corner (graphics opened or closed).
  void Home() { column_ = 0; }

  // How the terminal shows the characters beyond ASCII (UTF-8 until told).
  void SetCharset(const TerminalCharset& charset) { charset_ = charset; }
  const TerminalCharset& Charset() const { return charset_; }

 private:
  TerminalOutput& output_;
  char text_[kTextBuffer];
  std::size_t length_ = 0;
  int column_ = 0;
  int columns_ = TerminalSize{}.columns;
  TerminalCharset charset_;
};

}  // namespace barchart::platform
