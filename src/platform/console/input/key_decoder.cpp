// The keyboard decoder: the tokenizer's tokens through the key map, and the
// wait for the answers.
//
// While answers to the program's queries are awaited, a lone Esc and a
// sequence that can still become one of them wait longer than the Esc
// timeout, and an answer that goes on too long is dropped with all that
// goes on with it (see AwaitAnswers). Every other token is its key at once;
// the Break (1Ch) is never a key, and no string is one (a string that comes
// while answers are awaited is handed over as a string answer).
#include "platform/console/input/key_decoder.h"

#include <algorithm>

#include "platform/console/input/key_map.h"

namespace barchart::platform {
namespace {

// The final bytes of the answers (see DispatchAnswer): no other sequence
// need be looked at as one.
bool EndsAnswer(std::uint8_t final_byte) { return final_byte == 'c' || final_byte == 't'; }

}  // namespace

class KeyDecoder::Delivery final : public TokenSink {
 public:
  Delivery(KeyDecoder& decoder, KeySink& sink) : decoder_(decoder), sink_(sink) {}

  void OnText(const Text& text) override { sink_.OnKey(KeyOfText(text)); }
  void OnControl(std::uint8_t byte, bool alt) override {
    if (byte == control::kBreak && !alt)
      sink_.OnBreak();
    else
      sink_.OnKey(KeyOfControl(byte, alt));
  }
  bool OnSequence(const Sequence& sequence) override {
    if (sequence.form == Sequence::Form::kCsiBracket) {
      const std::optional<Key> key = KeyOfSequence(sequence);
      if (key) sink_.OnKey(*key);
      return key.has_value();
    }
    if (sequence.malformed) return true;
    if (sequence.form == Sequence::Form::kCsi && EndsAnswer(sequence.final_byte) &&
        decoder_.DispatchAnswer(sequence, sink_))
      return true;
    if (const std::optional<Key> key = KeyOfSequence(sequence)) sink_.OnKey(*key);
    return true;
  }
  // No string is a key; one that comes while answers are awaited may be one.
  void OnString(std::uint8_t introducer, std::uint8_t) override {
    if (decoder_.awaiting_) sink_.OnStringAnswer(introducer, decoder_.tokenizer_.StringHead());
  }

 private:
  KeyDecoder& decoder_;
  KeySink& sink_;
};

// No wait is shorter than the Esc timeout after the last byte: before it,
// nothing pending can be due.
static_assert(kAnswerGraceMs >= kEscTimeoutMs);

void KeyDecoder::Push(std::uint8_t byte, std::uint64_t now_ms, KeySink& sink) {
  // A plain character between sequences is its key at once, without the
  // tokens' sink between.
  if (tokenizer_.TakeCharacter(byte, now_ms)) {
    sink.OnKey(KeyOfText(Text{byte, true, false}));
    return;
  }
  // Nothing waits in the ground state.
  const Tokenizer::Pending pending = tokenizer_.pending();
  if (pending.state != Tokenizer::State::kGround && now_ms >= pending.esc_due) Timeout(now_ms, sink);
  Delivery delivery(*this, sink);
  const Tokenizer::Read read = tokenizer_.Push(byte, now_ms, delivery);
  // An answer must have ended by its last byte.
  if (read == Tokenizer::Read::kCollected && tokenizer_.pending().bytes >= kMaxAnswerBytes && AnswerBegun())
    tokenizer_.Skip();
}

void KeyDecoder::Timeout(std::uint64_t now_ms, KeySink& sink) {
  if (now_ms < Due()) return;
  Delivery delivery(*this, sink);
  tokenizer_.Settle(delivery);
}

std::optional<std::uint64_t> KeyDecoder::Deadline() const {
  const std::uint64_t due = Due();
  if (due == kNothingDue) return std::nullopt;
  return due;
}

std::uint64_t KeyDecoder::Due() const {
  const Tokenizer::Pending pending = tokenizer_.pending();
  if (pending.state == Tokenizer::State::kGround) return kNothingDue;
  // An answer, and what goes on with one dropped, wait for their next byte
  // until the latest an answer may begin, and after that while their bytes
  // keep coming: however a slow link splits it, no byte of it is a key.
  if (pending.state == Tokenizer::State::kSkip || AnswerBegun())
    return std::max(latest_start_, pending.last + kAnswerGraceMs);
  return pending.esc_due;
}

void KeyDecoder::AwaitAnswers(std::uint64_t latest_start_ms, int attributes_answers) {
  awaiting_ = true;
  latest_start_ = latest_start_ms;
  attributes_left_ = attributes_answers;
}

// A lone Esc may be the first byte of an answer as well.
bool KeyDecoder::AnswerBegun() const {
  if (!awaiting_) return false;
  const Tokenizer::Pending pending = tokenizer_.pending();
  if (pending.began >= latest_start_) return false;
  if (pending.state == Tokenizer::State::kEsc) return true;
  return pending.state == Tokenizer::State::kCsi && AnswerSoFar(*pending.so_far) != Answer::kNone;
}

KeyDecoder::Answer KeyDecoder::AnswerSoFar(const Sequence& sequence) {
  if (sequence.malformed || sequence.intermediate != 0) return Answer::kNone;
  // ESC [ ? ... c, the attributes answer.
  if (sequence.leader == '?') return Answer::kAttributes;
  if (sequence.leader != 0 || sequence.count > 3) return Answer::kNone;
  // ESC [, and ESC [ 4 or ESC [ 6 cut before their first ';'.
  if (sequence.count == 0) return Answer::kUndecided;
  const bool pixel_size = sequence.params[0] == 4 || sequence.params[0] == 6;
  if (sequence.count == 1) return pixel_size ? Answer::kUndecided : Answer::kNone;
  // ESC [ 4 ; ... t and ESC [ 6 ; ... t, the pixel sizes.
  return pixel_size ? Answer::kPixelSize : Answer::kNone;
}

// The terminal's answer to one of our queries, if the sequence is one.
bool KeyDecoder::DispatchAnswer(const Sequence& sequence, KeySink& sink) {
  const Answer answer = AnswerSoFar(sequence);
  if (answer == Answer::kAttributes && sequence.final_byte == 'c') {
    DeviceAttributes attributes;
    std::copy_n(sequence.params.begin(), sequence.count, attributes.params.begin());
    attributes.count = sequence.count;
    // ESC ESC [ ? ... c: an Esc typed just before the answer came.
    if (sequence.alt) sink.OnKey(CharKey(control::kEsc));
    // The last answer: none is awaited any more after the last of them.
    if (--attributes_left_ <= 0) awaiting_ = false;
    sink.OnDeviceAttributes(attributes);
    return true;
  }
  if (answer == Answer::kPixelSize && sequence.final_byte == 't' && sequence.count == 3) {
    if (sequence.alt) sink.OnKey(CharKey(control::kEsc));
    PixelSizeReport report;
    report.of = sequence.params[0] == 4 ? PixelSizeReport::Of::kTextArea : PixelSizeReport::Of::kCell;
    report.height = sequence.params[1];
    report.width = sequence.params[2];
    sink.OnPixelSize(report);
    return true;
  }
  return false;
}

}  // namespace barchart::platform
