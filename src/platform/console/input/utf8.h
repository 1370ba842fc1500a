// Strict UTF-8, one byte at a time: what the terminal's decoder and a
// display's typed text share. Overlong forms, surrogates, code points above
// U+10FFFF and stray bytes are not characters.
#pragma once

#include <cstdint>

namespace barchart::platform {

class Utf8Reader {
 public:
  enum class Step : std::uint8_t {
    kMore,       // the byte was taken; the character goes on
    kCharacter,  // the byte ended a character: CodePoint()
    kInvalid,    // the byte was taken and is no character
    kCutShort,   // the bytes before it were a character cut short; the
                 // byte was not taken and is read again
  };

  Step Push(std::uint8_t byte);
  // Whether a character has begun and not ended.
  bool Pending() const { return need_ != 0; }
  std::uint32_t CodePoint() const { return code_point_; }
  void Reset() { need_ = 0; }

 private:
  Step Begin(std::uint8_t byte);

  std::uint32_t code_point_ = 0;
  std::uint8_t need_ = 0;  // continuation bytes still to come
  std::uint8_t low_ = 0;   // the range the next continuation byte
  std::uint8_t high_ = 0;  // must fall in
};

}  // namespace barchart::platform
