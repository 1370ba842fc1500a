// The keyboard decoder.
//
// Plain bytes are keys at once. UTF-8 is decoded and stored as code page 437;
// every byte that is not valid UTF-8 gives '?'. Esc starts an escape: a CSI
// or SS3 sequence for a key without a character code (the application
// keypad's SS3 forms are the digits, Enter and operators they stand for), a
// string (DCS, APC, OSC, PM, SOS) that is read up to its end and dropped, or
// an Alt combination. A mouse report is dropped whole, the X10 form (CSI M
// and three raw bytes, any values) included. Whatever is still pending
// kEscTimeoutMs after its last byte is settled by Timeout(), and a byte that
// comes later than that settles it first, so every decision depends on the
// timestamps alone. While answers to the program's queries are awaited, a
// lone Esc and a sequence that can still become one of them wait longer,
// and an answer that goes on too long is dropped with all that goes on
// with it (see AwaitAnswers).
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

constexpr std::uint8_t kUnknown = '?';
constexpr int kParamLimit = std::numeric_limits<int>::max();
constexpr int kMaxModifier = 16;  // shift, alt, ctrl and meta bits, plus 1.
// The modifiers rxvt marks by the final byte: ^ Ctrl, @ Ctrl-Shift.
constexpr int kCtrlModifier = 5;
constexpr int kCtrlShiftModifier = 6;
constexpr int kShiftModifier = 2;

// CSI and SS3 sequences ending in a letter: ESC [ A, ESC O P, ESC [ 1;5 C.
constexpr std::string_view kLetterFinals = "ABCDEFHPQRSZ";
constexpr PcKey kLetterKeys[] = {PcKey::kUp,     PcKey::kDown, PcKey::kRight, PcKey::kLeft,
                                 PcKey::kCenter, PcKey::kEnd,  PcKey::kHome,  PcKey::kF1,
                                 PcKey::kF2,     PcKey::kF3,   PcKey::kF4,    PcKey::kBackTab};
static_assert(sizeof(kLetterKeys) / sizeof(kLetterKeys[0]) == kLetterFinals.size());

// CSI n ~ sequences, by n; nothing where n names no key.
constexpr std::optional<PcKey> kNo;
constexpr std::optional<PcKey> kTildeKeys[] = {
    kNo,          PcKey::kHome, PcKey::kIns,  PcKey::kDelete,
    PcKey::kEnd,  PcKey::kPgUp, PcKey::kPgDn,  // 0-6
    PcKey::kHome, PcKey::kEnd,  kNo,          kNo,
    PcKey::kF1,   PcKey::kF2,   PcKey::kF3,  // 7-13
    PcKey::kF4,   PcKey::kF5,   kNo,          PcKey::kF6,
    PcKey::kF7,   PcKey::kF8,   PcKey::kF9,                 // 14-20
    PcKey::kF10,  kNo,          PcKey::kF11,  PcKey::kF12,  // 21-24
};

// A byte below 20h, or DEL, as its key.
Key ControlKey(std::uint8_t byte) {
  if (byte == control::kNul) return ScanKey(scan::kCtrl2);
  if (byte == control::kDel) return CharKey(control::kBackspace);
  return CharKey(byte);
}

std::uint8_t ScanFor(PcKey key, int modifier, bool alt_prefix) {
  const int bits = modifier - 1;
  const ScanCodes& codes = ScanCodesOf(key);
  std::uint8_t code = codes.plain;
  if ((bits & 0x2) || (bits & 0x8) || alt_prefix)
    code = codes.alt;
  else if (bits & 0x4)
    code = codes.ctrl;
  else if (bits & 0x1)
    code = codes.shift;
  return code != 0 ? code : codes.plain;
}

bool IsFinal(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }
bool IsParameterOrIntermediate(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }

}  // namespace

void KeyDecoder::Push(std::uint8_t byte, std::uint64_t now_ms, KeySink& sink) {
  if (state_ != State::kGround) Timeout(now_ms, sink);  // nothing waits in the ground state
  last_time_ = now_ms;
  // A byte that ends a sequence early is read again in the state it left;
  // that happens at most once per byte.
  [[maybe_unused]] int reads = 0;
  while (Handle(byte, sink) == Step::kAgain) assert(++reads <= 1 && "a byte read again and again");
}

