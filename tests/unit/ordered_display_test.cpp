// A display that cannot show the picture gives way to the next one in the
// order: the failed one closed, the next opened with the texts, shown.
#include "platform/displays/ordered_display.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace barchart::platform {
namespace {

// What the displays were asked, in order, by name.
using Calls = std::vector<std::string>;

class ScriptedDisplay : public Display {
 public:
  ScriptedDisplay(std::string name, Calls& calls, bool shows, bool reserves = true)
      : name_(std::move(name)), calls_(calls), shows_(shows), reserves_(reserves) {}
  bool Reserve() override {
    Log("reserve");
    return reserves_;
  }
  void Open() override { Log("open"); }
  bool Show(const Framebuffer&, const Palette&) override {
    Log("show");
    return shows_;
  }
  void Close() override { Log("close"); }
  void Text(int x, int y, std::string_view text, std::uint8_t colour) override {
    Log("text " + std::to_string(x) + "," + std::to_string(y) + " " + std::string(text) + " " + std::to_string(colour));
  }

 private:
  void Log(const std::string& what) { calls_.push_back(name_ + " " + what); }
  std::string name_;
  Calls& calls_;
  bool shows_;
  bool reserves_;
};

// A window that keeps failing: the keys it would have are no more asked for
// once the next display has taken over.
class ScriptedWindow final : public WindowDisplay {
 public:
  explicit ScriptedWindow(Calls& calls) : inner_("window", calls, false) {}
  bool Reserve() override { return inner_.Reserve(); }
  void Open() override { inner_.Open(); }
  bool Show(const Framebuffer& f, const Palette& p) override { return inner_.Show(f, p); }
  void Close() override { inner_.Close(); }
  void Text(int x, int y, std::string_view t, std::uint8_t c) override { inner_.Text(x, y, t, c); }
  int EventFd() const override { return 7; }
  void PumpEvents(KeySink&) override {}

 private:
  ScriptedDisplay inner_;
};

// The first display, with next (where given) after it and nothing after that.
OrderedDisplay::Link Chain(std::unique_ptr<Display> first,
                           const std::function<std::unique_ptr<Display>()>& next = nullptr) {
  OrderedDisplay::MakeNext then;
  if (next) then = [next] { return OrderedDisplay::Link{next(), nullptr}; };
  return {std::move(first), then};
}

struct Drawn {
  Calls calls;
  bool shown = false;
};

// Opens the display, writes two texts and shows the picture, as a run does.
Drawn DrawChart(OrderedDisplay& display, Calls& calls) {
  EXPECT_TRUE(display.Reserve());
  display.Open();
  display.Text(10, 20, "40%", 15);
  display.Text(30, 40, "75%", 15);
  const bool shown = display.Show(Framebuffer{}, kStandardPalette);
  return {calls, shown};
}

TEST(OrderedDisplay, AFailedShowGivesWayToTheNextDisplayWithTheTexts) {
  Calls calls;
  OrderedDisplay display(Chain(std::make_unique<ScriptedWindow>(calls),
                               [&] { return std::make_unique<ScriptedDisplay>("next", calls, true); }));
  EXPECT_EQ(display.EventFd(), 7) << "the window's keys are waited for";
  const Drawn drawn = DrawChart(display, calls);
  EXPECT_TRUE(drawn.shown);
  EXPECT_EQ(drawn.calls, (Calls{"window reserve", "window open", "window text 10,20 40% 15", "window text 30,40 75% 15",
                                "window show", "window close", "next reserve", "next open", "next text 10,20 40% 15",
                                "next text 30,40 75% 15", "next show"}));
  EXPECT_EQ(display.EventFd(), -1) << "the window's keys are no more waited for";
  calls.clear();
  display.Close();
  EXPECT_EQ(calls, Calls{"next close"});
}

// Graphics opened again: the next display gets the texts of this opening
// only.
TEST(OrderedDisplay, TheNextDisplayGetsOnlyTheTextsOfTheLastOpening) {
  Calls calls;
  OrderedDisplay display(Chain(std::make_unique<ScriptedDisplay>("first", calls, false),
                               [&] { return std::make_unique<ScriptedDisplay>("next", calls, true); }));
  ASSERT_TRUE(display.Reserve());
  display.Open();
  display.Text(50, 60, "old", 14);
  display.Close();
  calls.clear();
  EXPECT_TRUE(DrawChart(display, calls).shown);
  EXPECT_EQ(calls, (Calls{"first reserve", "first open", "first text 10,20 40% 15", "first text 30,40 75% 15",
                          "first show", "first close", "next reserve", "next open", "next text 10,20 40% 15",
                          "next text 30,40 75% 15", "next show"}));
}

TEST(OrderedDisplay, ADisplayThatShowsKeepsItsPlace) {
  Calls calls;
  int made_next = 0;
  OrderedDisplay display(Chain(std::make_unique<ScriptedDisplay>("first", calls, true), [&] {
    ++made_next;
    return std::make_unique<ScriptedDisplay>("next", calls, true);
  }));
  EXPECT_TRUE(DrawChart(display, calls).shown);
  EXPECT_TRUE(display.Show(Framebuffer{}, kStandardPalette));
  EXPECT_EQ(made_next, 0);
}

TEST(OrderedDisplay, FailsOnlyWhereNoDisplayIsLeft) {
  Calls calls;
  OrderedDisplay alone(Chain(std::make_unique<ScriptedDisplay>("alone", calls, false)));
  EXPECT_FALSE(DrawChart(alone, calls).shown);

  // The next display is asked for once: a second failure has nothing after it.
  Calls chained;
  OrderedDisplay twice(Chain(std::make_unique<ScriptedDisplay>("first", chained, false),
                             [&] { return std::make_unique<ScriptedDisplay>("next", chained, false); }));
  EXPECT_FALSE(DrawChart(twice, chained).shown);
}

TEST(OrderedDisplay, ANextDisplayWithoutItsBuffersIsOutOfMemory) {
  Calls calls;
  OrderedDisplay display(Chain(std::make_unique<ScriptedDisplay>("first", calls, false),
                               [&] { return std::make_unique<ScriptedDisplay>("next", calls, true, false); }));
  ASSERT_TRUE(display.Reserve());
  display.Open();
  EXPECT_THROW((void)display.Show(Framebuffer{}, kStandardPalette), std::bad_alloc);
}

}  // namespace
}  // namespace barchart::platform
