// The key map: what the tokens a terminal sends mean as keys, as tables.
//
// Each form of key sequence (CSI or SS3, its final byte, how many parameters
// it takes and where its modifier comes from) is a row of a table, and so is
// each final byte, each number of CSI n ~ and each modifier rule: a key
// decoded wrongly is one row.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/console/input/key.h"
#include "platform/console/input/tokenizer.h"
#include "platform/console/output/cp437.h"

namespace barchart::platform {

// A character as its key: code page 437, '?' where it has no place there,
// and with an Esc before it Alt with it (the PC's Alt scan code).
inline Key KeyOfText(const Text& text) {
  constexpr std::uint8_t kUnknown = '?';
  if (text.alt) return ScanKey(text.valid && text.code_point < 0x80 ? kAltScan[text.code_point] : scan::kNone);
  if (!text.valid) return CharKey(kUnknown);
  if (text.code_point < 0x80) return CharKey(static_cast<std::uint8_t>(text.code_point));
  return CharKey(Cp437FromUnicode(text.code_point));
}
// A control code as its key (the Break, 1Ch, is no key: the caller's).
inline Key KeyOfControl(std::uint8_t byte, bool alt) {
  if (alt) return ScanKey(kAltScan[byte & 0x7FU]);
  if (byte == control::kNul) return ScanKey(scan::kCtrl2);
  if (byte == control::kDel) return CharKey(control::kBackspace);
  return CharKey(byte);
}
// A sequence as its key, if it is one.
std::optional<Key> KeyOfSequence(const Sequence& sequence);

}  // namespace barchart::platform