KeyDecoder::Step KeyDecoder::Handle(std::uint8_t byte, KeySink& sink) {
  switch (state_) {
    case State::kGround: return OnGround(byte, sink);
    case State::kEsc: return OnEsc(byte, sink);
    case State::kEscEsc: return OnEscEsc(byte, sink);
    case State::kCsi:
    case State::kSs3: return OnSequence(byte, sink);
    case State::kCsiBracket: return OnCsiBracket(byte, sink);
    case State::kMouseX10: return OnMouseX10();
    case State::kString: return OnString(byte, sink);
    case State::kStringEsc: return OnStringEsc(byte, sink);
    case State::kUtf8: return OnUtf8(byte, sink);
    case State::kDroppedAnswer: return OnDroppedAnswer(byte);
  }
  assert(false && "unknown decoder state");
  return Step::kTaken;
}

KeyDecoder::Step KeyDecoder::OnGround(std::uint8_t byte, KeySink& sink) {
  if (byte >= 0x80)
    StartUtf8(byte, false, sink);
  else if (byte == control::kEsc)
    EnterEsc();
  else if (byte == control::kBreak)
    sink.OnBreak();
  else if (byte < control::kBlank || byte == control::kDel)
    sink.OnKey(ControlKey(byte));
  else
    sink.OnKey(CharKey(byte));
  return Step::kTaken;
}

void KeyDecoder::EnterEsc() {
  state_ = State::kEsc;
  sequence_began_ = last_time_;
}

KeyDecoder::Step KeyDecoder::OnEsc(std::uint8_t byte, KeySink& sink) {
  if (byte != '[' && last_time_ >= sequence_began_ + kEscTimeoutMs) {
    // An Esc held for an answer, and a byte too late to go with it.
    state_ = State::kGround;
    sink.OnKey(CharKey(control::kEsc));
    return Step::kAgain;
  }
  switch (byte) {
    case '[': BeginSequence(State::kCsi, false); return Step::kTaken;
    case 'O': BeginSequence(State::kSs3, false); return Step::kTaken;
    case 'P':  // DCS
    case 'X':  // SOS
    case ']':  // OSC
    case '^':  // PM
    case '_':  // APC
      state_ = State::kString;
      string_is_osc_ = byte == ']';
      return Step::kTaken;
    case control::kEsc: state_ = State::kEscEsc; return Step::kTaken;
    case control::kBreak: sink.OnBreak(); return Step::kTaken;
    default: break;
  }
  // Esc and a character: Alt with it.
  state_ = State::kGround;
  if (byte >= 0x80)
    StartUtf8(byte, true, sink);
  else
    sink.OnKey(ScanKey(kAltScan[byte]));
  return Step::kTaken;
}

KeyDecoder::Step KeyDecoder::OnEscEsc(std::uint8_t byte, KeySink& sink) {
  if (byte == '[') {
    BeginSequence(State::kCsi, true);
    return Step::kTaken;
  }
  if (byte == 'O') {
    BeginSequence(State::kSs3, true);
    return Step::kTaken;
  }
  if (byte == control::kBreak) {
    sink.OnBreak();
    return Step::kTaken;
  }
  sink.OnKey(ScanKey(scan::kAltEsc));
  state_ = State::kGround;
  return Step::kAgain;
}

KeyDecoder::Step KeyDecoder::OnSequence(std::uint8_t byte, KeySink& sink) {
  ++sequence_bytes_;
  if (byte >= 0x80) {
    state_ = State::kGround;
    return Step::kAgain;
  }
  if (IsFinal(byte)) {
    const bool ss3 = state_ == State::kSs3;
    state_ = State::kGround;
    Dispatch(byte, ss3, sink);
  } else if (IsParameterOrIntermediate(byte)) {
    Collect(byte);
    // An answer must have ended by its last byte.
    if (sequence_bytes_ >= kMaxAnswerBytes && AnswerBegun()) DropAnswer();
  } else {
    return OnControlInSequence(byte, sink);
  }
  return Step::kTaken;
}

