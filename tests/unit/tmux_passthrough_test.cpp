// tmux's passthrough: the framing, the end of a picture cut anywhere inside
// it (through models of tmux's reading and of the terminal behind it), what
// tmux's answers mean, the question put to a tmux on PATH, and the answers
// the console waits for when the queries went through tmux too.
#include "platform/displays/pictures/tmux_passthrough.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/input/answer_bounds.h"
#include "platform/console/input/answer_wait.h"
#include "platform/console/input/key_decoder.h"
#include "platform/console/input/startup_queries.h"
#include "platform/console/output/escape_strings.h"
#include "platform/console/output/escapes.h"
#include "platform/displays/encoders.h"
#include "platform/displays/terminal_displays.h"
#include "platform/graphics/framebuffer.h"
#include "pty_harness.h"

namespace barchart::platform {
namespace {

using namespace std::string_literals;

TEST(PassThrough, EachStringGoesInAFrameOfItsOwnWithEveryEscDoubled) {
  struct Case {
    std::string bytes, framed;
  };
  const Case cases[] = {
      {"\x1b[c", "\x1bPtmux;\x1b\x1b[c\x1b\\"},
      {"\x1b_Ga=q;AAAA\x1b\\", "\x1bPtmux;\x1b\x1b_Ga=q;AAAA\x1b\x1b\\\x1b\\"},
      // Two strings, two frames: tmux may write between them.
      {"\x1b_Gm=1;AB\x1b\\\x1b_Gm=0;CD\x1b\\",
       "\x1bPtmux;\x1b\x1b_Gm=1;AB\x1b\x1b\\\x1b\\\x1bPtmux;\x1b\x1b_Gm=0;CD\x1b\x1b\\\x1b\\"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PassThrough(c.bytes), c.framed);
}

// Collects what a display writes.
class Collector final : public TerminalWriter {
 public:
  void WriteBytes(std::string_view bytes) override { out += bytes; }
  void Flush() override {}
  void SetCutEnd(std::string_view) override {}
  TerminalSize Size() const override { return {}; }
  bool TrueColour() const override { return true; }
  std::string out;
};

TEST(PassThrough, ThePicturesCornerGoesFirstInEveryFrame) {
  Collector out;
  WritePassedThrough(out, "\x1b_Gm=1;AB\x1b\\\x1b_Gm=0;CD\x1b\\", "\x1b[13;1H");
  EXPECT_EQ(out.out,
            "\x1bPtmux;\x1b\x1b[13;1H\x1b\x1b_Gm=1;AB\x1b\x1b\\\x1b\\"
            "\x1bPtmux;\x1b\x1b[13;1H\x1b\x1b_Gm=0;CD\x1b\x1b\\\x1b\\");
}

// tmux 3.3a's reading of what the pane writes, as far as frames go: a
// frame's Esc followed by anything but \ is taken as that byte (so a
// doubled Esc is one Esc), and the frame's contents after "tmux;" go on to
// the terminal behind when its ST comes.
class TmuxModel {
 public:
  void Feed(std::string_view bytes, std::string& behind) {
    for (char c : bytes) Step(c, behind);
  }
  bool InGround() const { return state_ == State::kGround; }

 private:
  enum class State { kGround, kEsc, kCsi, kDcs, kDcsEsc };
  void Step(char c, std::string& behind) {
    switch (state_) {
      case State::kGround: state_ = c == '\x1b' ? State::kEsc : State::kGround; break;
      case State::kEsc:
        if (c == 'P') {
          state_ = State::kDcs;
          dcs_.clear();
        } else if (c == '[') {
          state_ = State::kCsi;
        } else if (c != '\x1b') {
          state_ = State::kGround;
        }
        break;
      case State::kCsi:
        if (c >= 0x40 && c <= 0x7e) state_ = State::kGround;
        break;
      case State::kDcs:
        if (c == '\x1b')
          state_ = State::kDcsEsc;
        else
          dcs_ += c;
        break;
      case State::kDcsEsc:
        if (c == '\\') {
          if (dcs_.rfind("tmux;", 0) == 0) behind += dcs_.substr(5);
          state_ = State::kGround;
        } else {
          dcs_ += c;
          state_ = State::kDcs;
        }
        break;
    }
  }
  State state_ = State::kGround;
  std::string dcs_;
};

// The terminal behind tmux, as far as strings go, with kitty's chunked
// transfers (a chunk with m=1 leaves a transfer open until one with m=0),
// and whether anything would show as text.
class BehindModel {
 public:
  void Feed(std::string_view bytes) {
    for (char c : bytes) Step(c);
  }
  // No string and no transfer open, and nothing shown as text.
  bool Settled() const { return state_ == State::kGround && !transfer_open_ && !text_shown_; }

 private:
  enum class State { kGround, kEsc, kCsi, kString, kStringEsc };
  void Step(char c) {
    if (c == '\0') return;  // a NUL is nothing anywhere
    switch (state_) {
      case State::kGround:
        if (c == '\x1b')
          state_ = State::kEsc;
        else
          text_shown_ = true;
        break;
      case State::kEsc: Escape(c); break;
      case State::kCsi:
        if (c >= 0x40 && c <= 0x7e) state_ = State::kGround;
        break;
      case State::kString:
        if (c == '\x1b')
          state_ = State::kStringEsc;
        else
          string_ += c;
        break;
      case State::kStringEsc:
        EndString();
        if (c != '\\') Escape(c);  // an Esc in a string ends it and begins a sequence
        break;
    }
  }
  void Escape(char c) {
    state_ = State::kGround;
    if (escape_string::IsIntroducer(static_cast<std::uint8_t>(c))) {
      state_ = State::kString;
      string_.clear();
    } else if (c == '[') {
      state_ = State::kCsi;
    } else if (c == '\x1b') {
      state_ = State::kEsc;
    }
  }
  void EndString() {
    state_ = State::kGround;
    if (string_.rfind('G', 0) != 0) return;
    if (string_.find("m=1") != std::string::npos) transfer_open_ = true;
    if (string_.find("m=0") != std::string::npos) transfer_open_ = false;
  }
  State state_ = State::kGround;
  std::string string_;
  bool transfer_open_ = false;
  bool text_shown_ = false;
};

// A picture cut after any byte, then ended as the console ends it (the
// open string's closing as it follows the bytes taken, then the cut end;
// or, where the terminal took nothing more, a whole ST first): tmux back
// in its ground state, and the terminal behind it with no string and no
// transfer left open.
void ExpectEndedAfterEveryCut(std::string_view inner, std::string_view inner_cut_end) {
  const std::string framed = PassThrough(inner);
  const std::string cut_end = PassedThroughCutEnd(inner_cut_end);
  EXPECT_LE(cut_end.size(), TerminalWriter::kCutEndBytes);
  for (std::size_t cut = 0; cut <= framed.size(); ++cut) {
    const std::string_view taken = std::string_view(framed).substr(0, cut);
    EscapeStrings follower;
    follower.Taken(taken);
    for (const std::string& end : {std::string(follower.Closing()) + cut_end, std::string(esc::kSt) + cut_end}) {
      TmuxModel tmux;
      std::string behind;
      tmux.Feed(taken, behind);
      tmux.Feed(end, behind);
      BehindModel terminal;
      terminal.Feed(behind);
      ASSERT_TRUE(tmux.InGround() && terminal.Settled())
          << "cut after " << cut << " of " << framed.size() << " bytes: tmux " << (tmux.InGround() ? "" : "not ")
          << "in its ground state, the terminal behind it " << (terminal.Settled() ? "" : "not ")
          << "settled; it was passed: " << behind;
    }
  }
}

TEST(PassedThroughCutEnd, EndsAKittyTransferCutAnywhere) {
  const std::string chunks =
      "\x1b_Ga=T,f=100,i=4242,q=2,m=1;QUJD\x1b\\\x1b_Gq=2,m=1;REVG\x1b\\\x1b_Gq=2,m=0;R0hJ\x1b\\";
  ExpectEndedAfterEveryCut(chunks, "\x1b_Gq=2,m=0;\x1b\\");
}

TEST(PassedThroughCutEnd, EndsASixelCutAnywhere) {
  ExpectEndedAfterEveryCut("\x1bP0;1;0q\"1;1;8;6#0;2;0;0;0#0!8~\x1b\\", esc::kEndCutText);
}

// The displays' own cut ends fit the room the console keeps for one.
TEST(PassedThroughCutEnd, TheDisplaysCutEndsFit) {
  EXPECT_LE(PassedThroughCutEnd("\x1b_Gq=2,m=0;\x1b\\").size(), TerminalWriter::kCutEndBytes);
  EXPECT_LE(PassedThroughCutEnd(esc::kEndCutText).size(), TerminalWriter::kCutEndBytes);
}

TEST(TmuxAnswers, PassthroughIsOnOnlyFor1OnAndAll) {
  const std::pair<const char*, bool> cases[] = {{"1\n", true},   {"1", true},      {"on\n", true},  {"all\n", true},
                                                {"0\n", false},  {"off\n", false}, {"", false},     {"\n", false},
                                                {"10\n", false}, {" 1\n", false},  {"On\n", false}, {"1\n1\n", false},
                                                {"yes\n", false}};
  for (const auto& [printed, on] : cases) EXPECT_EQ(PassthroughSaysOn(printed), on) << printed;
}

TEST(TmuxAnswers, ThePanesCornerCountsAStatusLineAtTheTop) {
  const std::pair<const char*, std::optional<PaneCorner>> cases[] = {
      {"0 0 1 bottom\n", PaneCorner{0, 0}},
      {"41 0 1 top\n", PaneCorner{41, 1}},
      {"0 12 2 top\n", PaneCorner{0, 14}},
      {"0 12 0 top\n", PaneCorner{0, 12}},
      {"3 4 1 bottom", PaneCorner{3, 4}},
      {"", std::nullopt},
      {"0 0 1\n", std::nullopt},
      {"-1 0 1 bottom\n", std::nullopt},
      {"a 0 1 bottom\n", std::nullopt},
      {"0 0 1 middle\n", std::nullopt},
  };
  for (const auto& [printed, corner] : cases) EXPECT_EQ(PaneCornerOf(printed), corner) << printed;
  EXPECT_EQ(CursorToCorner({41, 1}), "\x1b[2;42H");
}

// A tmux of the test's own on PATH, each a script, asked as the program
// asks: only "on" answers give on, and whatever it does the question takes
// no longer than its bound and leaves no process behind (the test reaper
// fails a test that does).
class TmuxQuestion : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"PATH", "TMUX", "TMUX_PANE"})
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
  }
  void TearDown() override {
    unsetenv("TMUX");
    unsetenv("TMUX_PANE");
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  void FakeTmux(const std::string& script) {
    for (const auto& [name, value] : saved_)
      if (name == "PATH") setenv("PATH", value.c_str(), 1);
    const std::string path = dir_.File("tmux");
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    chmod(path.c_str(), 0755);
    const char* path_now = std::getenv("PATH");
    setenv("PATH", (dir_.path() + ":" + (path_now != nullptr ? path_now : "/usr/bin:/bin")).c_str(), 1);
    setenv("TMUX", "/tmp/tmux-0/default,1,0", 1);
  }
  test::TempDir dir_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(TmuxQuestion, OnlyAnOnAnswerInTimeSaysOn) {
  struct Case {
    const char* script;
    bool on;
  };
  const Case cases[] = {
      {"echo 1", true},
      {"echo on", true},
      {"echo 0", false},
      {"echo 1; exit 1", false},
      {"exit 127", false},
      {"head -c 100000 /dev/zero", false},
      // The arguments as they were given, no shell between.
      {"[ \"$1 $2 $3 $4 $5\" = 'display-message -p -t %7 #{allow-passthrough}' ] && echo 1", true},
      {"exec sleep 30", false},
      {"echo 1; exec sleep 30", false},
  };
  setenv("TMUX_PANE", "%7", 1);
  for (const Case& c : cases) {
    FakeTmux(c.script);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TmuxPassesThrough(), c.on) << c.script;
    // The bound, with room for a loaded machine; a hang would be 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.script;
  }
}

