// The order of displays is one list: the choice takes its first entry that
// applies, a display that fails gives way to the next one that applies, and
// the window's process starts early only where the window comes first.
#include "platform/displays/display_order.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/displays/display_choice.h"
#include "platform/graphics/framebuffer.h"

namespace barchart::platform {
namespace {

// Both lists are compared whole, so an entry added, dropped or moved in the order fails here until
// the expected names change with it.
TEST(DisplayOrder, IsPicturesThenTheConsolesPixelsThenTheWindowThenSymbols) {
  std::vector<std::string_view> names;
  std::vector<std::string_view> windows;
  for (const DisplayEntry& entry : DisplayOrder()) {
    names.push_back(entry.name);
    // Gathered by flag and not by name, so that a second flagged entry, or none at all, fails too.
    if (entry.window) windows.push_back(entry.name);
  }
  EXPECT_EQ(names, (std::vector<std::string_view>{"kitty", "sixel", "console pixels", "window", "symbols"}));
  EXPECT_EQ(windows, std::vector<std::string_view>{"window"});
}

// What the scripted displays were asked, and whether each was made taking over.
std::vector<std::string> g_calls;

// Reserve succeeds and Open, Close and Text record nothing, so Show is the one call that can fail
// or leave a trace in g_calls.
class ScriptedDisplay final : public Display {
 public:
  ScriptedDisplay(std::string name, bool shows) : name_(std::move(name)), shows_(shows) {}
  bool Reserve() override { return true; }
  void Open() override {}
  bool Show(const Framebuffer&, const Palette&) override {
    g_calls.push_back(name_ + " show");
    return shows_;
  }
  void Close() override {}
  void Text(int, int, std::string_view, std::uint8_t) override {}

 private:
  std::string name_;
  bool shows_;
};

bool Always(const DisplaySituation&) { return true; }
bool Never(const DisplaySituation&) { return false; }
// kShows sets both the name and the result: Make<false> logs "made" or "made taking over", and its
// display then logs "fails show" and returns false.
template <bool kShows>
std::unique_ptr<Display> Make(const DisplaySituation& s) {
  g_calls.push_back(s.taking_over ? "made taking over" : "made");
  return std::make_unique<ScriptedDisplay>(kShows ? "shows" : "fails", kShows);
}
// Stands for a display that applies but cannot be made. It logs nothing, so passing over it leaves
// no trace in g_calls.
std::unique_ptr<Display> Unavailable(const DisplaySituation&) { return nullptr; }

TEST(DisplayOrder, AFailedDisplayGivesWayToTheNextEntryThatApplies) {
  // The walk expected: "not here" is skipped, "fails" is made and its Show returns false, "not
  // here either" is skipped, "unavailable" gives null, and "shows" is made taking over and
  // succeeds. The last entry would apply too, so a walk that went on too far would log another
  // "made" line.
  static constexpr DisplayEntry kOrder[] = {
      {"not here", Never, Make<true>},      {"fails", Always, Make<false>}, {"not here either", Never, Make<true>},
      {"unavailable", Always, Unavailable}, {"shows", Always, Make<true>},  {"never reached", Always, Make<true>},
  };
  // The log is global and outlives a test, so a repeated run in the same process would otherwise
  // start with old calls.
  g_calls.clear();
  OrderedDisplay display(DisplayFrom(kOrder, 0, std::make_shared<DisplaySituation>()));
  ASSERT_TRUE(display.Reserve());
  display.Open();
  EXPECT_TRUE(display.Show(Framebuffer{}, kStandardPalette));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"made", "fails show", "made taking over", "shows show"}));
}

TEST(DisplayOrder, TheWindowStartsEarlyOnlyWhereNothingBeforeItApplies) {
  struct Case {
    const char* what;
    DisplayEntry order[3];
    bool early;
  };
  // Every maker returns null, so the expected answers rest on which entries apply and where the
  // window stands. In the last case nothing before the window applies, yet the answer is no,
  // because the window itself does not apply.
  const Case kCases[] = {
      {"a display before the window applies",
       {{"pictures", Always, Unavailable},
        {"window", Always, Unavailable, false, true},
        {"symbols", Always, Unavailable}},
       false},
      {"nothing before the window applies",
       {{"pictures", Never, Unavailable},
        {"window", Always, Unavailable, false, true},
        {"symbols", Always, Unavailable}},
       true},
      {"the display that applies comes after the window",
       {{"window", Always, Unavailable, false, true},
        {"pictures", Always, Unavailable},
        {"symbols", Always, Unavailable}},
       true},
      {"the window does not apply",
       {{"pictures", Never, Unavailable},
        {"window", Never, Unavailable, false, true},
        {"symbols", Always, Unavailable}},
       false},
  };
  // The loop goes on after a mismatch, so the text of the case is what tells which one failed.
  for (const Case& c : kCases) EXPECT_EQ(WindowFirst(c.order, DisplaySituation{}), c.early) << c.what;
}

}  // namespace
}  // namespace barchart::platform