// A control byte inside a CSI or SS3 sequence, as a VT handles it.
KeyDecoder::Step KeyDecoder::OnControlInSequence(std::uint8_t byte, KeySink& sink) {
  switch (byte) {
    case control::kDel: break;
    case control::kEsc: EnterEsc(); break;
    case control::kBreak: sink.OnBreak(); break;
    case control::kCan:
    case control::kSub:
      state_ = State::kGround;
      sink.OnKey(ControlKey(byte));
      break;
    default: sink.OnKey(ControlKey(byte)); break;
  }
  return Step::kTaken;
}

// ESC [ [ and a letter: the Linux console's F1-F5.
KeyDecoder::Step KeyDecoder::OnCsiBracket(std::uint8_t byte, KeySink& sink) {
  if (byte >= 'A' && byte <= 'E') {
    state_ = State::kGround;
    const auto key = static_cast<PcKey>(static_cast<int>(PcKey::kF1) + (byte - 'A'));
    sink.OnKey(ScanKey(ScanFor(key, 1, alt_)));
    return Step::kTaken;
  }
  if (byte == control::kBreak) {
    sink.OnBreak();
    return Step::kTaken;
  }
  state_ = State::kGround;
  return Step::kAgain;
}

// Button and position of an X10 mouse report, each a raw byte: data,
// whatever its value.
KeyDecoder::Step KeyDecoder::OnMouseX10() {
  if (--mouse_left_ == 0) state_ = State::kGround;
  return Step::kTaken;
}

KeyDecoder::Step KeyDecoder::OnString(std::uint8_t byte, KeySink& sink) {
  if (byte == control::kEsc) {
    state_ = State::kStringEsc;
  } else if (byte == control::kBel && string_is_osc_) {
    state_ = State::kGround;
  } else if (byte == control::kBreak) {
    sink.OnBreak();
  } else if (byte == control::kCan || byte == control::kSub) {
    state_ = State::kGround;
    sink.OnKey(ControlKey(byte));
  }
  return Step::kTaken;
}

KeyDecoder::Step KeyDecoder::OnStringEsc(std::uint8_t byte, KeySink& sink) {
  if (byte == '\\') {
    state_ = State::kGround;
    return Step::kTaken;
  }
  if (byte == control::kBreak) {
    sink.OnBreak();
    return Step::kTaken;
  }
  // Not a string terminator: the Esc begins a new sequence.
  EnterEsc();
  return Step::kAgain;
}

KeyDecoder::Step KeyDecoder::OnUtf8(std::uint8_t byte, KeySink& sink) {
  const Utf8Reader::Step step = utf8_.Push(byte);
  if (step == Utf8Reader::Step::kMore) return Step::kTaken;
  state_ = State::kGround;
  if (step == Utf8Reader::Step::kCharacter) {
    sink.OnKey(utf8_alt_ ? ScanKey(scan::kNone) : CharKey(Cp437FromUnicode(utf8_.CodePoint())));
    return Step::kTaken;
  }
  // Cut short: the bytes so far are one unknown character.
  sink.OnKey(utf8_alt_ ? ScanKey(scan::kNone) : CharKey(kUnknown));
  return Step::kAgain;
}

// The rest of a dropped answer: its parameter and intermediate bytes, up to
// and with its final byte.
KeyDecoder::Step KeyDecoder::OnDroppedAnswer(std::uint8_t byte) {
  if (IsParameterOrIntermediate(byte)) return Step::kTaken;
  state_ = State::kGround;
  return IsFinal(byte) ? Step::kTaken : Step::kAgain;
}

void KeyDecoder::Timeout(std::uint64_t now_ms, KeySink& sink) {
  if (now_ms >= Due()) Settle(sink);
}

std::optional<std::uint64_t> KeyDecoder::Deadline() const {
  const std::uint64_t due = Due();
  if (due == kNothingDue) return std::nullopt;
  return due;
}

std::uint64_t KeyDecoder::Due() const {
  if (state_ == State::kGround) return kNothingDue;
  // An answer, and what goes on with one dropped, wait for their next byte
  // until the latest an answer may begin, and after that while their bytes
  // keep coming: however a slow link splits it, no byte of it is a key.
  if (state_ == State::kDroppedAnswer || AnswerBegun())
    return std::max(answers_hard_until_, last_time_ + kAnswerGraceMs);
  return last_time_ + kEscTimeoutMs;
}

