// Fuzz target: terminal bytes with their times through the keyboard decoder
// into the line reader, reading integers until the keys run out.
//
// The input is pairs of bytes: a byte from the terminal and the time that
// passed before it, from none to a few seconds, so that the Esc timeout, the
// answers' grace and their latest start are all reached. The decoder is woken
// at each of its deadlines in between, as the console wakes it.
//
// Checked on every run: no push gives more keys than the decoder's slack,
// the keys never outnumber the bytes, a deadline once reached moves on, the
// line never outgrows its buffer, holds no control code but its line end,
// and every answer the reader gives is what a slow, independent reading of
// the same token gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/input/key.h"
#include "platform/console/input/key_decoder.h"
#include "platform/console/input/text_input.h"

namespace {

using barchart::platform::DeviceAttributes;
using barchart::platform::Key;
using barchart::platform::KeyDecoder;
using barchart::platform::KeySink;
using barchart::platform::LineReader;
using barchart::platform::ParseNumber;

void Check(bool ok) {
  if (!ok) std::abort();
}

struct OutOfKeys {};

class CollectingSink : public KeySink {
 public:
  void OnKey(Key key) override { keys.push_back(key); }
  void OnBreak() override {}
  void OnDeviceAttributes(const DeviceAttributes&) override {}
  void OnPixelSize(const barchart::platform::PixelSizeReport&) override {}
  std::vector<Key> keys;
};

class VectorKeys : public barchart::platform::KeySource {
 public:
  explicit VectorKeys(const std::vector<Key>& keys) : keys_(keys) {}
  Key ReadKey() override {
    if (next_ >= keys_.size()) throw OutOfKeys{};
    const Key key = keys_[next_++];
    if (key.code == 0x0D) ++enters;
    return key;
  }
  std::size_t enters = 0;

 private:
  const std::vector<Key>& keys_;
  std::size_t next_ = 0;
};

class CheckingEcho : public barchart::platform::EchoSink {
 public:
  explicit CheckingEcho(const LineReader& reader) : reader_(reader) {}
  void Echo(std::uint8_t ch) override {
    Check(ch >= 0x20 || ch == 0x08 || ch == 0x0D || ch == 0x0A);
    Check(reader_.Line().size() <= static_cast<std::size_t>(LineReader::kBufferSize));
  }

 private:
  const LineReader& reader_;
};

// The number syntax read the slow way: strip the sign and leading zeros,
// bound the digit count, then compare against the limits in wide arithmetic.
std::optional<std::int32_t> ReferenceNumber(std::string_view token) {
  std::string t(token);
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.erase(0, 1);
  }
  const bool hex = !t.empty() && t[0] == '$';
  if (hex) t.erase(0, 1);
  if (t.empty()) return std::nullopt;
  const std::string_view digits = hex ? "0123456789ABCDEFabcdef" : "0123456789";
  if (t.find_first_not_of(digits) != std::string::npos) return std::nullopt;
  const std::size_t first = t.find_first_not_of('0');
  t = first == std::string::npos ? "0" : t.substr(first);
  if (t.size() > (hex ? 8u : 10u)) return std::nullopt;
  __int128 value = 0;
  for (char c : t) {
    const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * (hex ? 16 : 10) + d;
  }
  if (hex) {
    std::uint32_t pattern = static_cast<std::uint32_t>(value);
    if (negative) pattern = ~pattern + 1;
    return static_cast<std::int32_t>(pattern);
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// The time before a byte, from its step byte: mostly a few milliseconds
// about the Esc timeout, one in four up to some seconds.
std::uint64_t StepMs(std::uint8_t step) {
  const std::uint64_t amount = step & 0x3FU;
  return (step & 0xC0U) == 0xC0U ? amount * 50 : amount;
}

// Wakes the decoder at every deadline up to now_ms.
void WakeUntil(KeyDecoder& decoder, std::uint64_t now_ms, CollectingSink& sink) {
  for (auto due = decoder.Deadline(); due && *due <= now_ms; due = decoder.Deadline()) {
    decoder.Timeout(*due, sink);
    const auto next = decoder.Deadline();
    Check(!next || *next > *due);
  }
}

void Decode(const std::uint8_t* data, std::size_t size, CollectingSink& sink) {
  KeyDecoder decoder;
  // Half the inputs arrive while the terminal's answers are awaited.
  if (size > 0 && (data[0] & 1) != 0) decoder.AwaitAnswers(2000);  // as asked at 0
  std::uint64_t now_ms = 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    now_ms += StepMs(data[i + 1]);
    WakeUntil(decoder, now_ms, sink);
    const std::size_t before = sink.keys.size();
    decoder.Push(data[i], now_ms, sink);
    Check(sink.keys.size() - before <= KeyDecoder::kMaxHeld);
    Check(sink.keys.size() <= ++bytes);
  }
  // Whatever is held is settled within two deadlines (a dropped answer's
  // rest is the second).
  for (int wake = 0; wake < 2 && decoder.Deadline(); ++wake) decoder.Timeout(*decoder.Deadline(), sink);
  Check(!decoder.Deadline());
  Check(sink.keys.size() <= bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The raw bytes as a token, for the syntax alone.
  const std::string_view raw(reinterpret_cast<const char*>(data), size < 40 ? size : 40);
  Check(ParseNumber(raw) == ReferenceNumber(raw));

  CollectingSink sink;
  Decode(data, size, sink);

  LineReader reader;
  VectorKeys keys(sink.keys);
  CheckingEcho echo(reader);
  std::size_t position = 0;  // where the next token is looked for in Line()
  try {
    for (;;) {
      const std::size_t enters_before = keys.enters;
      bool io_error = false;
      const std::int32_t value = reader.ReadInteger(keys, echo, io_error);

      const std::string_view line = reader.Line();
      Check(line.size() >= 2 && line.size() <= static_cast<std::size_t>(LineReader::kBufferSize));
      Check(line.substr(line.size() - 2) == "\r\n");
      for (std::size_t i = 0; i + 2 < line.size(); ++i) Check(static_cast<std::uint8_t>(line[i]) >= 0x20);

      // A new line was taken: the token is in it, from its first non-blank.
      if (keys.enters != enters_before) position = 0;
      while (position < line.size() && static_cast<std::uint8_t>(line[position]) <= 0x20) ++position;
      const std::size_t start = position;
      while (position < line.size() &&
             position - start<LineReader::kMaxToken&& static_cast<std::uint8_t>(line[position])> 0x20)
        ++position;
      const std::string_view token = line.substr(start, position - start);
      Check(!token.empty());

      const std::optional<std::int32_t> expected = ReferenceNumber(token);
      Check(io_error == !expected.has_value());
      Check(value == expected.value_or(0));
    }
  } catch (const OutOfKeys&) {
  }
  return 0;
}