TEST_F(TmuxQuestion, WithoutTmuxNothingIsAsked) {
  FakeTmux("touch asked; echo 1");
  unsetenv("TMUX");
  EXPECT_FALSE(TmuxPassesThrough());
  EXPECT_FALSE(std::ifstream(dir_.File("asked")).good());
}

TEST_F(TmuxQuestion, APaneIdThatIsNoneIsNotPassedOn) {
  setenv("TMUX_PANE", "%1; rm -rf x", 1);
  FakeTmux("[ \"$3\" = '#{allow-passthrough}' ] && echo 1");
  EXPECT_TRUE(TmuxPassesThrough());
}

// The answers the console waits for when the queries went through tmux too:
// tmux's own attributes answer first, which does not end the wait; the
// terminal behind it answers a kitty graphics query with a string, then its
// attributes. An answer that pauses past the Esc timeout is still no key.
class Answers final : public KeySink {
 public:
  void OnKey(Key) override { ++keys; }
  void OnBreak() override {}
  void OnDeviceAttributes(const DeviceAttributes& attributes) override { queries.Answered(attributes); }
  void OnPixelSize(const PixelSizeReport&) override {}
  void OnStringAnswer(std::uint8_t introducer, std::string_view head) override { queries.Answered(introducer, head); }
  StartupQueries queries;
  int keys = 0;
};