void KeyDecoder::AwaitAnswers(std::uint64_t until_ms, std::optional<std::uint64_t> hard_until_ms) {
  answers_until_ = until_ms;
  answers_hard_until_ = hard_until_ms.value_or(until_ms + kAnswerOvertimeMs);
}

// A lone Esc may be the first byte of an answer as well.
bool KeyDecoder::AnswerBegun() const {
  if (!answers_until_ || sequence_began_ >= answers_hard_until_) return false;
  if (state_ == State::kEsc) return true;
  return state_ == State::kCsi && AnswerSoFar() != Answer::kNone;
}

void KeyDecoder::DropAnswer() { state_ = State::kDroppedAnswer; }

KeyDecoder::Answer KeyDecoder::AnswerSoFar() const {
  if (malformed_ || intermediate_ != 0) return Answer::kNone;
  // ESC [ ? ... c, the attributes answer.
  if (private_marker_ == '?') return Answer::kAttributes;
  if (private_marker_ != 0 || param_count_ > 3) return Answer::kNone;
  // ESC [, and ESC [ 4 or ESC [ 6 cut before their first ';'.
  if (param_count_ == 0) return Answer::kUndecided;
  const bool pixel_size = params_[0] == 4 || params_[0] == 6;
  if (param_count_ == 1) return pixel_size ? Answer::kUndecided : Answer::kNone;
  // ESC [ 4 ; ... t and ESC [ 6 ; ... t, the pixel sizes.
  return pixel_size ? Answer::kPixelSize : Answer::kNone;
}

void KeyDecoder::Reset() {
  state_ = State::kGround;
  alt_ = false;
  utf8_.Reset();
  utf8_alt_ = false;
}

void KeyDecoder::Settle(KeySink& sink) {
  const State state = state_;
  state_ = State::kGround;
  switch (state) {
    case State::kEsc: sink.OnKey(CharKey(control::kEsc)); break;
    case State::kEscEsc: sink.OnKey(ScanKey(scan::kAltEsc)); break;
    case State::kUtf8:
      utf8_.Reset();
      sink.OnKey(utf8_alt_ ? ScanKey(scan::kNone) : CharKey(kUnknown));
      break;
    default: break;  // an unfinished sequence, answer or string is dropped
  }
}

void KeyDecoder::BeginSequence(State state, bool alt) {
  state_ = state;
  alt_ = alt;
  sequence_bytes_ = 2;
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
  CollectParameter(byte);
}

void KeyDecoder::CollectParameter(std::uint8_t byte) {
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
  if (!ss3 && DispatchAnswer(final_byte, sink)) return;
  DispatchKey(final_byte, ss3, sink);
}

// The terminal's answer to one of our queries, if the sequence is one.
bool KeyDecoder::DispatchAnswer(std::uint8_t final_byte, KeySink& sink) {
  const Answer answer = AnswerSoFar();
  if (answer == Answer::kAttributes && final_byte == 'c') {
    DeviceAttributes attributes;
    std::copy_n(params_.begin(), param_count_, attributes.params.begin());
    attributes.count = param_count_;
    // ESC ESC [ ? ... c: an Esc typed just before the answer came.
    if (alt_) sink.OnKey(CharKey(control::kEsc));
    // It is the last answer: none is awaited any more.
    answers_until_.reset();
    sink.OnDeviceAttributes(attributes);
    return true;
  }
  if (answer == Answer::kPixelSize && final_byte == 't' && param_count_ == 3) {
    if (alt_) sink.OnKey(CharKey(control::kEsc));
    PixelSizeReport report;
    report.of = params_[0] == 4 ? PixelSizeReport::Of::kTextArea : PixelSizeReport::Of::kCell;
    report.height = params_[1];
    report.width = params_[2];
    sink.OnPixelSize(report);
    return true;
  }
  return false;
}

