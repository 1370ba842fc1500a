// Console text input: the edited answer line, the line reader and the
// number syntax of a typed integer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/console/input/key.h"

namespace barchart::platform {

// Where line input takes its keys from. ReadKey blocks until a key is there;
// the console's implementation makes the Break check after every key and
// does not return when the run ends.
class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual Key ReadKey() = 0;
};

// Where line input shows what is typed: each character goes to the screen at
// the cursor at once (CR, LF and BS with their screen effects).
class EchoSink {
 public:
  virtual ~EchoSink() = default;
  virtual void Echo(std::uint8_t ch) = 0;
};

// A whole token must be a number: optional sign, then decimal digits or "$"
// and hexadecimal digits, within 32 bits. Gives nothing when it is not one.
std::optional<std::int32_t> ParseNumber(std::string_view token);

// The console's input line and the reads from it. One instance for the run:
// the line, its read position and its recall limit last from read to read.
class LineReader {
 public:
  static constexpr int kBufferSize = 128;
  static constexpr int kMaxTyped = kBufferSize - 2;  // 126; CR LF follow
  static constexpr int kMaxToken = 32;

  // Reads one integer: skips blanks and line ends (taking new lines from the
  // keyboard as needed), collects at most 32 characters, converts them.
  // A token that is no number gives 0 and sets io_error.
  std::int32_t ReadInteger(KeySource& keys, EchoSink& echo, bool& io_error);

  // Takes one new line from the keyboard into the buffer, with the editing
  // keys, and resets the read position to its start.
  void ReadLine(KeySource& keys, EchoSink& echo);

  // The line as it stands (for tests): the typed characters and CR LF.
  std::string_view Line() const;

 private:
  // The steps of ReadLine: a character typed, the line ended by Enter, an
  // editing key.
  void Type(std::uint8_t ch, EchoSink& echo);
  void EndLine(EchoSink& echo);
  void Edit(std::uint8_t code, EchoSink& echo);
  void RemoveLast(EchoSink& echo);
  // One character back from the buffer past the line's end, if it may be.
  bool RecallOne(EchoSink& echo);

  std::array<std::uint8_t, kBufferSize> buffer_{};
  int end_ = 0;           // characters in the line, CR LF included
  int position_ = 0;      // read position
  int recall_limit_ = 0;  // how far Ctrl-D / Ctrl-F may reach
};

}  // namespace barchart::platform
