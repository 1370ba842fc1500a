// The tokenizer.
//
// Plain bytes are tokens at once: characters, and control codes. UTF-8 is
// read whole; every byte that is not valid UTF-8 is one character that is
// none. Esc starts an escape: a CSI or SS3 sequence, a string read up to its
// end (DCS, SOS, OSC, PM, APC), or an Esc before a character or a control
// code. An X10 mouse report (CSI M and three raw bytes, any values) is read
// whole, its three bytes as data. Whatever is still pending is settled by its
// owner at the Esc timeout after its last byte, or later; a byte that comes
// after an Esc's timeout has passed ends it first, so every decision depends
// on the timestamps alone.
//
// Control bytes inside a sequence are handled as a VT handles them: 1Ch (the
// Break) is given at once and the sequence goes on; Esc abandons the
// sequence and starts a new one; CAN and SUB abandon it and are given; any
// other C0 byte is given and the sequence goes on; DEL is passed over. A
// byte of 80h or above abandons a CSI or SS3 sequence and is read afresh.
#include "platform/console/input/tokenizer.h"

#include <cassert>

#include "platform/console/input/key.h"
#include "platform/console/output/escape_strings.h"

namespace barchart::platform {
namespace {

bool IsFinal(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }
bool IsControl(std::uint8_t byte) { return byte < control::kBlank || byte == control::kDel; }

}  // namespace

Tokenizer::Read Tokenizer::PushAny(std::uint8_t byte, std::uint64_t now_ms, TokenSink& sink) {
  last_time_ = now_ms;
  // A byte that ends a token early is read again in the state it left; that
  // happens at most once per byte.
  [[maybe_unused]] int reads = 0;
  for (;;) {
    const Step step = Handle(byte, sink);
    if (step == Step::kCollected) return Read::kCollected;
    if (step == Step::kTaken) return Read::kOther;
    assert(++reads <= 1 && "a byte read again and again");
  }
}

Tokenizer::Step Tokenizer::Handle(std::uint8_t byte, TokenSink& sink) {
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
    case State::kSkip: return OnSkip(byte);
  }
  assert(false && "unknown tokenizer state");
  return Step::kTaken;
}

Tokenizer::Step Tokenizer::OnGround(std::uint8_t byte, TokenSink& sink) {
  if (byte >= 0x80)
    StartUtf8(byte, false, sink);
  else if (byte == control::kEsc)
    EnterEsc();
  else if (IsControl(byte))
    sink.OnControl(byte, false);
  else
    sink.OnText(Text{byte, true, false});
  return Step::kTaken;
}

Tokenizer::Step Tokenizer::OnEsc(std::uint8_t byte, TokenSink& sink) {
  if (byte != '[' && last_time_ >= sequence_began_ + esc_timeout_) {
    // An Esc held longer (for an answer), and a byte too late to go with it.
    state_ = State::kGround;
    sink.OnControl(control::kEsc, false);
    return Step::kAgain;
  }
  if (escape_string::IsIntroducer(byte)) {
    state_ = State::kString;
    string_introducer_ = byte;
    string_head_size_ = 0;
    return Step::kTaken;
  }
  if (byte == urgent_) {
    sink.OnControl(byte, false);
    return Step::kTaken;
  }
  switch (byte) {
    case '[': BeginSequence(State::kCsi, false); return Step::kTaken;
    case 'O': BeginSequence(State::kSs3, false); return Step::kTaken;
    case control::kEsc: state_ = State::kEscEsc; return Step::kTaken;
    default: break;
  }
  // Esc and a character or a control code.
  state_ = State::kGround;
  if (byte >= 0x80)
    StartUtf8(byte, true, sink);
  else if (IsControl(byte))
    sink.OnControl(byte, true);
  else
    sink.OnText(Text{byte, true, true});
  return Step::kTaken;
}

Tokenizer::Step Tokenizer::OnEscEsc(std::uint8_t byte, TokenSink& sink) {
  if (byte == '[' || byte == 'O') {
    BeginSequence(byte == '[' ? State::kCsi : State::kSs3, true);
    return Step::kTaken;
  }
  if (byte == urgent_) {
    sink.OnControl(byte, false);
    return Step::kTaken;
  }
  sink.OnControl(control::kEsc, true);
  state_ = State::kGround;
  return Step::kAgain;
}

Tokenizer::Step Tokenizer::OnSequence(std::uint8_t byte, TokenSink& sink) {
  ++sequence_bytes_;
  if (byte >= 0x80) {
    state_ = State::kGround;
    return Step::kAgain;
  }
  if (IsFinal(byte)) {
    End(byte, sink);
    return Step::kTaken;
  }
  if (IsParameterOrIntermediate(byte)) {
    Collect(byte);
    return Step::kCollected;
  }
  return OnControlInSequence(byte, sink);
}

// A control byte inside a CSI or SS3 sequence, as a VT handles it.
Tokenizer::Step Tokenizer::OnControlInSequence(std::uint8_t byte, TokenSink& sink) {
  switch (byte) {
    case control::kDel: break;
    case control::kEsc: EnterEsc(); break;
    case control::kCan:
    case control::kSub:
      state_ = State::kGround;
      sink.OnControl(byte, false);
      break;
    default: sink.OnControl(byte, false); break;
  }
  return Step::kTaken;
}

