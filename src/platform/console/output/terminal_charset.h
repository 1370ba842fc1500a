// How the terminal shows the characters beyond ASCII: in UTF-8, or in the
// locale's own codeset. Told by the locale alone: nothing is written to the
// terminal to find out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace barchart::platform {

class TerminalCharset {
 public:
  // UTF-8, as today's terminals take.
  TerminalCharset() = default;

  // From the locale's codeset (LC_ALL, else LC_CTYPE, else LANG): UTF-8
  // where it is UTF-8 or ASCII (the C and POSIX locales, which today's
  // terminals show in UTF-8), else that codeset. A locale this system does
  // not have is read by the codeset its name gives. The program's own
  // locale is left as it is.
  static TerminalCharset OfLocale();
  // In the named codeset (iconv's name for it); UTF-8 where it is taken as
  // UTF-8 or iconv does not know it.
  static TerminalCharset OfCodeset(const char* codeset);

  bool Utf8() const { return utf8_; }
  // How byte b (20h to FFh) of code page 437 is shown: its glyph in the
  // terminal's encoding, or "?" where the codeset lacks it. Bytes below 20h
  // and 7Fh have no glyph here and give "?".
  std::string_view Glyph(std::uint8_t b) const;

 private:
  // In that codeset; none where iconv does not know it.
  static std::optional<TerminalCharset> InCodeset(const char* codeset);

  static constexpr std::size_t kMostBytes = 4;
  struct Encoded {
    std::array<char, kMostBytes> bytes{};
    std::uint8_t size = 0;
  };
  bool utf8_ = true;
  // Bytes 80h to FFh in the codeset, where it is not UTF-8.
  std::array<Encoded, 128> high_{};
};

}  // namespace barchart::platform
