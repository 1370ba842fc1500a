// The keyboard: what the terminal sends read through the key decoder into
// the keyboard buffer, a Break noted apart from the keys, and the terminal's
// answers to the start-up queries taken as they come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/console/input/key.h"
#include "platform/console/input/key_buffer.h"
#include "platform/console/input/key_decoder.h"
#include "platform/console/input/startup_queries.h"
#include "platform/console/terminal/terminal.h"
#include "platform/console/terminal/terminal_writer.h"

namespace barchart::platform {

class Keyboard final : private KeySink {
 public:
  // Reads what the terminal has ready, as much as the buffer has room for,
  // then settles what waited for a deadline that has passed. cells is the
  // window size now, which a pixel-size answer is measured at. False when
  // the terminal has hung up.
  bool ReadFrom(Terminal& terminal, TerminalSize cells);
  // Where a display's own events (its keys) are delivered.
  KeySink& Sink() { return *this; }

  std::optional<Key> Take() { return keys_.Take(); }
  bool Empty() const { return keys_.Empty(); }
  void Clear() { keys_.Clear(); }
  std::size_t ReadRoom() const { return keys_.ReadRoom(); }
  bool BreakPending() const { return break_pending_; }
  // The Break shown: no longer pending.
  void TakeBreak() { break_pending_ = false; }

  // Until when the decoder waits for more of what it holds, if it does.
  std::optional<std::uint64_t> Deadline() const { return decoder_.Deadline(); }

  // The start-up queries were sent, and taken by the terminal at now_ms:
  // from here on their answers are awaited (see AnswerWait), attributes_due
  // attributes answers of them; whether one has begun is kept current with
  // each read.
  void MarkAsked(std::uint64_t now_ms, int attributes_due = 1);
  const StartupQueries& Queries() const { return queries_; }
  AnswerWait& Answers() { return queries_.Wait(); }
  const AnswerWait& Answers() const { return queries_.Wait(); }

 private:
  // KeySink, for the decoder and the displays.
  void OnKey(Key key) override { keys_.Put(key); }
  void OnBreak() override { break_pending_ = true; }
  void OnDeviceAttributes(const DeviceAttributes& attributes) override { queries_.Answered(attributes); }
  void OnPixelSize(const PixelSizeReport& report) override { queries_.Answered(report, cells_); }
  void OnStringAnswer(std::uint8_t introducer, std::string_view head) override { queries_.Answered(introducer, head); }

  KeyDecoder decoder_;
  KeyBuffer keys_;
  bool break_pending_ = false;
  StartupQueries queries_;
  TerminalSize cells_;  // at the last read
};

}  // namespace barchart::platform