// The final byte of a CSI or SS3 sequence. Two CSI forms without parameters
// go on: CSI [, the Linux console's prefix of one byte more, and CSI M, an
// X10 mouse report, whose three bytes follow.
void Tokenizer::End(std::uint8_t final_byte, TokenSink& sink) {
  sequence_.final_byte = final_byte;
  const bool bare = state_ == State::kCsi && sequence_.count == 0 && sequence_.leader == 0 &&
                    sequence_.intermediate == 0 && !sequence_.malformed;
  state_ = State::kGround;
  if (bare && final_byte == '[') {
    state_ = State::kCsiBracket;
    return;
  }
  sink.OnSequence(sequence_);
  if (bare && final_byte == 'M') {
    state_ = State::kMouseX10;
    mouse_left_ = 3;
  }
}

// ESC [ [ and one byte: the Linux console's form, if the owner takes it.
Tokenizer::Step Tokenizer::OnCsiBracket(std::uint8_t byte, TokenSink& sink) {
  if (byte == urgent_) {
    sink.OnControl(byte, false);
    return Step::kTaken;
  }
  state_ = State::kGround;
  if (!IsFinal(byte)) return Step::kAgain;
  sequence_.form = Sequence::Form::kCsiBracket;
  sequence_.final_byte = byte;
  return sink.OnSequence(sequence_) ? Step::kTaken : Step::kAgain;
}

// Button and position of an X10 mouse report, each a raw byte: data,
// whatever its value.
Tokenizer::Step Tokenizer::OnMouseX10() {
  if (--mouse_left_ == 0) state_ = State::kGround;
  return Step::kTaken;
}

Tokenizer::Step Tokenizer::OnString(std::uint8_t byte, TokenSink& sink) {
  if (byte == control::kEsc) {
    state_ = State::kStringEsc;
  } else if (byte == control::kBel && escape_string::EndsWithBel(string_introducer_)) {
    state_ = State::kGround;
    sink.OnString(string_introducer_, byte);
  } else if (byte == urgent_) {
    sink.OnControl(byte, false);
  } else if (byte == control::kCan || byte == control::kSub) {
    state_ = State::kGround;
    sink.OnControl(byte, false);
  } else if (string_head_size_ < string_head_.size()) {
    string_head_[string_head_size_++] = static_cast<char>(byte);
  }
  return Step::kTaken;
}

Tokenizer::Step Tokenizer::OnStringEsc(std::uint8_t byte, TokenSink& sink) {
  if (byte == escape_string::kStFinal) {
    state_ = State::kGround;
    sink.OnString(string_introducer_, byte);
    return Step::kTaken;
  }
  if (byte == urgent_) {
    sink.OnControl(byte, false);
    return Step::kTaken;
  }
  // Not a string terminator: the Esc begins a new sequence.
  EnterEsc();
  return Step::kAgain;
}

Tokenizer::Step Tokenizer::OnUtf8(std::uint8_t byte, TokenSink& sink) {
  const Utf8Reader::Step step = utf8_.Push(byte);
  if (step == Utf8Reader::Step::kMore) return Step::kTaken;
  state_ = State::kGround;
  if (step == Utf8Reader::Step::kCharacter) {
    sink.OnText(Text{utf8_.CodePoint(), true, utf8_alt_});
    return Step::kTaken;
  }
  // Cut short: the bytes so far are one character that is none.
  sink.OnText(Text{0, false, utf8_alt_});
  return Step::kAgain;
}

Tokenizer::Step Tokenizer::OnSkip(std::uint8_t byte) {
  if (IsParameterOrIntermediate(byte)) return Step::kTaken;
  state_ = State::kGround;
  return IsFinal(byte) ? Step::kTaken : Step::kAgain;
}

void Tokenizer::Settle(TokenSink& sink) {
  const State state = state_;
  state_ = State::kGround;
  switch (state) {
    case State::kEsc: sink.OnControl(control::kEsc, false); break;
    case State::kEscEsc: sink.OnControl(control::kEsc, true); break;
    case State::kUtf8:
      utf8_.Reset();
      sink.OnText(Text{0, false, utf8_alt_});
      break;
    default: break;  // an unfinished sequence or string is dropped
  }
}

void Tokenizer::BeginSequence(State state, bool alt) {
  state_ = state;
  sequence_bytes_ = 2;
  // The parameters are written as they come (see CollectParameter); those
  // past the count are never read.
  Sequence& s = sequence_;
  s.form = state == State::kSs3 ? Sequence::Form::kSs3 : Sequence::Form::kCsi;
  s.alt = alt;
  s.leader = 0;
  s.intermediate = 0;
  s.final_byte = 0;
  s.malformed = false;
  s.params_dropped = false;
  s.count = 0;
  in_subparam_ = false;
}

void Tokenizer::StartUtf8(std::uint8_t byte, bool alt, TokenSink& sink) {
  if (utf8_.Push(byte) == Utf8Reader::Step::kInvalid) {
    // A continuation byte alone, C0h, C1h, F5h to FFh.
    sink.OnText(Text{0, false, alt});
    return;
  }
  utf8_alt_ = alt;
  state_ = State::kUtf8;
}

}  // namespace barchart::platform
