// The tokenizer: a push parser from the bytes a terminal sends to tokens.
//
// It knows the syntax of what a terminal sends and no meaning: characters
// (ASCII and UTF-8, with an Esc before them or not), control codes, CSI and
// SS3 sequences (leader, parameters, intermediate, final byte) and strings
// (DCS, SOS, OSC, PM, APC, with their terminator). It owns no file and no
// clock: bytes go in with the time they arrived. The one time it knows is the
// Esc timeout it is given; how long anything pending really waits is its
// owner's (see KeyDecoder), which settles it when that has passed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/console/input/key.h"
#include "platform/console/input/utf8.h"

namespace barchart::platform {

// A character: an ASCII byte from 20h to 7Eh or a UTF-8 character, or bytes
// that are no character; alt when an Esc came just before it.
struct Text {
  std::uint32_t code_point = 0;
  bool valid = true;
  bool alt = false;
};

// A CSI or SS3 sequence, or the Linux console's ESC [ [ and one byte; alt
// when an Esc came just before it (ESC ESC [ ...). While it is being read,
// the parameters so far.
struct Sequence {
  enum class Form : std::uint8_t { kCsi, kSs3, kCsiBracket };
  static constexpr std::size_t kMaxParams = 16;
  Form form = Form::kCsi;
  bool alt = false;
  std::uint8_t leader = 0;        // a private marker (< = > ?) before the parameters
  std::uint8_t intermediate = 0;  // the last byte from 20h to 2Fh
  std::uint8_t final_byte = 0;
  bool malformed = false;                // a marker or a parameter out of its place
  bool params_dropped = false;           // more parameters than are kept
  std::array<int, kMaxParams> params{};  // the first count of them
  std::size_t count = 0;                 // parameters kept; 0 when none was written

  int Param(std::size_t at) const { return at < count ? params[at] : 0; }
};

class TokenSink {
 public:
  virtual ~TokenSink() = default;
  virtual void OnText(const Text& text) = 0;
  // A byte below 20h or DEL; alt when an Esc came just before it. Esc
  // itself comes here once it is known to be alone (alt: two of them).
  virtual void OnControl(std::uint8_t byte, bool alt) = 0;
  // Whether the sequence was taken: only the Linux console's form may be
  // refused, and its final byte is then read afresh.
  virtual bool OnSequence(const Sequence& sequence) = 0;
  // A string has ended: its introducer's byte (P, X, ], ^ or _) and its
  // terminator (BEL, or the \ of ST). Only its first bytes are kept (see
  // Tokenizer::StringHead).
  virtual void OnString(std::uint8_t introducer, std::uint8_t terminator) = 0;
};

class Tokenizer {
 public:
  // Where the tokenizer is; kSkip is the rest of a sequence its owner has
  // dropped (see Skip).
  enum class State : std::uint8_t {
    kGround,
    kEsc,
    kEscEsc,
    kCsi,
    kSs3,
    kCsiBracket,
    kMouseX10,
    kString,
    kStringEsc,
    kUtf8,
    kSkip,
  };
  // What a byte pushed did: kCollected when it was a parameter or an
  // intermediate byte of the sequence being read.
  enum class Read : std::uint8_t { kOther, kCollected };

  // What is pending: the token being read, nothing in the ground state.
  struct Pending {
    State state = State::kGround;
    std::uint64_t began = 0;           // when the Esc that began the sequence came
    std::uint64_t esc_due = 0;         // the Esc timeout past its last byte
    std::uint64_t last = 0;            // when it last grew
    std::size_t bytes = 0;             // the sequence's bytes so far
    const Sequence* so_far = nullptr;  // the sequence so far
  };

  // urgent: a control byte its owner acts on at once wherever it comes, as a
  // terminal acts on some controls in the middle of a sequence: after an
  // Esc, inside a string or the Linux console's form, it is given as it is
  // and what was being read goes on. esc_timeout_ms: how long an Esc waits
  // for the rest of a sequence before a byte after it is read alone.
  Tokenizer(std::uint8_t urgent, std::uint64_t esc_timeout_ms) : urgent_(urgent), esc_timeout_(esc_timeout_ms) {}

  Read Push(std::uint8_t byte, std::uint64_t now_ms, TokenSink& sink) {
    if (TakeCharacter(byte, now_ms)) {
      sink.OnText(Text{byte, true, false});
      return Read::kOther;
    }
    // Most of the rest begin a sequence or are its parameters: at once too.
    if (state_ == State::kGround && byte == control::kEsc) {
      last_time_ = now_ms;
      EnterEsc();
      return Read::kOther;
    }
    if ((state_ == State::kCsi || state_ == State::kSs3) && IsParameterOrIntermediate(byte)) {
      last_time_ = now_ms;
      ++sequence_bytes_;
      Collect(byte);
      return Read::kCollected;
    }
    return PushAny(byte, now_ms, sink);
  }
  // Most bytes are plain characters between sequences: an ASCII byte from
  // 20h to 7Eh in the ground state is the character Text{byte} on its own.
  // Such a byte is taken, and true says its owner is to give that character;
  // any other byte is left untouched for Push.
  bool TakeCharacter(std::uint8_t byte, std::uint64_t now_ms) {
    if (state_ != State::kGround || byte < 0x20 || byte >= 0x7F) return false;
    last_time_ = now_ms;
    return true;
  }
  // The time for what is pending has passed: a lone Esc is given, an
  // unfinished character is no character, anything else is dropped.
  void Settle(TokenSink& sink);
  // The rest of the CSI sequence being read is dropped: its parameter and
  // intermediate bytes, up to and with its final byte.
  void Skip() { state_ = State::kSkip; }

