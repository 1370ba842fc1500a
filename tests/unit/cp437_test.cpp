/*
 * Checks the mapping between code page 437 bytes and Unicode in both directions, and how a
 * terminal's codeset changes what is shown. The high bytes go through a round trip, where a small
 * UTF-8 decoder turns each glyph back into the code point that the reverse lookup takes. That
 * alone would pass two tables wrong in the same way, so the glyphs are also compared with iconv
 * and with a short fixed list. The remaining tests pin the "?" fallback and the single-byte
 * codesets.
 */
#include "platform/console/output/cp437.h"
#include "platform/console/output/terminal_charset.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>

namespace barchart::platform {
namespace {

// The one code point of a UTF-8 text, or 0xFFFFFFFF when it is not exactly one.
std::uint32_t DecodeOne(std::string_view text) {
  if (text.empty()) return 0xFFFFFFFF;
  const auto lead = static_cast<std::uint8_t>(text[0]);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (text.size() != length) return 0xFFFFFFFF;
  // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. For C3 87, 0xC3 & 0x1F is 3, and (3 << 6) | 7 gives 0xC7.
  std::uint32_t cp = length == 1 ? lead : lead & (0x3Fu >> (length - 1));
  for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<std::uint8_t>(text[i]) & 0x3Fu);
  return cp;
}

TEST(Cp437, EveryHighByteRoundTripsThroughItsGlyph) {
  // FFh is left out because its no-break space does not map back: U+00A0 gives "?".
  for (int b = 0x80; b <= 0xFE; ++b) {
    const std::uint32_t cp = DecodeOne(Cp437ToUtf8(static_cast<std::uint8_t>(b)));
    // A "?" fallback decodes to 0x3F and fails here; the decoder's 0xFFFFFFFF passes this bound
    // but fails the round trip below.
    EXPECT_GE(cp, 0xA0u) << "byte " << b;
    EXPECT_EQ(Cp437FromUnicode(cp), b) << "byte " << b << " glyph U+" << std::hex << cp;
  }
}

TEST(Cp437, GlyphsMatchTheSystemConverter) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  // (iconv_t)-1 is how iconv_open says it has no such converter.
  const auto none = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)
  if (cd == none) GTEST_SKIP() << "no CP437 converter on this system";
  for (int b = 0x20; b <= 0xFF; ++b) {
    // The table shows 7Fh as "?", so it is not held to the converter's answer.
    if (b == 0x7F) continue;
    char in = static_cast<char>(b);
    char out[8] = {};
    char* in_ptr = &in;
    char* out_ptr = out;
    std::size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left), static_cast<std::size_t>(-1)) << b;
    // iconv moves out_ptr past what it wrote, so the range from out to out_ptr is exactly the
    // glyph's bytes.
    EXPECT_EQ(Cp437ToUtf8(static_cast<std::uint8_t>(b)), std::string(out, out_ptr)) << "byte " << b;
  }
  iconv_close(cd);
}

// These need no converter, so they still hold where the comparison with iconv is skipped.
TEST(Cp437, KnownGlyphs) {
  const struct {
    std::uint8_t byte;
    const char* utf8;
  } cases[] = {
      {0x20, " "},      {0x41, "A"},      {0x7E, "~"},      {0x80, "\u00C7"}, {0x82, "\u00E9"},
      {0x9E, "\u20A7"}, {0xB0, "\u2591"}, {0xC4, "\u2500"}, {0xDB, "\u2588"}, {0xE0, "\u03B1"},
      {0xE1, "\u00DF"}, {0xE3, "\u03C0"}, {0xE6, "\u00B5"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437ToUtf8(c.byte), c.utf8) << int{c.byte};
}

TEST(Cp437, AsciiIsItselfBothWays) {
  for (std::uint32_t c = 0x20; c <= 0x7E; ++c) {
    EXPECT_EQ(Cp437FromUnicode(c), c);
    EXPECT_EQ(Cp437ToUtf8(static_cast<std::uint8_t>(c)), std::string(1, static_cast<char>(c)));
  }
}

TEST(Cp437, BytesWithoutAGlyphShowAsQuestionMark) {
  for (int b = 0; b < 0x20; ++b) EXPECT_EQ(Cp437ToUtf8(static_cast<std::uint8_t>(b)), "?") << b;
  EXPECT_EQ(Cp437ToUtf8(0x7F), "?");
}

// Lookalikes are not folded together: U+03B2 gives "?" although E1h, the sharp s, resembles it.
TEST(Cp437, CharactersOutsideTheStorableRangeGiveQuestionMark) {
  const std::uint32_t cases[] = {
      0x0000, 0x0009, 0x001B, 0x007F, 0x0080, 0x009B,  // controls
      0x263A, 0x263B, 0x2665, 0x2022, 0x2190,          // glyphs of 01h-1Fh
      0x2302,                                          // glyph of 7Fh
      0x00A0,                                          // FFh: never stored
      0x20AC, 0x03B2, 0x2126, 0x00C0, 0xFFFD, 0x1F600, 0x10FFFF, 0x110000, 0xFFFFFFFF,
  };
  for (std::uint32_t cp : cases) EXPECT_EQ(Cp437FromUnicode(cp), '?') << std::hex << cp;
}

// A terminal in the locale's codeset: each glyph there where it has it,
// "?" where it lacks it; UTF-8 for UTF-8 and for ASCII, which today's
// terminals show in UTF-8.
TEST(Cp437, ShownInTheTerminalsCodeset) {
  // An unknown codeset name falls back to UTF-8 as well.
  for (const char* utf8 : {"UTF-8", "utf8", "ANSI_X3.4-1968", "no such codeset"}) {
    const TerminalCharset charset = TerminalCharset::OfCodeset(utf8);
    EXPECT_TRUE(charset.Utf8()) << utf8;
    for (int b = 0x20; b <= 0xFF; ++b)
      EXPECT_EQ(charset.Glyph(static_cast<std::uint8_t>(b)), Cp437ToUtf8(static_cast<std::uint8_t>(b)));
  }
  struct Case {
    const char* codeset;
    std::uint8_t byte;
    std::string_view shown;
  };
  // B0h is the light shade U+2591, which KOI8-R holds at 90h and ISO-8859-1 lacks.
  for (const Case& c : {Case{"ISO-8859-1", 0x82, "\xE9"}, Case{"ISO-8859-1", 0xE1, "\xDF"},
                        Case{"ISO-8859-1", 0xFF, "\xA0"}, Case{"ISO-8859-1", 0xB0, "?"}, Case{"ISO-8859-1", 'A', "A"},
                        Case{"KOI8-R", 0xB0, "\x90"}, Case{"KOI8-R", 0x82, "?"}, Case{"ISO-8859-1", 0x7F, "?"}}) {
    SCOPED_TRACE(std::string(c.codeset) + " " + std::to_string(c.byte));
    const TerminalCharset charset = TerminalCharset::OfCodeset(c.codeset);
    EXPECT_FALSE(charset.Utf8());
    EXPECT_EQ(charset.Glyph(c.byte), c.shown);
  }
  // No control code, C1 among them, ever stands for a glyph.
  const TerminalCharset latin1 = TerminalCharset::OfCodeset("ISO-8859-1");
  for (int b = 0x80; b <= 0xFF; ++b) {
    // Where char is signed, a byte such as E9h would compare as negative without the cast.
    const auto shown = static_cast<unsigned char>(latin1.Glyph(static_cast<std::uint8_t>(b))[0]);
    EXPECT_TRUE(shown >= 0xA0 || (shown >= 0x20 && shown < 0x7F)) << b;
  }
}

}  // namespace
}  // namespace barchart::platform