void KeyDecoder::DispatchKey(std::uint8_t final_byte, bool ss3, KeySink& sink) {
  if (private_marker_ != 0 || intermediate_ != 0 || param_dropped_ || param_count_ > 2) return;
  if (ss3) {
    if (const std::optional<Key> key = KeypadKey(final_byte)) return sink.OnKey(*key);
  }
  if (!ss3 && final_byte == 'M' && param_count_ == 0) {
    // CSI M: an X10 mouse report, whose three bytes follow.
    state_ = State::kMouseX10;
    mouse_left_ = 3;
    return;
  }
  if (!ss3 && final_byte == '[') {
    // The Linux console's F1-F5: ESC [ [ A to ESC [ [ E.
    if (param_count_ == 0) state_ = State::kCsiBracket;
    return;
  }
  const bool tilde = !ss3 && (final_byte == '~' || final_byte == '^' || final_byte == '@');
  const std::optional<Chord> chord = tilde ? TildeChord(final_byte) : LetterChord(final_byte, ss3);
  if (!chord) return;
  const int modifier = chord->modifier == 0 ? 1 : chord->modifier;
  if (modifier > kMaxModifier) return;
  sink.OnKey(ScanKey(ScanFor(chord->key, modifier, alt_)));
}

// ESC [ 3 ~, ESC [ 3;5 ~; rxvt marks Ctrl with ^ and Ctrl-Shift with @.
std::optional<KeyDecoder::Chord> KeyDecoder::TildeChord(std::uint8_t final_byte) const {
  const int first = param_count_ >= 1 ? params_[0] : 0;
  if (first >= static_cast<int>(std::size(kTildeKeys)) || !kTildeKeys[first]) return std::nullopt;
  const PcKey key = *kTildeKeys[first];
  if (final_byte == '~') return Chord{key, param_count_ >= 2 ? params_[1] : 0};
  if (param_count_ != 1) return std::nullopt;
  return Chord{key, final_byte == '^' ? kCtrlModifier : kCtrlShiftModifier};
}

std::optional<KeyDecoder::Chord> KeyDecoder::LetterChord(std::uint8_t final_byte, bool ss3) const {
  if (final_byte >= 'a' && final_byte <= 'd') {
    // rxvt: ESC [ a is Shift-Up, ESC O a is Ctrl-Up.
    if (param_count_ != 0) return std::nullopt;
    return Chord{kLetterKeys[final_byte - 'a'], ss3 ? kCtrlModifier : kShiftModifier};
  }
  const auto at = kLetterFinals.find(static_cast<char>(final_byte));
  if (at == kLetterFinals.npos) return std::nullopt;
  const PcKey key = kLetterKeys[at];
  const int first = param_count_ >= 1 ? params_[0] : 0;
  if (param_count_ == 2) {
    if (first > 1) return std::nullopt;
    return Chord{key, params_[1]};
  }
  // SS3 sends the modifier alone (ESC O 5 A); CSI 1 A is the plain key.
  if (param_count_ == 1 && ss3) return Chord{key, first};
  if (param_count_ == 1 && first > 1) return std::nullopt;
  return Chord{key, 1};
}

// ESC O p to ESC O y, the application keypad's digits; M its Enter, and its
// plus, minus, point, times and divide.
std::optional<Key> KeyDecoder::KeypadKey(std::uint8_t final_byte) const {
  if (param_count_ != 0) return std::nullopt;
  constexpr std::string_view kFinals = "pqrstuvwxyMkmnjo";
  constexpr std::string_view kCharacters = "0123456789\r+-.*/";
  static_assert(kFinals.size() == kCharacters.size());
  const auto at = kFinals.find(static_cast<char>(final_byte));
  if (at == kFinals.npos) return std::nullopt;
  const auto ch = static_cast<std::uint8_t>(kCharacters[at]);
  return alt_ ? ScanKey(kAltScan[ch]) : CharKey(ch);
}

void KeyDecoder::StartUtf8(std::uint8_t byte, bool alt, KeySink& sink) {
  if (utf8_.Push(byte) == Utf8Reader::Step::kInvalid) {
    // A continuation byte alone, C0h, C1h, F5h to FFh.
    sink.OnKey(alt ? ScanKey(scan::kNone) : CharKey(kUnknown));
    return;
  }
  utf8_alt_ = alt;
  state_ = State::kUtf8;
}

}  // namespace barchart::platform
