#include "platform/console/output/terminal_charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/console/output/cp437.h"

namespace barchart::platform {
namespace {

// The locale the terminal is set up for, by the usual order of the
// variables (an empty one counts as unset).
const char* LocaleName() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

// The codeset a locale's name gives ("de_DE.ISO-8859-1@euro": ISO-8859-1);
// empty where it gives none.
std::string CodesetOfName(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view rest = name.substr(dot + 1);
  return std::string(rest.substr(0, rest.find('@')));
}

bool SameName(std::string_view a, std::string_view b) {
  // Case and punctuation aside: "UTF-8", "utf8", "ISO_8859-1", "iso88591".
  auto next = [](std::string_view s, std::size_t& i) {
    while (i < s.size() && (s[i] == '-' || s[i] == '_')) ++i;
    return i < s.size() ? static_cast<char>(s[i] | 0x20) : '\0';
  };
  std::size_t i = 0, j = 0;
  for (;; ++i, ++j) {
    const char x = next(a, i), y = next(b, j);
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

// UTF-8, or a codeset today's terminals show in UTF-8 all the same.
bool TakenAsUtf8(std::string_view codeset) {
  return codeset.empty() || SameName(codeset, "UTF-8") || SameName(codeset, "ANSI_X3.4-1968") ||
         SameName(codeset, "ASCII") || SameName(codeset, "US-ASCII");
}

// The codeset of a locale the system has ("en_US": ISO-8859-1), in a locale
// object of its own: the program's locale (its numbers among it) stays the
// "C" it started in. Empty where the system lacks it.
std::string CodesetOfLocale(const char* name) {
  locale_t locale = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return {};
  std::string codeset = nl_langinfo_l(CODESET, locale);
  freelocale(locale);
  return codeset;
}

}  // namespace

TerminalCharset TerminalCharset::OfLocale() {
  const char* name = LocaleName();
  if (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) return {};
  // The codeset the name gives is taken as it is: the locale need not be
  // loaded (nor even be on this system, as over SSH).
  const std::string named = CodesetOfName(name);
  if (!named.empty()) {
    if (TakenAsUtf8(named)) return {};
    if (std::optional<TerminalCharset> charset = InCodeset(named.c_str())) return *charset;
  }
  const std::string codeset = CodesetOfLocale(name);
  if (TakenAsUtf8(codeset)) return {};
  return InCodeset(codeset.c_str()).value_or(TerminalCharset());
}

TerminalCharset TerminalCharset::OfCodeset(const char* codeset) {
  if (TakenAsUtf8(codeset)) return {};
  return InCodeset(codeset).value_or(TerminalCharset());
}

std::optional<TerminalCharset> TerminalCharset::InCodeset(const char* codeset) {
  const iconv_t convert = iconv_open(codeset, "UTF-8");
  if (reinterpret_cast<std::intptr_t>(convert) == -1) return std::nullopt;
  TerminalCharset charset;
  charset.utf8_ = false;
  for (int b = 0x80; b <= 0xFF; ++b) {
    const std::string_view glyph = Cp437ToUtf8(static_cast<std::uint8_t>(b));
    Encoded& encoded = charset.high_[b - 0x80];
    std::string in(glyph);
    char* in_at = in.data();
    std::size_t in_left = in.size();
    char* out_at = encoded.bytes.data();
    std::size_t out_left = encoded.bytes.size();
    iconv(convert, nullptr, nullptr, nullptr, nullptr);
    const bool whole = iconv(convert, &in_at, &in_left, &out_at, &out_left) != static_cast<std::size_t>(-1) &&
                       iconv(convert, nullptr, nullptr, &out_at, &out_left) != static_cast<std::size_t>(-1) &&
                       in_left == 0;
    const auto size = static_cast<std::size_t>(out_at - encoded.bytes.data());
    // A glyph is what the codeset has for it (KOI8-R's blocks lie at 80h to
    // 9Fh, where Latin-1 has its controls); a control code of ASCII's never
    // is one.
    const auto first = static_cast<std::uint8_t>(encoded.bytes[0]);
    const bool control = size == 1 && (first < 0x20 || first == 0x7F);
    if (whole && size > 0 && !control) {
      encoded.size = static_cast<std::uint8_t>(size);
    } else {
      encoded.bytes[0] = '?';
      encoded.size = 1;
    }
  }
  iconv_close(convert);
  return charset;
}

std::string_view TerminalCharset::Glyph(std::uint8_t b) const {
  if (utf8_ || b < 0x80) return Cp437ToUtf8(b);
  const Encoded& encoded = high_[b - 0x80];
  return std::string_view(encoded.bytes.data(), encoded.size);
}

}  // namespace barchart::platform
