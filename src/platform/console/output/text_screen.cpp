/*
 * Turns characters into output bytes while counting the column they leave the cursor at; collected
 * text and echoed keys share that count through Put.
 */
#include "platform/console/output/text_screen.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace barchart::platform {

bool TextScreen::Collect(char c) {
  if (length_ == kTextBuffer) return false;
  text_[length_++] = c;
  return true;
}

void TextScreen::PutCollected() {
  for (std::size_t i = 0; i < length_; ++i) Put(static_cast<std::uint8_t>(text_[i]));
  length_ = 0;
}

void TextScreen::Put(std::uint8_t ch) {
  switch (ch) {
    case '\r':
      column_ = 0;
      output_.Put("\r");
      return;
    case '\n': output_.Put("\n"); return;
    case '\b':
      // At column 0 nothing is sent, so Backspace never goes back over a wrap.
      if (column_ > 0) {
        --column_;
        output_.Put("\b");
      }
      return;
    default: break;
  }
  if (ch < 0x20) return;
  if (ch < 0x7F) {
    const char c = static_cast<char>(ch);
    output_.Put(std::string_view(&c, 1));
  } else {
    output_.Put(charset_.Glyph(ch));
  }
  // With 80 columns, a character put at column 79 sends CR LF at once, so column_ never rests at
  // 80.
  if (++column_ >= columns_) {
    column_ = 0;
    output_.Put("\r\n");
  }
}

void TextScreen::SetColumns(int columns) {
  columns_ = columns;
  column_ = std::min(column_, columns - 1);
}

}  // namespace barchart::platform
