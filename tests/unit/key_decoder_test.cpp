#include "platform/console/input/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/console/output/cp437.h"

// What each key's sequence gives (the key map) and the decoder's timings
// are written as scripts in decoder_scripts/; here is what scripts cannot
// say as well: every byte of a range, splits and streams made in a loop,
// long inputs, random pushes and the bounds.
namespace barchart::platform {
namespace {

using namespace std::string_literals;

// The times and the length the program documents, not the code's own
// constants: an Esc waits 50 ms for the rest of its sequence, an answer may
// begin until 2 s after the queries (asked at 0 here) and is held 1 s from
// its last byte, and one is at most 256 bytes long.
constexpr std::uint64_t kEscMs = 50;
constexpr std::uint64_t kLatestStartMs = 2000;
constexpr std::uint64_t kGraceMs = 1000;
constexpr std::size_t kLongestAnswer = 256;

// What the decoder told its sink, one entry per call.
struct Event {
  enum Kind { kKey, kBreak, kAttributes, kPixels } kind = kKey;
  Key key{};
  std::vector<int> attributes;

  friend bool operator==(const Event&, const Event&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Event& e) {
    if (e.kind == kBreak) return os << "Break";
    if (e.kind == kPixels)
      return os << "Pixels(" << e.attributes[0] << ';' << e.attributes[1] << ';' << e.attributes[2] << ')';
    if (e.kind == kAttributes) {
      os << "DA(";
      for (int a : e.attributes) os << a << ' ';
      return os << ')';
    }
    if (e.key.code != 0) return os << "Char(" << std::hex << int{e.key.code} << "h)";
    return os << "Scan(" << std::hex << int{e.key.scan} << "h)";
  }
};

Event C(std::uint8_t code) { return {Event::kKey, CharKey(code), {}}; }
Event S(std::uint8_t scan) { return {Event::kKey, ScanKey(scan), {}}; }
Event Brk() { return {Event::kBreak, {}, {}}; }
Event DA(std::vector<int> params) { return {Event::kAttributes, {}, std::move(params)}; }
// A pixel-size answer: 4 for the text area, 6 for a cell, as in the answer.
Event Px(int of, int height, int width) { return {Event::kPixels, {}, {of, height, width}}; }

using Events = std::vector<Event>;

Events Chars(std::string_view text) {
  Events events;
  for (char ch : text) events.push_back(C(static_cast<std::uint8_t>(ch)));
  return events;
}

class Recorder : public KeySink {
 public:
  void OnKey(Key key) override { events.push_back({Event::kKey, key, {}}); }
  void OnBreak() override { events.push_back(Brk()); }
  void OnDeviceAttributes(const DeviceAttributes& a) override {
    events.push_back(DA(std::vector<int>(a.params.begin(), a.params.begin() + a.count)));
  }
  void OnPixelSize(const PixelSizeReport& r) override {
    events.push_back(Px(r.of == PixelSizeReport::Of::kTextArea ? 4 : 6, r.height, r.width));
  }
  Events events;
};

class KeyDecoderTest : public ::testing::Test {
 protected:
  // Pushes every byte at time now_ms.
  void Push(std::string_view bytes, std::uint64_t now_ms = 0) {
    for (char ch : bytes) decoder_.Push(static_cast<std::uint8_t>(ch), now_ms, sink_);
  }
  // Pushes the bytes, then lets the Esc timeout pass.
  Events Decode(std::string_view bytes) {
    Push(bytes);
    decoder_.Timeout(1000, sink_);
    EXPECT_EQ(decoder_.Deadline(), std::nullopt) << "still waiting after the timeout";
    return Take();
  }
  Events Take() { return std::exchange(sink_.events, {}); }

