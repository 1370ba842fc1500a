// The window's keys: what SDL reports typed into the window, as the keys and
// the Break that the same keys give on a terminal.
#pragma once

#include <SDL2/SDL_keyboard.h>

#include <string_view>

#include "platform/console/input/key_decoder.h"

namespace barchart::platform {

// A key pressed in the window (SDL_KEYDOWN). Ctrl+Pause is the Break; a key
// that types a character gives nothing here (its text follows), unless Ctrl
// or Alt is held with it.
void OnWindowKeyDown(const SDL_Keysym& key, KeySink& sink);

// Text typed into the window (SDL_TEXTINPUT): UTF-8 read by the terminal's
// rules, each character stored as code page 437.
void OnWindowText(std::string_view text, KeySink& sink);

}  // namespace barchart::platform
