// The window's keys: SDL's key and text events as the keys the same keys
// give on a terminal.
#include "platform/displays/window/window_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace barchart::platform {
namespace {

// The keys told to the sink, a Break as the key FFh/FFh.
constexpr Key kBreakSeen{0xFF, 0xFF};

// Keeps what arrives in order, with a Break in its place among the keys, so one comparison of
// vectors checks both. The two answer callbacks fail the test if they are called.
class KeyList : public KeySink {
 public:
  void OnKey(Key key) override { keys.push_back(key); }
  void OnBreak() override { keys.push_back(kBreakSeen); }
  void OnDeviceAttributes(const DeviceAttributes&) override { ADD_FAILURE() << "the window gives no answers"; }
  void OnPixelSize(const PixelSizeReport&) override { ADD_FAILURE() << "the window gives no answers"; }
  std::vector<Key> keys;
};

// Calls the key handler directly with a zeroed keysym, so no window or event queue is needed. The
// fresh sink means the result holds the keys of this one event.
std::vector<Key> KeyDown(SDL_Keycode sym, Uint16 mod = KMOD_NONE, SDL_Scancode code = SDL_SCANCODE_UNKNOWN) {
  SDL_Keysym key{};
  key.sym = sym;
  key.mod = mod;
  key.scancode = code;
  KeyList sink;
  OnWindowKeyDown(key, sink);
  return sink.keys;
}

// The whole text goes in with one call, so a character cut off at its end must be settled before
// the call returns.
std::vector<Key> Text(const std::string& text) {
  KeyList sink;
  OnWindowText(text, sink);
  return sink.keys;
}

std::vector<Key> Chars(const std::string& text) {
  std::vector<Key> keys;
  for (char c : text) keys.push_back(CharKey(static_cast<std::uint8_t>(c)));
  return keys;
}

// An empty list and ScanKey(0) are different results: Shift alone gives no key at all, while Print
// Screen gives a key without a code, which still counts as a key press. Ctrl with a letter gives
// its place in the alphabet, so D is 04h. F1 to F10 run from 3Bh to 44h, but F12 is 86h and not
// 46h, so it can't be counted on from F1.
TEST(WindowKeys, KeysGiveWhatTheTerminalGivesForThem) {
  const struct {
    const char* name;
    SDL_Keycode sym;
    Uint16 mod;
    std::vector<Key> expected;
  } cases[] = {
      {"Enter", SDLK_RETURN, KMOD_NONE, {CharKey(0x0D)}},
      {"keypad Enter", SDLK_KP_ENTER, KMOD_NONE, {CharKey(0x0D)}},
      {"Esc", SDLK_ESCAPE, KMOD_NONE, {CharKey(0x1B)}},
      {"Backspace", SDLK_BACKSPACE, KMOD_NONE, {CharKey(0x08)}},
      {"Tab", SDLK_TAB, KMOD_NONE, {CharKey(0x09)}},
      {"Up", SDLK_UP, KMOD_NONE, {ScanKey(0x48)}},
      {"Left", SDLK_LEFT, KMOD_NONE, {ScanKey(0x4B)}},
      {"Delete", SDLK_DELETE, KMOD_NONE, {ScanKey(0x53)}},
      {"Page Down", SDLK_PAGEDOWN, KMOD_NONE, {ScanKey(0x51)}},
      {"F1", SDLK_F1, KMOD_NONE, {ScanKey(0x3B)}},
      {"F10", SDLK_F10, KMOD_NONE, {ScanKey(0x44)}},
      {"F12", SDLK_F12, KMOD_NONE, {ScanKey(0x86)}},
      {"a letter: its text follows", SDLK_a, KMOD_NONE, {}},
      {"a digit: its text follows", SDLK_5, KMOD_LSHIFT, {}},
      {"Ctrl-A", SDLK_a, KMOD_LCTRL, {CharKey(0x01)}},
      {"Ctrl-D", SDLK_d, KMOD_RCTRL, {CharKey(0x04)}},
      {"Alt-A: no PC code here", SDLK_a, KMOD_LALT, {ScanKey(0)}},
      {"Shift alone", SDLK_LSHIFT, KMOD_LSHIFT, {}},
      {"Caps Lock", SDLK_CAPSLOCK, KMOD_NONE, {}},
      {"Pause without Ctrl", SDLK_PAUSE, KMOD_NONE, {ScanKey(0)}},
      {"a key with no code", SDLK_PRINTSCREEN, KMOD_NONE, {ScanKey(0)}},
      {"Ctrl+Pause is the Break", SDLK_PAUSE, KMOD_LCTRL, {kBreakSeen}},
  };
  // The scan code is left unknown for these rows, so they must be decided by the key symbol and
  // modifiers.
  for (const auto& c : cases) EXPECT_EQ(KeyDown(c.sym, c.mod), c.expected) << c.name;
  // Some servers report Ctrl+Pause as Break with only the scan code left.
  EXPECT_EQ(KeyDown(SDLK_CANCEL, KMOD_RCTRL, SDL_SCANCODE_PAUSE), std::vector<Key>{kBreakSeen});
}

// The number of question marks is the point. A whole character without a code gives one, and so
// does a valid beginning cut short, as E2h 82h at the end. Where the second byte is not allowed
// after the first, as A0h after EDh, the bytes are refused singly, so the surrogate gives three.
TEST(WindowKeys, TypedTextIsReadByTheTerminalsStrictUtf8Rules) {
  // Literals such as "\x80" "1" are split because a hex escape takes in all hex digits that
  // follow, and the 1 would become part of it.
  const struct {
    const char* name;
    std::string text;
    std::vector<Key> expected;
  } cases[] = {
      {"ASCII", "12", Chars("12")},
      {"e acute is 82h", "\xc3\xa9", {CharKey(0x82)}},
      {"a character code page 437 lacks", "\xe2\x82\xac", Chars("?")},
      {"overlong slash", "\xc0\xaf", Chars("??")},
      {"surrogate", "\xed\xa0\x80", Chars("???")},
      {"above U+10FFFF", "\xf4\x90\x80\x80", Chars("????")},
      {"stray continuation",
       "\x80"
       "1",
       Chars("?1")},
      {"cut short by ASCII, which is kept",
       "\xc3"
       "5",
       Chars("?5")},
      {"cut short at the end", "7\xe2\x82", Chars("7?")},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace barchart::platform
