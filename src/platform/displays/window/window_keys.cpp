// The window's keys.
#include "platform/displays/window/window_keys.h"

#include <optional>

#include "platform/console/input/key.h"
#include "platform/console/input/utf8.h"
#include "platform/console/output/cp437.h"

namespace barchart::platform {
namespace {

// Stands for input that is not valid UTF-8: one for each broken sequence, not one for each byte of
// it.
constexpr std::uint8_t kUnknown = '?';

// The keys without a character code.
std::optional<PcKey> PcKeyOf(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_UP: return PcKey::kUp;
    case SDLK_DOWN: return PcKey::kDown;
    case SDLK_LEFT: return PcKey::kLeft;
    case SDLK_RIGHT: return PcKey::kRight;
    case SDLK_HOME: return PcKey::kHome;
    case SDLK_END: return PcKey::kEnd;
    case SDLK_PAGEUP: return PcKey::kPgUp;
    case SDLK_PAGEDOWN: return PcKey::kPgDn;
    case SDLK_INSERT: return PcKey::kIns;
    case SDLK_DELETE: return PcKey::kDelete;
    case SDLK_F11: return PcKey::kF11;
    case SDLK_F12: return PcKey::kF12;
    default: break;
  }
  // SDL numbers F1 to F10 in one run, so the distance from F1 carries over: F3 is two past SDLK_F1
  // and becomes two past kF1. This needs PcKey to keep its ten in the same order.
  if (sym >= SDLK_F1 && sym <= SDLK_F10) return static_cast<PcKey>(static_cast<int>(PcKey::kF1) + (sym - SDLK_F1));
  return std::nullopt;
}

// The keys whose character is a control code.
std::optional<std::uint8_t> ControlCodeOf(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return control::kEnter;
    case SDLK_ESCAPE: return control::kEsc;
    case SDLK_BACKSPACE: return control::kBackspace;
    case SDLK_TAB: return control::kTab;
    default: return std::nullopt;
  }
}

bool IsModifierOnly(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_CAPSLOCK:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_SCROLLLOCK:
    case SDLK_MODE: return true;
    default: return false;
  }
}

}  // namespace

void OnWindowKeyDown(const SDL_Keysym& key, KeySink& sink) {
  const bool ctrl = (key.mod & KMOD_CTRL) != 0;
  const bool alt = (key.mod & KMOD_ALT) != 0;
  // The scancode names the physical key, so Pause is still known where the layout gives it another
  // keycode under Ctrl. Tested first, so that no later branch takes the key.
  if (ctrl && (key.sym == SDLK_PAUSE || key.scancode == SDL_SCANCODE_PAUSE)) {
    sink.OnBreak();
    return;
  }
  // Must come before the last test below: modifier keycodes lie above kDel, and a Shift pressed
  // alone would otherwise count as a key.
  if (IsModifierOnly(key.sym)) return;
  if (const auto code = ControlCodeOf(key.sym)) {
    sink.OnKey(CharKey(*code));
    return;
  }
  // The plain scan code is sent whatever modifiers are held, so Ctrl+Left and Left are the same
  // key here.
  if (const auto pc_key = PcKeyOf(key.sym)) {
    sink.OnKey(ScanKey(ScanCodesOf(*pc_key).plain));
    return;
  }
  // Ctrl wins over Alt where both are held and the key is '@' or above. Ctrl+1 is below '@', so
  // without Alt it gives nothing.
  if (key.sym >= control::kBlank && key.sym < control::kDel) {
    // Plain characters arrive as text; with Ctrl or Alt there is none.
    if (ctrl && key.sym >= '@')
      sink.OnKey(CharKey(static_cast<std::uint8_t>(key.sym & control::kCtrlMask)));
    else if (alt)
      sink.OnKey(ScanKey(scan::kNone));
    return;
  }
  if (key.sym != SDLK_UNKNOWN && key.sym >= control::kDel) sink.OnKey(ScanKey(scan::kNone));
}

void OnWindowText(std::string_view text, KeySink& sink) {
  Utf8Reader reader;
  // The step forward is at the foot of the loop, because one case must leave i where it is.
  for (std::size_t i = 0; i < text.size();) {
    switch (reader.Push(static_cast<std::uint8_t>(text[i]))) {
      case Utf8Reader::Step::kMore: break;
      case Utf8Reader::Step::kCharacter: sink.OnKey(CharKey(Cp437FromUnicode(reader.CodePoint()))); break;
      case Utf8Reader::Step::kInvalid: sink.OnKey(CharKey(kUnknown)); break;
      // The byte that broke the sequence may start a character of its own: E2 82 41 gives the
      // unknown mark, then 'A'.
      case Utf8Reader::Step::kCutShort: sink.OnKey(CharKey(kUnknown)); continue;  // the byte is read again
    }
    ++i;
  }
  // The reader lasts for this call only, so a character left unfinished at the end of the text is
  // reported now and not joined to the next text.
  if (reader.Pending()) sink.OnKey(CharKey(kUnknown));
}

}  // namespace barchart::platform
