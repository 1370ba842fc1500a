// The keyboard decoder.
//
// Plain bytes are keys at once. UTF-8 is decoded and stored as code page 437;
// every byte that is not valid UTF-8 gives '?'. Esc starts an escape: a CSI
// or SS3 sequence for a key without a character code, a string (DCS, APC,
// OSC, PM, SOS) that is read up to its end and dropped, or an Alt
// combination. Whatever is still pending kEscTimeoutMs after its last byte is
// settled by Timeout(), and a byte that comes later than that settles it
// first, so every decision depends on the timestamps alone. While answers to
// the program's queries are awaited, a sequence that can still become one
// of them waits longer (see AwaitAnswers).
//
// Control bytes inside a sequence are handled as a VT handles them: 1Ch
// (Ctrl-\ ) is the Break at once and the sequence goes on; Esc abandons the
// sequence and starts a new one; CAN and SUB (Ctrl-X, Ctrl-Z) abandon it and
// are their keys; any other C0 byte is its key and the sequence goes on; DEL
// is passed over. A byte of 80h or above abandons a CSI or SS3 sequence and
// is read afresh.
#include "platform/console/key_decoder.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <string_view>

#include "platform/console/cp437.h"

namespace barchart::platform {
namespace {

constexpr std::uint8_t kEscByte = 0x1B;
constexpr std::uint8_t kBreakByte = 0x1C;  // Ctrl-\ (backslash)
constexpr std::uint8_t kBackspace = 0x08;
constexpr std::uint8_t kDelByte = 0x7F;
constexpr std::uint8_t kCan = 0x18;
constexpr std::uint8_t kSub = 0x1A;
constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kUnknown = '?';
constexpr std::uint8_t kScanCtrl2 = 0x03;  // Ctrl-@ / Ctrl-Space: NUL.
constexpr std::uint8_t kScanAltEsc = 0x01;
constexpr int kParamLimit = std::numeric_limits<int>::max();
constexpr int kMaxModifier = 16;  // shift, alt, ctrl and meta bits, plus 1.

// Keys without a character code, and their PC scan codes plain, with Shift,
// with Ctrl and with Alt. A 0 means the PC has no such variant and the
// plain code stands for it.
enum KeyId : std::uint8_t {
  kUp,
  kDown,
  kRight,
  kLeft,
  kCenter,
  kEnd,
  kHome,
  kIns,
  kDelete,
  kPgUp,
  kPgDn,
  kBackTab,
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
  kNoKey,
};

struct ScanCodes {
  std::uint8_t plain, shift, ctrl, alt;
};

constexpr ScanCodes kScanCodes[] = {
    {0x48, 0, 0x8D, 0x98},                                                         // Up
    {0x50, 0, 0x91, 0xA0},                                                         // Down
    {0x4D, 0, 0x74, 0x9D},                                                         // Right
    {0x4B, 0, 0x73, 0x9B},                                                         // Left
    {0x4C, 0, 0x8F, 0},                                                            // keypad 5
    {0x4F, 0, 0x75, 0x9F},                                                         // End
    {0x47, 0, 0x77, 0x97},                                                         // Home
    {0x52, 0, 0x92, 0xA2},                                                         // Insert
    {0x53, 0, 0x93, 0xA3},                                                         // Delete
    {0x49, 0, 0x84, 0x99},                                                         // Page Up
    {0x51, 0, 0x76, 0xA1},                                                         // Page Down
    {0x0F, 0x0F, 0x94, 0xA5},                                                      // Shift-Tab
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A},  // F1-F3
    {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D},  // F4-F6
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70},  // F7-F9
    {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},  // F10-F12
};
static_assert(sizeof(kScanCodes) / sizeof(kScanCodes[0]) == kNoKey);

// CSI and SS3 sequences ending in a letter: ESC [ A, ESC O P, ESC [ 1;5 C.
constexpr std::string_view kLetterFinals = "ABCDEFHPQRSZ";
constexpr KeyId kLetterKeys[] = {kUp, kDown, kRight, kLeft, kCenter, kEnd, kHome, kF1, kF2, kF3, kF4, kBackTab};
static_assert(sizeof(kLetterKeys) / sizeof(kLetterKeys[0]) == kLetterFinals.size());

// CSI n ~ sequences, by n.
constexpr KeyId kTildeKeys[] = {
    kNoKey, kHome, kIns,   kDelete, kEnd, kPgUp, kPgDn,  kHome, kEnd, kNoKey,  // 0-9
    kNoKey, kF1,   kF2,    kF3,     kF4,  kF5,   kNoKey, kF6,   kF7,  kF8,     // 10-19
    kF9,    kF10,  kNoKey, kF11,    kF12,                                      // 20-24
};

