// A key as the program sees it: a character code, or 00h and a PC scan code
// for a key that has no character (arrows, function keys, Alt combinations).
// The control codes and the scan codes are named here, once, for every place
// that makes or reads keys: the terminal's decoder, the answer line and the
// displays that take keys of their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace barchart::platform {

struct Key {
  std::uint8_t code = 0;  // character code; 0 for a key without one
  std::uint8_t scan = 0;  // PC scan code, meaningful when code is 0

  friend bool operator==(const Key&, const Key&) = default;
};

inline constexpr Key CharKey(std::uint8_t code) { return Key{code, 0}; }
inline constexpr Key ScanKey(std::uint8_t scan) { return Key{0, scan}; }

// The control codes, as bytes from the terminal and as character codes.
namespace control {
inline constexpr std::uint8_t kNul = 0x00;    // Ctrl-@, Ctrl-Space
inline constexpr std::uint8_t kCtrlA = 0x01;  // the answer line: erase it all
inline constexpr std::uint8_t kCtrlD = 0x04;  // recall one character
inline constexpr std::uint8_t kCtrlF = 0x06;  // recall the rest
inline constexpr std::uint8_t kBel = 0x07;    // ends an OSC string
inline constexpr std::uint8_t kBackspace = 0x08;
inline constexpr std::uint8_t kTab = 0x09;
inline constexpr std::uint8_t kLineFeed = 0x0A;
inline constexpr std::uint8_t kEnter = 0x0D;  // CR
inline constexpr std::uint8_t kCtrlS = 0x13;  // erase one character
inline constexpr std::uint8_t kCan = 0x18;    // Ctrl-X: abandons a sequence
inline constexpr std::uint8_t kSub = 0x1A;    // Ctrl-Z: abandons a sequence
inline constexpr std::uint8_t kEsc = 0x1B;
inline constexpr std::uint8_t kBreak = 0x1C;  // Ctrl-\ (backslash): the Break
inline constexpr std::uint8_t kBlank = 0x20;  // the first character that is no control code
inline constexpr std::uint8_t kDel = 0x7F;    // the erase key of most terminals
// Ctrl with a letter or one of @ [ \ ] ^ _ gives the control code of the
// character's low five bits.
inline constexpr std::uint8_t kCtrlMask = 0x1F;
}  // namespace control

// The keys without a character code, and their PC scan codes.
enum class PcKey : std::uint8_t {
  kUp,
  kDown,
  kRight,
  kLeft,
  kCenter,  // keypad 5
  kEnd,
  kHome,
  kIns,
  kDelete,
  kPgUp,
  kPgDn,
  kBackTab,  // Shift-Tab
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
};
inline constexpr std::size_t kPcKeyCount = 24;

// A key's scan codes plain, with Shift, with Ctrl and with Alt. A 0 means
// the PC has no such variant and the plain code stands for it.
struct ScanCodes {
  std::uint8_t plain, shift, ctrl, alt;
};

// clang-format off
inline constexpr std::array<ScanCodes, kPcKeyCount> kScanCodes = {{
    {0x48, 0, 0x8D, 0x98},  // Up
    {0x50, 0, 0x91, 0xA0},  // Down
    {0x4D, 0, 0x74, 0x9D},  // Right
    {0x4B, 0, 0x73, 0x9B},  // Left
    {0x4C, 0, 0x8F, 0},     // keypad 5
    {0x4F, 0, 0x75, 0x9F},  // End
    {0x47, 0, 0x77, 0x97},  // Home
    {0x52, 0, 0x92, 0xA2},  // Insert
    {0x53, 0, 0x93, 0xA3},  // Delete
    {0x49, 0, 0x84, 0x99},  // Page Up
    {0x51, 0, 0x76, 0xA1},  // Page Down
    {0x0F, 0x0F, 0x94, 0xA5},  // Shift-Tab
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A},  // F1-F3
    {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D},  // F4-F6
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70},  // F7-F9
    {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},  // F10-F12
}};
// clang-format on

inline constexpr const ScanCodes& ScanCodesOf(PcKey key) { return kScanCodes[static_cast<std::size_t>(key)]; }

// The scan codes that belong to no key of the table.
namespace scan {
inline constexpr std::uint8_t kNone = 0x00;    // a key the PC gives no code
inline constexpr std::uint8_t kAltEsc = 0x01;  // Alt-Esc
inline constexpr std::uint8_t kCtrl2 = 0x03;   // Ctrl-2: NUL typed
}  // namespace scan

// The PC scan code of Alt with each ASCII character: the scan code of the
// key that types it, shifted or not; 0 where the PC gives Alt no code.
inline constexpr std::array<std::uint8_t, 128> kAltScan = [] {
  std::array<std::uint8_t, 128> table{};
  const auto row = [&table](std::string_view lower, std::string_view upper, std::uint8_t first) {
    for (std::size_t i = 0; i < lower.size(); ++i) {
      const auto code = static_cast<std::uint8_t>(first + i);
      table[static_cast<std::uint8_t>(lower[i])] = code;
      table[static_cast<std::uint8_t>(upper[i])] = code;
    }
  };
  row("qwertyuiop[]", "QWERTYUIOP{}", 0x10);
  row("asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E);
  row("\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B);
  row("1234567890-=", "!@#$%^&*()_+", 0x78);
  table[' '] = 0x39;
  table[control::kTab] = 0xA5;
  table[control::kEnter] = 0x1C;
  table[control::kBackspace] = 0x0E;
  table[control::kDel] = 0x0E;
  table[control::kEsc] = scan::kAltEsc;
  return table;
}();

}  // namespace barchart::platform
