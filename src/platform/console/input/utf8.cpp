// Strict UTF-8, one byte at a time.
#include "platform/console/input/utf8.h"

namespace barchart::platform {

Utf8Reader::Step Utf8Reader::Push(std::uint8_t byte) {
  if (need_ == 0) return Begin(byte);
  if (byte < low_ || byte > high_) {
    need_ = 0;
    return Step::kCutShort;
  }
  code_point_ = (code_point_ << 6) | (byte & 0x3Fu);
  low_ = 0x80;
  high_ = 0xBF;
  return --need_ == 0 ? Step::kCharacter : Step::kMore;
}

Utf8Reader::Step Utf8Reader::Begin(std::uint8_t byte) {
  if (byte < 0x80) {
    code_point_ = byte;
    return Step::kCharacter;
  }
  // The ranges of the first continuation byte rule out overlong forms,
  // surrogates and code points above U+10FFFF.
  low_ = 0x80;
  high_ = 0xBF;
  if (byte >= 0xC2 && byte <= 0xDF) {
    need_ = 1;
    code_point_ = byte & 0x1Fu;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    need_ = 2;
    code_point_ = byte & 0x0Fu;
    if (byte == 0xE0) low_ = 0xA0;
    if (byte == 0xED) high_ = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    need_ = 3;
    code_point_ = byte & 0x07u;
    if (byte == 0xF0) low_ = 0x90;
    if (byte == 0xF4) high_ = 0x8F;
  } else {
    // A continuation byte alone, C0h, C1h, F5h to FFh.
    return Step::kInvalid;
  }
  return Step::kMore;
}

}  // namespace barchart::platform