// The PC scan code of Alt with each ASCII character: the scan code of the
// key that types it, shifted or not; 0 where the PC gives Alt no code.
constexpr std::array<std::uint8_t, 128> kAltScan = [] {
  std::array<std::uint8_t, 128> table{};
  const auto row = [&table](std::string_view lower, std::string_view upper, std::uint8_t first) {
    for (std::size_t i = 0; i < lower.size(); ++i) {
      const auto scan = static_cast<std::uint8_t>(first + i);
      table[static_cast<std::uint8_t>(lower[i])] = scan;
      table[static_cast<std::uint8_t>(upper[i])] = scan;
    }
  };
  row("qwertyuiop[]", "QWERTYUIOP{}", 0x10);
  row("asdfghjkl;'`", "ASDFGHJKL:\"~", 0x1E);
  row("\\zxcvbnm,./", "|ZXCVBNM<>?", 0x2B);
  row("1234567890-=", "!@#$%^&*()_+", 0x78);
  table[' '] = 0x39;
  table['\t'] = 0xA5;
  table['\r'] = 0x1C;
  table[kBackspace] = 0x0E;
  table[kDelByte] = 0x0E;
  table[kEscByte] = kScanAltEsc;
  return table;
}();

// A byte below 20h, or DEL, as its key.
Key ControlKey(std::uint8_t byte) {
  if (byte == 0) return ScanKey(kScanCtrl2);
  if (byte == kDelByte) return CharKey(kBackspace);
  return CharKey(byte);
}

std::uint8_t ScanFor(KeyId key, int modifier, bool alt_prefix) {
  const int bits = modifier - 1;
  const ScanCodes& codes = kScanCodes[key];
  std::uint8_t scan = codes.plain;
  if ((bits & 0x2) || (bits & 0x8) || alt_prefix)
    scan = codes.alt;
  else if (bits & 0x4)
    scan = codes.ctrl;
  else if (bits & 0x1)
    scan = codes.shift;
  return scan != 0 ? scan : codes.plain;
}

}  // namespace

void KeyDecoder::Push(std::uint8_t byte, std::uint64_t now_ms, KeySink& sink) {
  Timeout(now_ms, sink);
  last_time_ = now_ms;

  // A byte that ends a sequence early is read again from the ground state;
  // that happens at most once per byte.
  for (;;) {
    switch (state_) {
      case State::kGround:
        if (byte >= 0x80) {
          StartUtf8(byte, false, sink);
        } else if (byte == kEscByte) {
          state_ = State::kEsc;
        } else if (byte == kBreakByte) {
          sink.OnBreak();
        } else if (byte < 0x20 || byte == kDelByte) {
          sink.OnKey(ControlKey(byte));
        } else {
          sink.OnKey(CharKey(byte));
        }
        return;

      case State::kEsc:
        switch (byte) {
          case '[': BeginSequence(State::kCsi, false); return;
          case 'O': BeginSequence(State::kSs3, false); return;
          case 'P':
          case 'X':
          case ']':
          case '^':
          case '_':
            state_ = State::kString;
            string_is_osc_ = byte == ']';
            return;
          case kEscByte: state_ = State::kEscEsc; return;
          case kBreakByte: sink.OnBreak(); return;
          default: break;
        }
        state_ = State::kGround;
        if (byte >= 0x80)
          StartUtf8(byte, true, sink);
        else
          sink.OnKey(ScanKey(kAltScan[byte]));
        return;

      case State::kEscEsc:
        if (byte == '[') return BeginSequence(State::kCsi, true);
        if (byte == 'O') return BeginSequence(State::kSs3, true);
        if (byte == kBreakByte) return sink.OnBreak();
        sink.OnKey(ScanKey(kScanAltEsc));
        state_ = State::kGround;
        continue;

      case State::kCsi:
      case State::kSs3:
        if (byte >= 0x80) {
          state_ = State::kGround;
          continue;
        }
        if (byte >= 0x40 && byte <= 0x7E) {
          const bool ss3 = state_ == State::kSs3;
          state_ = State::kGround;
          return Dispatch(byte, ss3, sink);
        }
        if (byte >= 0x20 && byte <= 0x3F) return Collect(byte);
        if (byte == kDelByte) return;
        if (byte == kEscByte) {
          state_ = State::kEsc;
          return;
        }
        if (byte == kBreakByte) return sink.OnBreak();
        if (byte == kCan || byte == kSub) state_ = State::kGround;
        return sink.OnKey(ControlKey(byte));

      case State::kCsiBracket:
        if (byte >= 'A' && byte <= 'E') {
          state_ = State::kGround;
          return sink.OnKey(ScanKey(ScanFor(static_cast<KeyId>(kF1 + (byte - 'A')), 1, alt_)));
        }
        if (byte == kBreakByte) return sink.OnBreak();
        state_ = State::kGround;
        continue;

      case State::kString:
        if (byte == kEscByte) {
          state_ = State::kStringEsc;
        } else if (byte == kBel && string_is_osc_) {
          state_ = State::kGround;
        } else if (byte == kBreakByte) {
          sink.OnBreak();
        } else if (byte == kCan || byte == kSub) {
          state_ = State::kGround;
          sink.OnKey(ControlKey(byte));
        }
        return;

      case State::kStringEsc:
        if (byte == '\\') {
          state_ = State::kGround;
          return;
        }
        if (byte == kBreakByte) return sink.OnBreak();
        // Not a string terminator: the Esc begins a new sequence.
        state_ = State::kEsc;
        continue;

      case State::kUtf8:
        if (byte >= utf8_low_ && byte <= utf8_high_) {
          code_point_ = (code_point_ << 6) | (byte & 0x3Fu);
          utf8_low_ = 0x80;
          utf8_high_ = 0xBF;
          if (--utf8_need_ == 0) {
            state_ = State::kGround;
            sink.OnKey(utf8_alt_ ? ScanKey(0) : CharKey(Cp437FromUnicode(code_point_)));
          }
          return;
        }
        // Cut short: the bytes so far are one unknown character.
        state_ = State::kGround;
        sink.OnKey(utf8_alt_ ? ScanKey(0) : CharKey(kUnknown));
        continue;
    }
    assert(false && "unknown decoder state");
    return;
  }
}