  Pending pending() const {
    return {state_, sequence_began_, last_time_ + esc_timeout_, last_time_, sequence_bytes_, &sequence_};
  }
  // The first bytes of the string being read or last ended (at most
  // kStringHeadBytes): enough to tell an answer that is a string.
  static constexpr std::size_t kStringHeadBytes = 32;
  std::string_view StringHead() const { return {string_head_.data(), string_head_size_}; }

 private:
  // What a state's handler did with a byte: took it, or left it to be read
  // again in the state it moved to.
  enum class Step : std::uint8_t { kTaken, kAgain, kCollected };

  Read PushAny(std::uint8_t byte, std::uint64_t now_ms, TokenSink& sink);
  Step Handle(std::uint8_t byte, TokenSink& sink);
  Step OnGround(std::uint8_t byte, TokenSink& sink);
  Step OnEsc(std::uint8_t byte, TokenSink& sink);
  Step OnEscEsc(std::uint8_t byte, TokenSink& sink);
  Step OnSequence(std::uint8_t byte, TokenSink& sink);
  Step OnControlInSequence(std::uint8_t byte, TokenSink& sink);
  Step OnCsiBracket(std::uint8_t byte, TokenSink& sink);
  Step OnMouseX10();
  Step OnString(std::uint8_t byte, TokenSink& sink);
  Step OnStringEsc(std::uint8_t byte, TokenSink& sink);
  Step OnUtf8(std::uint8_t byte, TokenSink& sink);
  Step OnSkip(std::uint8_t byte);

  static bool IsParameterOrIntermediate(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x3F; }
  void EnterEsc() {
    state_ = State::kEsc;
    sequence_began_ = last_time_;
  }
  void BeginSequence(State state, bool alt);
  void Collect(std::uint8_t byte);
  void CollectParameter(std::uint8_t byte);
  // A parameter's value stops growing here.
  static constexpr int kParamLimit = std::numeric_limits<int>::max();
  void End(std::uint8_t final_byte, TokenSink& sink);
  void StartUtf8(std::uint8_t byte, bool alt, TokenSink& sink);

  State state_ = State::kGround;
  std::uint64_t last_time_ = 0;  // when the pending token last grew
  std::uint64_t sequence_began_ = 0;
  std::size_t sequence_bytes_ = 0;
  Sequence sequence_;
  bool in_subparam_ = false;
  std::uint8_t string_introducer_ = 0;
  std::array<char, kStringHeadBytes> string_head_{};
  std::size_t string_head_size_ = 0;
  std::uint8_t mouse_left_ = 0;  // bytes of an X10 mouse report still to come
  Utf8Reader utf8_;
  bool utf8_alt_ = false;
  std::uint8_t urgent_;
  std::uint64_t esc_timeout_;
};

// A parameter or intermediate byte of the sequence being read, kept where
// Push takes it at once.
inline void Tokenizer::Collect(std::uint8_t byte) {
  if (byte <= 0x2F) {
    sequence_.intermediate = byte;
    return;
  }
  if (byte >= 0x3C) {
    if (sequence_.count > 0 || sequence_.leader != 0 || sequence_.intermediate != 0) sequence_.malformed = true;
    sequence_.leader = byte;
    return;
  }
  // Digits, ';' and ':' belong before any intermediate byte.
  if (sequence_.intermediate != 0) {
    sequence_.malformed = true;
    return;
  }
  CollectParameter(byte);
}

inline void Tokenizer::CollectParameter(std::uint8_t byte) {
  Sequence& s = sequence_;
  if (s.count == 0) {
    s.params[0] = 0;
    s.count = 1;
  }
  if (byte == ';') {
    in_subparam_ = false;
    if (s.count < s.params.size())
      s.params[s.count++] = 0;
    else
      s.params_dropped = true;
  } else if (byte == ':') {
    in_subparam_ = true;
  } else if (!in_subparam_ && !s.params_dropped) {
    int& value = s.params[s.count - 1];
    const std::int64_t grown = std::int64_t{value} * 10 + (byte - '0');
    value = grown > kParamLimit ? kParamLimit : static_cast<int>(grown);
  }
}

}  // namespace barchart::platform