TEST(AnswersBehindTmux, OnlyTheOuterTerminalsAnswerEndsTheWait) {
  constexpr std::uint64_t kAsked = 1000;
  Answers answers;
  KeyDecoder decoder;
  AnswerWait& wait = answers.queries.Wait();
  wait.Ask(kAsked, 2);
  decoder.AwaitAnswers(*wait.LatestStart(), wait.AttributesDue());
  auto push = [&](std::string_view bytes, std::uint64_t at) {
    for (char c : bytes) decoder.Push(static_cast<std::uint8_t>(c), at, answers);
    wait.SetBegun(decoder.AnswerBegun());
  };
  push("\x1b[?1;2c", kAsked + 2);
  EXPECT_EQ(wait.AttributesCame(), 1);
  EXPECT_FALSE(wait.Over(AnswerWait::Purpose::kResult, kAsked + 3)) << "tmux's own answer ended the wait";
  push("\x1b_Gi=" + std::to_string(kKittyQueryId) + ";OK\x1b\\", kAsked + 20);
  push("\x1b[?62;", kAsked + 21);
  decoder.Timeout(kAsked + 200, answers);  // a pause past the Esc timeout
  push("c", kAsked + 300);
  EXPECT_EQ(answers.keys, 0);
  EXPECT_EQ(wait.AttributesCame(), 2);
  EXPECT_EQ(wait.phase(), AnswerWait::Phase::kAnswered);
  ASSERT_TRUE(answers.queries.Attributes());
  EXPECT_TRUE(answers.queries.Attributes()->Has(62));
  EXPECT_TRUE(KittyQueryAnswered(answers.queries.StringAnswer())) << answers.queries.StringAnswer();
  // Once all are in, a string is no answer any more.
  push("\x1b_Gi=1;ENOENT\x1b\\", kAsked + 400);
  EXPECT_TRUE(KittyQueryAnswered(answers.queries.StringAnswer()));
}