void KeyDecoder::Timeout(std::uint64_t now_ms, KeySink& sink) {
  if (const auto deadline = Deadline(); deadline && now_ms >= *deadline) Settle(sink);
}

std::optional<std::uint64_t> KeyDecoder::Deadline() const {
  if (state_ == State::kGround) return std::nullopt;
  // An answer begun while answers were awaited is read to its end: until
  // the time for them runs out, then while its bytes keep coming.
  if (answers_until_ && sequence_began_ < *answers_until_ && AnswerBegun())
    return std::max(*answers_until_, last_time_ + kAnswerGraceMs);
  return last_time_ + kEscTimeoutMs;
}

void KeyDecoder::AwaitAnswers(std::uint64_t until_ms) { answers_until_ = until_ms; }

bool KeyDecoder::AnswerBegun() const {
  if (state_ != State::kCsi || malformed_ || intermediate_ != 0) return false;
  // ESC [ ? ... c, the attributes answer.
  if (private_marker_ == '?') return true;
  // ESC [ 4 ; ... t and ESC [ 6 ; ... t, the pixel sizes.
  return private_marker_ == 0 && param_count_ >= 2 && param_count_ <= 3 && (params_[0] == 4 || params_[0] == 6);
}

void KeyDecoder::Reset() {
  state_ = State::kGround;
  alt_ = false;
  utf8_alt_ = false;
}

void KeyDecoder::Settle(KeySink& sink) {
  const State state = state_;
  state_ = State::kGround;
  switch (state) {
    case State::kEsc: sink.OnKey(CharKey(kEscByte)); break;
    case State::kEscEsc: sink.OnKey(ScanKey(kScanAltEsc)); break;
    case State::kUtf8: sink.OnKey(utf8_alt_ ? ScanKey(0) : CharKey(kUnknown)); break;
    default: break;  // an unfinished sequence or string is dropped
  }
}

void KeyDecoder::BeginSequence(State state, bool alt) {
  state_ = state;
  alt_ = alt;
  sequence_began_ = last_time_;
  param_count_ = 0;
  param_dropped_ = false;
  in_subparam_ = false;
  malformed_ = false;
  private_marker_ = 0;
  intermediate_ = 0;
}

void KeyDecoder::Collect(std::uint8_t byte) {
  if (byte <= 0x2F) {
    intermediate_ = byte;
    return;
  }
  if (byte >= 0x3C) {
    if (param_count_ > 0 || private_marker_ != 0 || intermediate_ != 0) malformed_ = true;
    private_marker_ = byte;
    return;
  }
  // Digits, ';' and ':' belong before any intermediate byte.
  if (intermediate_ != 0) {
    malformed_ = true;
    return;
  }
  if (param_count_ == 0) {
    params_[0] = 0;
    param_count_ = 1;
  }
  if (byte == ';') {
    in_subparam_ = false;
    if (param_count_ < params_.size())
      params_[param_count_++] = 0;
    else
      param_dropped_ = true;
  } else if (byte == ':') {
    in_subparam_ = true;
  } else if (!in_subparam_ && !param_dropped_) {
    int& value = params_[param_count_ - 1];
    const int digit = byte - '0';
    value = value > (kParamLimit - digit) / 10 ? kParamLimit : value * 10 + digit;
  }
}

