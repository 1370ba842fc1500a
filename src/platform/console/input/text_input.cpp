// Console text input: the edited answer line, the line reader and the
// number syntax of a typed integer.
#include "platform/console/input/text_input.h"

#include <cassert>
#include <cstddef>

namespace barchart::platform {

namespace {

using control::kBackspace;
using control::kBlank;
using control::kEnter;
using control::kLineFeed;

// The value of a hexadecimal digit, or -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<std::int32_t> ParseNumber(std::string_view token) {
  std::size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
    negative = token[i] == '-';
    ++i;
  }
  if (i == token.size()) return std::nullopt;

  if (token[i] == '$') {
    ++i;
    if (i == token.size()) return std::nullopt;
    std::uint32_t pattern = 0;
    for (; i < token.size(); ++i) {
      const int digit = HexDigit(token[i]);
      if (digit < 0) return std::nullopt;
      if ((pattern >> 28) != 0) return std::nullopt;  // a 1 bit would leave the 32 bits
      pattern = (pattern << 4) | static_cast<std::uint32_t>(digit);
    }
    if (negative) pattern = 0u - pattern;
    return static_cast<std::int32_t>(pattern);
  }

  // Decimal: the magnitude may reach 2^31 only with a minus sign.
  const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
  std::uint64_t magnitude = 0;
  for (; i < token.size(); ++i) {
    const char c = token[i];
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    if (magnitude > limit) return std::nullopt;
  }
  const auto value = static_cast<std::int64_t>(magnitude);
  return static_cast<std::int32_t>(negative ? -value : value);
}

void LineReader::ReadLine(KeySource& keys, EchoSink& echo) {
  // The new line is built over the previous one, which stays in the buffer
  // for recall up to its line end.
  recall_limit_ = end_;
  end_ = 0;
  position_ = 0;
  for (;;) {
    const Key key = keys.ReadKey();
    if (key.code >= kBlank) {
      Type(key.code, echo);
    } else if (key.code == kEnter) {
      EndLine(echo);
      return;
    } else {
      Edit(key.code, echo);
    }
  }
}

void LineReader::Type(std::uint8_t ch, EchoSink& echo) {
  if (end_ >= kMaxTyped) return;
  buffer_[static_cast<std::size_t>(end_++)] = ch;
  if (end_ > recall_limit_) recall_limit_ = end_;
  echo.Echo(ch);
}

void LineReader::EndLine(EchoSink& echo) {
  buffer_[static_cast<std::size_t>(end_++)] = kEnter;
  buffer_[static_cast<std::size_t>(end_++)] = kLineFeed;
  echo.Echo(kEnter);
  echo.Echo(kLineFeed);
  assert(end_ <= kBufferSize);
}

void LineReader::Edit(std::uint8_t code, EchoSink& echo) {
  switch (code) {
    case kBackspace:
    case control::kCtrlS:
      if (end_ > 0) RemoveLast(echo);
      break;
    case control::kEsc:
    case control::kCtrlA:
      while (end_ > 0) RemoveLast(echo);
      break;
    case control::kCtrlD: RecallOne(echo); break;
    case control::kCtrlF:
      while (RecallOne(echo)) {
      }
      break;
    default:
      // Ctrl-Z, every other control code, and keys without a character
      // code (00h with a scan code) leave the line as it is.
      break;
  }
}

void LineReader::RemoveLast(EchoSink& echo) {
  --end_;
  echo.Echo(kBackspace);
  echo.Echo(kBlank);
  echo.Echo(kBackspace);
}

bool LineReader::RecallOne(EchoSink& echo) {
  if (end_ >= recall_limit_ || end_ >= kMaxTyped) return false;
  const std::uint8_t ch = buffer_[static_cast<std::size_t>(end_)];
  if (ch < kBlank) return false;
  ++end_;
  echo.Echo(ch);
  return true;
}

std::int32_t LineReader::ReadInteger(KeySource& keys, EchoSink& echo, bool& io_error) {
  io_error = false;
  // Skip blanks and line ends, taking new lines as the old ones are used up.
  for (;;) {
    if (position_ >= end_) {
      ReadLine(keys, echo);
      continue;
    }
    if (buffer_[static_cast<std::size_t>(position_)] > kBlank) break;
    ++position_;
  }

  const int start = position_;
  while (position_ < end_ && position_ - start < kMaxToken && buffer_[static_cast<std::size_t>(position_)] > kBlank) {
    ++position_;
  }
  const std::string_view token(reinterpret_cast<const char*>(buffer_.data()) + start,
                               static_cast<std::size_t>(position_ - start));
  const std::optional<std::int32_t> value = ParseNumber(token);
  if (!value) {
    io_error = true;
    return 0;
  }
  return *value;
}

std::string_view LineReader::Line() const {
  return std::string_view(reinterpret_cast<const char*>(buffer_.data()), static_cast<std::size_t>(end_));
}

}  // namespace barchart::platform
