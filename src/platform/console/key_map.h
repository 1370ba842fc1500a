// The key map: what the tokens a terminal sends mean as keys, as tables.
//
// Each form of key sequence (CSI or SS3, its final byte, how many parameters
// it takes and where its modifier comes from) is a row of a table, and so is
// each final byte, each number of CSI n ~ and each modifier rule: a key
// decoded wrongly is one row.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/console/key.h"
#include "platform/console/tokenizer.h"

namespace barchart::platform {

// A character as its key: code page 437, '?' where it has no place there,
// and with an Esc before it Alt with it (the PC's Alt scan code).
Key KeyOfText(const Text& text);
// A control code as its key (the Break, 1Ch, is no key: the caller's).
Key KeyOfControl(std::uint8_t byte, bool alt);
// A sequence as its key, if it is one.
std::optional<Key> KeyOfSequence(const Sequence& sequence);

}  // namespace barchart::platform