void KeyDecoder::Dispatch(std::uint8_t final_byte, bool ss3, KeySink& sink) {
  if (malformed_) return;
  if (!ss3 && private_marker_ == '?' && final_byte == 'c' && intermediate_ == 0) {
    DeviceAttributes attributes;
    for (std::size_t i = 0; i < param_count_; ++i) attributes.params[i] = params_[i];
    attributes.count = param_count_;
    // ESC ESC [ ? ... c: an Esc typed just before the answer came.
    if (alt_) sink.OnKey(CharKey(kEscByte));
    // It is the last answer: none is awaited any more.
    answers_until_.reset();
    return sink.OnDeviceAttributes(attributes);
  }
  if (!ss3 && private_marker_ == 0 && intermediate_ == 0 && final_byte == 't' && param_count_ == 3 &&
      (params_[0] == 4 || params_[0] == 6)) {
    if (alt_) sink.OnKey(CharKey(kEscByte));
    PixelSizeReport report;
    report.of = params_[0] == 4 ? PixelSizeReport::Of::kTextArea : PixelSizeReport::Of::kCell;
    report.height = params_[1];
    report.width = params_[2];
    return sink.OnPixelSize(report);
  }
  if (private_marker_ != 0 || intermediate_ != 0 || param_dropped_ || param_count_ > 2) return;

  const int first = param_count_ >= 1 ? params_[0] : 0;
  const int second = param_count_ >= 2 ? params_[1] : 0;
  KeyId key = kNoKey;
  int modifier = 1;

  if (!ss3 && final_byte == '[') {
    // The Linux console's F1-F5: ESC [ [ A to ESC [ [ E.
    if (param_count_ == 0) state_ = State::kCsiBracket;
    return;
  }
  if (!ss3 && (final_byte == '~' || final_byte == '^' || final_byte == '@')) {
    // ESC [ 3 ~, ESC [ 3;5 ~; rxvt marks Ctrl with ^ and Ctrl-Shift with @.
    if (first < static_cast<int>(sizeof(kTildeKeys) / sizeof(kTildeKeys[0]))) key = kTildeKeys[first];
    if (final_byte == '~')
      modifier = second;
    else if (param_count_ == 1)
      modifier = final_byte == '^' ? 5 : 6;
    else
      return;
  } else if (final_byte >= 'a' && final_byte <= 'd') {
    // rxvt: ESC [ a is Shift-Up, ESC O a is Ctrl-Up.
    if (param_count_ != 0) return;
    key = kLetterKeys[final_byte - 'a'];
    modifier = ss3 ? 5 : 2;
  } else if (const auto at = kLetterFinals.find(static_cast<char>(final_byte)); at != kLetterFinals.npos) {
    key = kLetterKeys[at];
    if (param_count_ == 2) {
      if (first > 1) return;
      modifier = second;
    } else if (param_count_ == 1) {
      // SS3 sends the modifier alone (ESC O 5 A); CSI 1 A is the plain key.
      if (ss3)
        modifier = first;
      else if (first > 1)
        return;
    }
  }
  if (key == kNoKey) return;
  if (modifier == 0) modifier = 1;
  if (modifier > kMaxModifier) return;
  sink.OnKey(ScanKey(ScanFor(key, modifier, alt_)));
}

void KeyDecoder::StartUtf8(std::uint8_t byte, bool alt, KeySink& sink) {
  // The ranges of the first continuation byte rule out overlong forms,
  // surrogates and code points above U+10FFFF.
  utf8_low_ = 0x80;
  utf8_high_ = 0xBF;
  if (byte >= 0xC2 && byte <= 0xDF) {
    utf8_need_ = 1;
    code_point_ = byte & 0x1Fu;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    utf8_need_ = 2;
    code_point_ = byte & 0x0Fu;
    if (byte == 0xE0) utf8_low_ = 0xA0;
    if (byte == 0xED) utf8_high_ = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    utf8_need_ = 3;
    code_point_ = byte & 0x07u;
    if (byte == 0xF0) utf8_low_ = 0x90;
    if (byte == 0xF4) utf8_high_ = 0x8F;
  } else {
    // A continuation byte alone, C0h, C1h, F5h to FFh.
    sink.OnKey(alt ? ScanKey(0) : CharKey(kUnknown));
    return;
  }
  utf8_alt_ = alt;
  state_ = State::kUtf8;
}

}  // namespace barchart::platform