TEST(AnswersBehindTmux, WhereTheOuterTerminalNeverAnswersTmuxsOwnStandsAtTheBound) {
  constexpr std::uint64_t kAsked = 1000;
  StartupQueries queries;
  AnswerWait& wait = queries.Wait();
  wait.Ask(kAsked, 2);
  DeviceAttributes tmux_own;
  tmux_own.params = {1, 2};
  tmux_own.count = 2;
  queries.Answered(tmux_own);
  EXPECT_EQ(wait.phase(), AnswerWait::Phase::kAsked);
  EXPECT_FALSE(wait.Over(AnswerWait::Purpose::kResult, kAsked + 999));
  EXPECT_TRUE(wait.Over(AnswerWait::Purpose::kResult, kAsked + kAnswerBoundMs));
  // Before the terminal is handed back the outer answer is still waited for.
  EXPECT_FALSE(wait.Over(AnswerWait::Purpose::kHandBack, kAsked + kAnswerBoundMs));
  ASSERT_TRUE(queries.Attributes());
  EXPECT_FALSE(queries.Attributes()->Has(kSixelAttribute));
  EXPECT_FALSE(KittyQueryAnswered(queries.StringAnswer()));
}

TEST(KittyQuery, OnlyItsOwnOkCounts) {
  EXPECT_EQ(KittyQueryCommand(), "\x1b_Gi=4241,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\");
  EXPECT_TRUE(KittyQueryAnswered("_Gi=4241;OK"));
  for (const char* other : {"", "_Gi=4241;ENOENT:no", "_Gi=4242;OK", "PGi=4241;OK", "_Gi=4241;OKAY"})
    EXPECT_FALSE(KittyQueryAnswered(other)) << other;
}

}  // namespace
}  // namespace barchart::platform