  KeyDecoder decoder_;
  Recorder sink_;
};

struct Case {
  const char* name;
  std::string bytes;
  Events expected;
};

#define EXPECT_CASES(cases) \
  for (const auto& c : (cases)) EXPECT_EQ(Decode(c.bytes), c.expected) << c.name

TEST_F(KeyDecoderTest, PrintableAsciiIsItsOwnCharacter) {
  for (int b = 0x20; b <= 0x7E; ++b)
    EXPECT_EQ(Decode(std::string(1, static_cast<char>(b))), Events{C(static_cast<std::uint8_t>(b))}) << b;
}

TEST_F(KeyDecoderTest, ControlBytesAreTheirKeysExceptBreakEscAndNul) {
  for (int b = 0x01; b < 0x20; ++b) {
    if (b == 0x1B || b == 0x1C) continue;
    EXPECT_EQ(Decode(std::string(1, static_cast<char>(b))), Events{C(static_cast<std::uint8_t>(b))}) << b;
  }
  // NUL (Ctrl-@, Ctrl-Space) is the PC's Ctrl-2: no character, scan 03h.
  EXPECT_EQ(Decode(std::string(1, '\0')), Events{S(0x03)});
  EXPECT_EQ(Decode("\r"), Events{C(0x0D)});
}

TEST_F(KeyDecoderTest, CtrlBackslashIsTheBreakNeverAKey) {
  const std::vector<Case> cases = {
      {"alone", "\x1c", {Brk()}},
      {"after Esc, which still waits",
       "\x1b\x1c"
       "a",
       {Brk(), S(0x1E)}},
      {"inside a string",
       "\x1bPab\x1c"
       "cd\x1b\\x",
       {Brk(), C('x')}},
      {"cuts a UTF-8 character short", "\xc3\x1c", {C('?'), Brk()}},
  };
  EXPECT_CASES(cases);
}

TEST_F(KeyDecoderTest, EveryCodePage437GlyphTypedIsStoredAsItsByte) {
  for (int b = 0x80; b <= 0xFE; ++b)
    EXPECT_EQ(Decode(Cp437ToUtf8(static_cast<std::uint8_t>(b))), Events{C(static_cast<std::uint8_t>(b))}) << b;
}

TEST_F(KeyDecoderTest, CharactersCodePage437CannotStoreGiveQuestionMark) {
  const std::vector<Case> cases = {
      {"U+0080 (a C1 control written in UTF-8)", "\xc2\x80", {C('?')}},
      {"no-break space", "\xc2\xa0", {C('?')}},
      {"smiley, the glyph of 01h", "\xe2\x98\xba", {C('?')}},
      {"house, the glyph of 7Fh", "\xe2\x8c\x82", {C('?')}},
      {"euro sign", "\xe2\x82\xac", {C('?')}},
      {"four-byte emoji", "\xf0\x9f\x98\x80", {C('?')}},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", {C('?')}},
  };
  EXPECT_CASES(cases);
}

TEST_F(KeyDecoderTest, EachByteThatIsNotValidUtf8GivesOneQuestionMark) {
  const std::vector<Case> cases = {
      {"stray continuation", "\x80", Chars("?")},
      {"raw C1 byte",
       "\x9b"
       "A",
       Chars("?A")},
      {"C0 and C1 leads", "\xc0\xc1", Chars("??")},
      {"F5-FF leads", "\xf5\xf8\xfe\xff", Chars("????")},
      {"overlong slash", "\xc0\xaf", Chars("??")},
      {"overlong three-byte", "\xe0\x80\xaf", Chars("???")},
      {"overlong four-byte", "\xf0\x8f\xbf\xbf", Chars("????")},
      {"surrogate", "\xed\xa0\x80", Chars("???")},
      {"above U+10FFFF", "\xf4\x90\x80\x80", Chars("????")},
      {"two continuations after a full character", "\xc3\xa9\x80\x80", {C(0x82), C('?'), C('?')}},
  };
  EXPECT_CASES(cases);
}

TEST_F(KeyDecoderTest, TruncatedUtf8IsOneQuestionMarkAndTheNextByteReadAlone) {
  const std::vector<Case> cases = {
      {"two-byte cut by ASCII",
       "\xc3"
       "A",
       Chars("?A")},
      {"three-byte cut after two",
       "\xe2\x82"
       "A",
       Chars("?A")},
      {"four-byte cut after three",
       "\xf0\x9f\x98"
       "A",
       Chars("?A")},
      {"cut by a new character", "\xe2\x82\xc3\xa9", {C('?'), C(0x82)}},
      {"cut by Esc", "\xc3\x1b[A", {C('?'), S(0x48)}},
      {"cut by Enter", "\xc3\r", {C('?'), C(0x0D)}},
      {"pending at the timeout", "\xe2\x82", Chars("?")},
  };
  EXPECT_CASES(cases);
}

TEST_F(KeyDecoderTest, PartialUtf8WaitsForTheTimeoutThenSettles) {
  Push("\xc3", 100);
  EXPECT_EQ(decoder_.Deadline(), 150u);
  decoder_.Timeout(149, sink_);
  EXPECT_TRUE(Take().empty());
  Push("\xa9", 149);  // still in time
  EXPECT_EQ(Take(), Events{C(0x82)});

  Push("\xc3", 200);
  Push("\xa9", 250);  // too late: the lead settles first, the tail is stray
  EXPECT_EQ(Take(), Chars("??"));
  EXPECT_EQ(decoder_.Deadline(), std::nullopt);
}

TEST_F(KeyDecoderTest, EscPrefixDependsOnlyOnTheTimestamps) {
  const struct {
    const char* name;
    std::uint64_t second_at;
    std::string second;
    Events expected;
  } cases[] = {
      {"Alt-A just in time", 49, "a", {S(0x1E)}},
      {"Esc then a at the deadline", 50, "a", {C(0x1B), C('a')}},
      {"arrow just in time", 49, "[A", {S(0x48)}},
      {"Esc then [A at the deadline", 50, "[A", {C(0x1B), C('['), C('A')}},
      {"two Escs in time are Alt-Esc", 49, "\x1b", {S(0x01)}},
      {"two Escs apart are two Escs", 50, "\x1b", {C(0x1B), C(0x1B)}},
  };
  for (const auto& c : cases) {
    decoder_ = KeyDecoder();
    Push("\x1b", 0);
    Push(c.second, c.second_at);
    decoder_.Timeout(c.second_at + 1000, sink_);
    EXPECT_EQ(Take(), c.expected) << c.name;
  }
}

TEST_F(KeyDecoderTest, SequenceSplitAcrossPushesInTimeIsOneKey) {
  Push("\x1b[1;", 0);
  EXPECT_EQ(decoder_.Deadline(), 50u);
  Push("5", 30);
  EXPECT_EQ(decoder_.Deadline(), 80u);  // each byte gives the rest more time
  Push("D", 79);
  EXPECT_EQ(Take(), Events{S(0x73)});
  EXPECT_EQ(decoder_.Deadline(), std::nullopt);
}

TEST_F(KeyDecoderTest, UnfinishedSequenceIsDroppedAtTheTimeout) {
  const std::vector<Case> cases = {
      {"bare CSI", "\x1b[", {}},
      {"CSI with parameters", "\x1b[1;5", {}},
      {"bare SS3", "\x1bO", {}},
      {"Linux console prefix", "\x1b[[", {}},
      {"unterminated string", "\x1bPabc", {}},
      {"X10 mouse report cut short", "\x1b[M *", {}},
      {"string waiting for backslash", "\x1b]0;x\x1b", {}},
  };
  EXPECT_CASES(cases);
  // And the next key, later, is read fresh.
  Push("\x1b[1;5", 0);
  Push("A", 60);
  EXPECT_EQ(Take(), Events{C('A')});
}

TEST_F(KeyDecoderTest, StringsAreConsumedToTheirEndAndDropped) {
  const std::vector<Case> cases = {
      {"DCS", "\x1bP1$r0m\x1b\\x", Chars("x")},
      {"APC", "\x1b_Gi=1;OK\x1b\\x", Chars("x")},
      {"OSC ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07x", Chars("x")},
      {"OSC ended by ST", "\x1b]11;rgb:ffff/ffff/ffff\x1b\\x", Chars("x")},
      {"PM", "\x1b^private\x1b\\x", Chars("x")},
      {"SOS", "\x1bXstart of string\x1b\\x", Chars("x")},
      {"BEL does not end a DCS",
       "\x1bPa\x07"
       "b\x1b\\x",
       Chars("x")},
      {"control bytes inside are passed over", "\x1b_a\r\t\x08\x7f\x1b\\x", Chars("x")},
      {"UTF-8 inside", "\x1b]0;\xc3\xa9t\xc3\xa9\x07x", Chars("x")},
      {"Esc not followed by backslash starts a sequence", "\x1bPabc\x1b[Ax", {S(0x48), C('x')}},
      {"CAN abandons a string and is its key", "\x1bPabc\x18x", {C(0x18), C('x')}},
      {"SUB abandons a string and is its key", "\x1b]abc\x1ax", {C(0x1A), C('x')}},
  };
  EXPECT_CASES(cases);
}

TEST_F(KeyDecoderTest, HugeStringIsDroppedWithoutAKey) {
  Push("\x1b_G");
  const std::string chunk(1 << 16, 'A');
  for (int i = 0; i < 160; ++i) Push(chunk);  // 10 MB
  Push("\x1b\\z");
  EXPECT_EQ(Take(), Chars("z"));
}

TEST_F(KeyDecoderTest, AttributesAnswerGoesToItsOwnCallNeverAKey) {
  const std::vector<Case> cases = {
      {"sixel terminal", "\x1b[?62;4c", {DA({62, 4})}},
      {"plain terminal", "\x1b[?62c", {DA({62})}},
      {"no parameters", "\x1b[?c", {DA({})}},
      {"empty parameters", "\x1b[?1;;2c", {DA({1, 0, 2})}},
      {"among typed keys", "a\x1b[?62;4cb", {C('a'), DA({62, 4}), C('b')}},
      {"just after a lone Esc", "\x1b\x1b[?62;4c", {C(0x1B), DA({62, 4})}},
      {"parameter saturates", "\x1b[?62;99999999999999999999c", {DA({62, 2147483647})}},
      {"subparameters ignored", "\x1b[?62:7;4c", {DA({62, 4})}},
  };
  EXPECT_CASES(cases);
}

TEST_F(KeyDecoderTest, PixelSizeAnswersGoToTheirOwnCallNeverAKey) {
  const std::vector<Case> cases = {
      {"text area", "\x1b[4;312;480t", {Px(4, 312, 480)}},
      {"cell", "\x1b[6;13;6t", {Px(6, 13, 6)}},
      {"both, then the attributes, among keys",
       "a\x1b[4;312;480t\x1b[6;13;6t\x1b[?62;4cb",
       {C('a'), Px(4, 312, 480), Px(6, 13, 6), DA({62, 4}), C('b')}},
      {"just after a lone Esc", "\x1b\x1b[6;16;8t", {C(0x1B), Px(6, 16, 8)}},
      {"the size in cells is no pixel size", "\x1b[8;24;80t", {}},
      {"too few parameters", "\x1b[4;312t", {}},
      {"too many parameters", "\x1b[6;13;6;1t", {}},
      {"a private marker", "\x1b[?6;13;6t", {}},
  };
  EXPECT_CASES(cases);
}

// While the answers are awaited (here until 1000 ms, and one may begin
// until 2000 ms), a sequence that can still become one of them is waited
// for, not dropped at the Esc timeout: a terminal may send an answer in
// pieces, far apart on a slow link, cut anywhere, right after its Esc too.
TEST_F(KeyDecoderTest, AnAnswerBegunBeforeItsLatestStartIsReadToItsEndHoweverItIsSplit) {
  struct Split {
    const char* name;
    std::string first, rest;
    std::uint64_t first_at, rest_at;
    Events expected;
  };
  const std::vector<Split> cases = {
      {"attributes split by 80 ms", "\x1b[?6", "2;4c", 10, 90, {DA({62, 4})}},
      {"attributes split by 300 ms", "\x1b[?6", "2;4c", 10, 310, {DA({62, 4})}},
      {"split right after the marker", "\x1b[?", "62c", 10, 700, {DA({62})}},
      {"text area split by 300 ms", "\x1b[4;", "312;480t", 10, 310, {Px(4, 312, 480)}},
      {"cell split by 300 ms", "\x1b[6;13", ";6t", 10, 310, {Px(6, 13, 6)}},
      {"cut after its CSI by 300 ms", "\x1b[", "?62c", 10, 310, {DA({62})}},
      {"cell size cut before its first ; by 300 ms", "\x1b[6", ";13;6t", 10, 310, {Px(6, 13, 6)}},
      {"cut after its Esc by 100 ms", "\x1b", "[?62;4;22c", 10, 110, {DA({62, 4, 22})}},
      {"cut after its Esc by 1.8 s", "\x1b", "[?62;4c", 100, 1900, {DA({62, 4})}},
      {"begun at the bound, ended 210 ms later", "\x1b[?62", ";4c", 990, 1200, {DA({62, 4})}},
      {"cut after its Esc at the bound, the rest 210 ms later", "\x1b", "[?62c", 990, 1200, {DA({62})}},
      {"begun after the bound, cut after its Esc by 400 ms", "\x1b", "[?62;4c", 1500, 1900, {DA({62, 4})}},
      {"begun after the bound, ended 240 ms later", "\x1b[?6", "2c", 1010, 1250, {DA({62})}},
      {"begun before the latest start, resumed 250 ms after it", "\x1b[?6", "2;4c", 1850, 2100, {DA({62, 4})}},
      {"cut after its Esc just before the latest start, resumed after it",
       "\x1b",
       "[?62;4c",
       1850,
       2100,
       {DA({62, 4})}},
      {"cut 900 ms past the latest start", "\x1b[?62", ";4c", 1990, 2890, {DA({62, 4})}},
  };
  for (const Split& c : cases) {
    SCOPED_TRACE(c.name);
    decoder_ = KeyDecoder();
    decoder_.AwaitAnswers(kLatestStartMs);
    Push(c.first, c.first_at);
    EXPECT_TRUE(decoder_.AnswerBegun());
    // The caller wakes at every deadline before the rest comes.
    for (auto deadline = decoder_.Deadline(); deadline && *deadline <= c.rest_at; deadline = decoder_.Deadline())
      decoder_.Timeout(*deadline, sink_);
    EXPECT_TRUE(decoder_.AnswerBegun());
    Push(c.rest, c.rest_at);
    decoder_.Timeout(5000, sink_);
    EXPECT_EQ(Take(), c.expected);
    EXPECT_FALSE(decoder_.AnswerBegun());
  }
}

TEST_F(KeyDecoderTest, WhileAnswersAreAwaitedEverythingElseKeepsTheEscTimeout) {
  const std::vector<std::string> others = {"\x1b[1;5", "\x1b[5", "\x1b[44;", "\x1bO", "\x1b\x1b", "\xc3", "\x1b[>1;"};
  for (const std::string& bytes : others) {
    decoder_ = KeyDecoder();
    decoder_.AwaitAnswers(kLatestStartMs);
    Push(bytes, 100);
    EXPECT_FALSE(decoder_.AnswerBegun()) << testing::PrintToString(bytes);
    EXPECT_EQ(decoder_.Deadline(), 100 + kEscMs) << testing::PrintToString(bytes);
  }
  // Once the attributes answer, the last one, has come, nothing is awaited.
  Push("\x1b[?62c", 200);
  Push("\x1b[?6", 210);
  EXPECT_EQ(decoder_.Deadline(), 210 + kEscMs);
  decoder_.Timeout(210 + kEscMs, sink_);
  EXPECT_EQ(Take(), Events{DA({62})});
}

// While an answer may begin (here until 2000 ms), a lone Esc may be the
// first byte of one, cut from the rest by a slow link: it waits for the next
// byte, and only that byte's time tells what it was.
TEST_F(KeyDecoderTest, WhileAnswersAreAwaitedALoneEscWaitsForTheByteAfterIt) {
  const struct {
    const char* name;
    std::uint64_t esc_at, next_at;
    std::string next;
    Events expected;
  } cases[] = {
      {"[ late: a sequence as usual", 100, 400, "[A", {S(0x48)}},
      {"a byte in time: Alt as ever", 100, 149, "a", {S(0x1E)}},
      {"a byte at the Esc timeout: Esc, then the byte", 100, 150, "a", {C(0x1B), C('a')}},
      {"a byte late: Esc, then the byte", 100, 700, "5", {C(0x1B), C('5')}},
      {"a second Esc late: two Escs", 100, 700, "\x1b", {C(0x1B), C(0x1B)}},
      {"a Break late: Esc, then the Break", 100, 700, "\x1c", {C(0x1B), Brk()}},
      {"after the bound, a byte late: Esc, then the byte", 1010, 1500, "a", {C(0x1B), C('a')}},
      {"after the latest start: the Esc timeout", 2010, 2070, "a", {C(0x1B), C('a')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    decoder_ = KeyDecoder();
    decoder_.AwaitAnswers(kLatestStartMs);
    Push("\x1b", c.esc_at);
    for (auto deadline = decoder_.Deadline(); deadline && *deadline <= c.next_at; deadline = decoder_.Deadline())
      decoder_.Timeout(*deadline, sink_);
    Push(c.next, c.next_at);
    decoder_.Timeout(5000, sink_);
    EXPECT_EQ(Take(), c.expected);
  }
  // With nothing after it, it is the Esc key at the latest start, or at the
  // end of the grace for an Esc that came just before it.
  const struct { std::uint64_t esc_at, key_at; } alone[] = {{100, 2000}, {2010, 2010 + kEscMs}};
  for (const auto& c : alone) {
    decoder_ = KeyDecoder();
    decoder_.AwaitAnswers(kLatestStartMs);
    Push("\x1b", c.esc_at);
    EXPECT_EQ(decoder_.Deadline(), c.key_at) << c.esc_at;
    decoder_.Timeout(c.key_at - 1, sink_);
    EXPECT_TRUE(Take().empty()) << c.esc_at;
    decoder_.Timeout(c.key_at, sink_);
    EXPECT_EQ(Take(), Events{C(0x1B)}) << c.esc_at;
  }
}

// The answer's bytes keep coming less than the grace apart past its latest
// start: the grace counts from each byte, so it is read whole however long
// past that it ends.
TEST_F(KeyDecoderTest, AnAnswerStillArrivingAtItsLatestStartIsReadWhileItsBytesKeepComing) {
  decoder_.AwaitAnswers(kLatestStartMs);
  const std::string answer = "\x1b[?62;4;22c";
  std::uint64_t now = 1900;
  for (char ch : answer) {
    for (auto deadline = decoder_.Deadline(); deadline && *deadline <= now; deadline = decoder_.Deadline())
      decoder_.Timeout(*deadline, sink_);
    Push(std::string(1, ch), now);
    now += kGraceMs / 2;  // the last at 6900 ms
  }
  EXPECT_EQ(Take(), Events{DA({62, 4, 22})});
}

// An answer that never ends: "ESC [ ? 62" and then ";1" every 150 ms. It is
// read while it keeps coming, up to its longest, then dropped, and the
// parameters that go on with it are dropped too, never typed; a key after
// the stream has stopped is a key.
TEST_F(KeyDecoderTest, AnEndlessAnswerIsDroppedWithAllThatGoesOnWithIt) {
  decoder_.AwaitAnswers(kLatestStartMs);
  Push("\x1b[?62", 10);
  std::uint64_t now = 160;
  for (; now < 30000; now += 150) {
    for (auto deadline = decoder_.Deadline(); deadline && *deadline <= now; deadline = decoder_.Deadline())
      decoder_.Timeout(*deadline, sink_);
    Push(";1", now);
  }
  EXPECT_FALSE(decoder_.AnswerBegun());
  Push("c", now);  // its final byte ends it
  Push("5\r", now + 10);
  EXPECT_EQ(Take(), Chars("5\r"));
}

TEST_F(KeyDecoderTest, AnAwaitedAnswerEndsWithin256Bytes) {
  const auto answer_of = [](std::size_t bytes) {
    std::string answer = "\x1b[?62;";
    while (answer.size() < bytes - 1) answer += answer.size() % 2 == 0 ? "1" : ";";
    return answer + "c";
  };
  decoder_.AwaitAnswers(kLatestStartMs);
  Push(answer_of(kLongestAnswer), 10);
  ASSERT_EQ(Take().size(), 1u);
  EXPECT_EQ(Take(), Events{});
  decoder_.AwaitAnswers(kLatestStartMs);
  Push(answer_of(kLongestAnswer + 1), 20);
  Push("x", 30);
  EXPECT_EQ(Take(), Chars("x"));
}

TEST_F(KeyDecoderTest, AttributesAnswerKeepsAtMostItsCapacityOfParameters) {
  std::string answer = "\x1b[?";
  std::vector<int> first;
  for (int i = 1; i <= 40; ++i) {
    answer += std::to_string(i) + (i < 40 ? ";" : "c");
    if (first.size() < DeviceAttributes::kMaxParams) first.push_back(i);
  }
  EXPECT_EQ(Decode(answer + "x"), (Events{DA(first), C('x')}));
}

TEST_F(KeyDecoderTest, TenMegabytesOfDigitsSaturateWithoutHarm) {
  Push("\x1b[3");
  const std::string digits(1 << 20, '9');
  for (int i = 0; i < 10; ++i) Push(digits);
  Push("~x");
  EXPECT_EQ(Take(), Chars("x"));  // not Delete: the number is out of range

  Push("\x1b[?4;");
  Push(digits);
  Push("c");
  EXPECT_EQ(Take(), Events{DA({4, 2147483647})});
}

TEST_F(KeyDecoderTest, ControlBytesInsideASequenceAreHandledAsAVtDoes) {
  const std::vector<Case> cases = {
      {"Tab is its key, the sequence goes on", "\x1b[1;\t5A", {C('\t'), S(0x8D)}},
      {"Enter is its key, the sequence goes on", "\x1bO\rP", {C('\r'), S(0x3B)}},
      {"NUL is its key", "\x1b[3\0~"s, {S(0x03), S(0x53)}},
      {"DEL is passed over", "\x1b[3\x7f~", {S(0x53)}},
      {"Esc abandons and starts anew", "\x1b[1;5\x1b[B", {S(0x50)}},
      {"Esc abandons, a lone Esc follows", "\x1b[1\x1b", {C(0x1B)}},
      {"CAN abandons and is its key",
       "\x1b[1;5\x18"
       "A",
       {C(0x18), C('A')}},
      {"SUB abandons and is its key",
       "\x1b[\x1a"
       "A",
       {C(0x1A), C('A')}},
      {"a high byte abandons and is read alone", "\x1b[1\xc3\xa9", {C(0x82)}},
  };
  EXPECT_CASES(cases);
}

// The caller's promise: keys never outnumber bytes, so kMaxHeld slack covers
// whatever one push can let out of what was held; and whatever is held is
// settled within two deadlines.
TEST_F(KeyDecoderTest, NoPushYieldsMoreKeysThanItsSlack) {
  const std::string alphabet =
      "\x1b\x1b\x1b[[O;;1234567~ABMPZac?_]P\\\x07\x18\x1c\r\x7f\xc3\xa9\xe2\x82\xf0\x9f\x80\xff";
  std::mt19937 random(12345);
  for (int run = 0; run < 200; ++run) {
    // Every other run with the answers awaited for its first second.
    decoder_ = KeyDecoder();
    if (run % 2 == 1) decoder_.AwaitAnswers(kLatestStartMs);
    std::uint64_t now = 0;
    std::size_t bytes = 0, keys = 0;
    for (int i = 0; i < 500; ++i) {
      now += random() % 4 == 0 ? random() % 80 : 0;
      const std::size_t before = sink_.events.size();
      decoder_.Push(static_cast<std::uint8_t>(alphabet[random() % alphabet.size()]), now, sink_);
      ++bytes;
      std::size_t pushed_keys = 0;
      for (std::size_t e = before; e < sink_.events.size(); ++e)
        if (sink_.events[e].kind == Event::kKey) ++pushed_keys;
      ASSERT_LE(pushed_keys, KeyDecoder::kMaxHeld);
      keys += pushed_keys;
      ASSERT_LE(keys, bytes);
    }
    const std::size_t before = sink_.events.size();
    // A dropped answer's rest is a second deadline after the first.
    for (int wake = 0; wake < 2 && decoder_.Deadline(); ++wake) decoder_.Timeout(*decoder_.Deadline(), sink_);
    for (std::size_t e = before; e < sink_.events.size(); ++e) keys += sink_.events[e].kind == Event::kKey;
    Take();
    EXPECT_LE(keys, bytes);
    EXPECT_EQ(decoder_.Deadline(), std::nullopt);
  }
}

}  // namespace
}  // namespace barchart::platform
