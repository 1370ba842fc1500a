// The graphics library as the chart uses it: opening graphics with its
// refusals, the drawing state, the refused settings, the stop when graphics
// is closed, and closing.
#include "platform/graphics/graph.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace barchart::platform {
namespace {

// Tests the graphics library through a fake host and fake displays, with no real screen. The
// fixture writes a driver file into a temporary directory and opens graphics from it. The library
// then asks the host for a display, and what it does to that display is counted in a log that
// belongs to the host. The tests compare that log, the result codes and the pixels of the
// library's picture with values worked out by hand. Reading a result code resets it, so the order
// of those reads matters.
struct ToldText {
  int x = 0;
  int y = 0;
  std::string text;
  std::uint8_t colour = 0;
  friend bool operator==(const ToldText&, const ToldText&) = default;
};

// Kept outside the display because the library owns the display and destroys it: the counts,
// destroyed above all, must still be readable afterwards.
struct DisplayLog {
  bool refuse_memory = false;  // Reserve fails
  int reserves = 0;
  int opens = 0;
  int closes = 0;
  int destroyed = 0;
  std::vector<ToldText> texts;
};

class FakeDisplay : public Display {
 public:
  explicit FakeDisplay(DisplayLog& log) : log_(log) {}
  ~FakeDisplay() override { ++log_.destroyed; }
  bool Reserve() override {
    ++log_.reserves;
    return !log_.refuse_memory;
  }
  void Open() override { ++log_.opens; }
  bool Show(const Framebuffer&, const Palette&) override { return true; }
  void Close() override { ++log_.closes; }
  void Text(int x, int y, std::string_view text, std::uint8_t colour) override {
    // The text is copied into a string, since a string_view owns nothing and its characters may be
    // gone by the time a test compares them.
    log_.texts.push_back({x, y, std::string(text), colour});
  }

 private:
  DisplayLog& log_;
};

// NotInitialized must not return to the library, so the fake host leaves it by throwing this. A
// test can then catch the stop and go on.
struct NotInitializedStop : std::runtime_error {
  NotInitializedStop() : std::runtime_error("graphics not initialized") {}
};

class FakeHost : public GraphHost {
 public:
  bool has_display = true;
  bool detection_out_of_memory = false;  // DetectDisplay throws std::bad_alloc
  DisplayLog log;
  Display* opened = nullptr;
  const Framebuffer* picture = nullptr;
  const Palette* palette = nullptr;
  int opened_calls = 0;

  // Three outcomes: null for no display, an exception for no memory, or a display whose ownership
  // passes to the caller. The display refers to this host's log, so the host must outlive it.
  std::unique_ptr<Display> DetectDisplay() override {
    if (!has_display) return nullptr;
    if (detection_out_of_memory) throw std::bad_alloc();
    return std::make_unique<FakeDisplay>(log);
  }
  // Keeps addresses, not copies, so a test can check that the host was handed the library's own
  // picture. GraphicsClosed clears them again.
  void GraphicsOpened(Display& d, const Framebuffer& f, const Palette& p) override {
    ++opened_calls;
    opened = &d;
    picture = &f;
    palette = &p;
  }
  void GraphicsClosed() override {
    opened = nullptr;
    picture = nullptr;
    palette = nullptr;
  }
  [[noreturn]] void NotInitialized() override { throw NotInitializedStop(); }
};

// The members are public because the case tables reach them through a GraphTest&, which protected
// access from the class that TEST_F derives would not allow.
class GraphTest : public ::testing::Test {
 public:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X's in place. The slash added below lets file
    // names be appended to dir_ directly.
    char templ[] = "/tmp/barchart_graph_XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir_ = std::string(templ) + "/";
    WriteDriver(SerializeDriver(kStandardPalette, DefaultFont()));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void WriteDriver(const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir_ + "EGAVGA.DRV";
    // O_TRUNC matters when a test replaces the driver SetUp wrote: without it, a shorter file
    // would keep the tail of the longer one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

  // InitGraph as the chart calls it: Detect, driver file in dir_.
  std::int16_t Open() {
    // InitGraph takes driver by reference and leaves its outcome there: VGA on success, otherwise
    // the error code. That value is what Open returns.
    std::int16_t driver = Detect, mode = 0;
    graph_.InitGraph(driver, mode, dir_);
    return driver;
  }

  int Count(std::uint8_t colour) const {
    int n = 0;
    for (int y = 0; y < kScreenHeight; ++y)
      for (int x = 0; x < kScreenWidth; ++x) n += graph_.Picture().At(x, y) == colour;
    return n;
  }

  std::string dir_;
  // Declared before graph_ so that it is destroyed after it: a display still open at the end of a
  // test writes to this host's log in its destructor.
  FakeHost host_;
  GraphLibrary graph_{host_};
};

TEST_F(GraphTest, InitGraphDetectsAVgaAndOpensTheDisplay) {
  std::int16_t driver = Detect, mode = 0;
  graph_.InitGraph(driver, mode, dir_);
  EXPECT_EQ(driver, VGA);
  EXPECT_EQ(mode, VGAHi);
  EXPECT_EQ(graph_.GraphResult(), grOk);
  EXPECT_TRUE(graph_.IsOpen());
  EXPECT_EQ(host_.log.opens, 1);
  EXPECT_NE(host_.opened, nullptr);
  EXPECT_EQ(host_.picture, &graph_.Picture());
  ASSERT_NE(host_.palette, nullptr);
  EXPECT_EQ(*host_.palette, kStandardPalette);
  EXPECT_EQ(Count(0), kScreenWidth * kScreenHeight);
}

TEST_F(GraphTest, WithoutTheMemoryADisplayNeedsGraphicsStayClosed) {
  for (const bool at_detection : {false, true}) {
    SCOPED_TRACE(at_detection ? "detection out of memory" : "the display's buffers refused");
    host_.detection_out_of_memory = at_detection;
    // Must come before the next line, because a fresh log also sets refuse_memory back to false.
    host_.log = {};
    host_.log.refuse_memory = !at_detection;
    EXPECT_EQ(Open(), grNoLoadMem);
    EXPECT_EQ(graph_.GraphResult(), grNoLoadMem);
    EXPECT_FALSE(graph_.IsOpen());
    EXPECT_EQ(host_.log.reserves, at_detection ? 0 : 1);
    EXPECT_EQ(host_.log.opens, 0);
    EXPECT_EQ(host_.opened_calls, 0);
    // A refused display was already created, so it has to be destroyed once. When detection itself
    // throws, there is none to destroy.
    EXPECT_EQ(host_.log.destroyed, at_detection ? 0 : 1);
  }
  host_.detection_out_of_memory = false;
  host_.log = {};
  EXPECT_EQ(Open(), VGA);
  EXPECT_EQ(host_.log.reserves, 1);
  EXPECT_EQ(host_.log.opens, 1);
}

TEST_F(GraphTest, DriverPathWorksWithAndWithoutItsSlash) {
  std::string bare = dir_;
  bare.pop_back();
  for (const std::string& path : {dir_, bare}) {
    std::int16_t driver = Detect, mode = 0;
    graph_.InitGraph(driver, mode, path);
    EXPECT_EQ(driver, VGA) << path;
    graph_.CloseGraph();
  }
}

TEST_F(GraphTest, DrawingStateAfterOpeningIsWhiteSolidAndClearsThePicture) {
  ASSERT_EQ(Open(), VGA);
  graph_.Rectangle(10, 10, 20, 20);
  graph_.CloseGraph();
  ASSERT_EQ(Open(), VGA);
  EXPECT_EQ(Count(0), kScreenWidth * kScreenHeight);  // blank again
  graph_.Rectangle(10, 10, 20, 20);
  // Corners 10 and 20 are both drawn, so each side has 11 pixels: 4 * 11 less the 4 shared corners
  // is 40. The inside is 9 by 9, the 81 added by the fill below.
  EXPECT_EQ(Count(15), 40);  // highest colour, 1 pixel wide
  graph_.FloodFill(15, 15, 15);
  EXPECT_EQ(Count(15), 40 + 81);  // solid fill in colour 15
  graph_.OutTextXY(100, 100, "A");
  EXPECT_EQ(graph_.Picture().At(103, 100), 15);
}

TEST_F(GraphTest, FailedInitGraphReportsItsCodeAndLeavesTheScreenAlone) {
  auto truncated = SerializeDriver(kStandardPalette, DefaultFont());
  truncated.resize(500);
  auto badSum = SerializeDriver(kStandardPalette, DefaultFont());
  // One flipped bit leaves the length right, so only a check of the contents can refuse this
  // driver.
  badSum[100] ^= 1;
  struct Case {
    const char* name;
    std::function<void(GraphTest&)> arrange;
    std::int16_t code;
  } const cases[] = {
      {"no display", [](GraphTest& t) { t.host_.has_display = false; }, grNotDetected},
      {"no driver file", [](GraphTest& t) { std::filesystem::remove(t.dir_ + "EGAVGA.DRV"); }, grFileNotFound},
      {"driver file is a directory",
       [](GraphTest& t) {
         std::filesystem::remove(t.dir_ + "EGAVGA.DRV");
         std::filesystem::create_directory(t.dir_ + "EGAVGA.DRV");
       },
       grFileNotFound},
      {"driver file is a FIFO",
       [](GraphTest& t) {
         // The regular file must go first, as mkfifo fails on an existing path. A plain blocking
         // open of a FIFO for reading waits for a writer, so this case also shows that InitGraph
         // does not hang.
         std::filesystem::remove(t.dir_ + "EGAVGA.DRV");
         ::mkfifo((t.dir_ + "EGAVGA.DRV").c_str(), 0644);
       },
       grFileNotFound},
      {"truncated driver", [&](GraphTest& t) { t.WriteDriver(truncated); }, grInvalidDriver},
      {"bad checksum", [&](GraphTest& t) { t.WriteDriver(badSum); }, grInvalidDriver},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a new directory, driver file and host state. Assigning to host_ keeps its
    // address, so the reference given to graph_ stays good. The arrange step comes after SetUp
    // because it spoils the file written there.
    TearDown();
    host_ = FakeHost{};
    SetUp();
    c.arrange(*this);
    std::int16_t driver = Detect, mode = 0;
    graph_.InitGraph(driver, mode, dir_);
    EXPECT_EQ(driver, c.code);
    EXPECT_FALSE(graph_.IsOpen());
    EXPECT_EQ(host_.log.opens, 0);
    EXPECT_EQ(host_.opened_calls, 0);
    // With no display there is nothing to destroy. In the other cases one was detected, then
    // dropped unopened when the driver file was refused.
    EXPECT_EQ(host_.log.destroyed, c.code == grNotDetected ? 0 : 1);
    EXPECT_EQ(graph_.GraphResult(), c.code);
    EXPECT_EQ(graph_.GraphResult(), grOk);  // read once, then reset
    EXPECT_THROW(graph_.SetColor(1), NotInitializedStop);
  }
}

TEST_F(GraphTest, EveryDrawingCallWhileClosedStopsTheRun) {
  const std::function<void(GraphLibrary&)> calls[] = {
      [](GraphLibrary& g) { g.SetColor(1); },           [](GraphLibrary& g) { g.SetLineStyle(0, 0, 1); },
      [](GraphLibrary& g) { g.SetFillStyle(1, 4); },    [](GraphLibrary& g) { g.Rectangle(5, 5, 55, 200); },
      [](GraphLibrary& g) { g.FloodFill(10, 105, 1); }, [](GraphLibrary& g) { g.OutTextXY(10, 105, "75%"); },
  };
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    EXPECT_THROW(calls[i](graph_), NotInitializedStop) << "call " << i << " before InitGraph";
  }
  ASSERT_EQ(Open(), VGA);
  graph_.CloseGraph();
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    EXPECT_THROW(calls[i](graph_), NotInitializedStop) << "call " << i << " after CloseGraph";
  }
  // The picture can still be read after closing, and it is blank: none of the refused calls drew
  // anything.
  EXPECT_EQ(Count(0), kScreenWidth * kScreenHeight);
}

TEST_F(GraphTest, OutOfRangeStylesAreRefusedAndChangeNothing) {
  ASSERT_EQ(Open(), VGA);
  struct Case {
    std::uint16_t style, pattern, thickness;
    std::int16_t result;
  } const lineCases[] = {
      {0, 0, 14, grError},  {5, 0, 1, grError}, {0, 0, 4, grError},
      {4, 0xF0F0, 3, grOk}, {0, 0, 0, grOk},    {0, 0, 1, grOk},
  };
  // The order of the cases counts: the last one accepted, a solid line of thickness 1, is in force
  // for the rectangle below, whose outline is counted as 40 pixels.
  for (const auto& c : lineCases) {
    graph_.SetLineStyle(c.style, c.pattern, c.thickness);
    EXPECT_EQ(graph_.GraphResult(), c.result) << c.style << "/" << c.thickness;
  }

  graph_.SetFillStyle(SolidFill, 4);
  EXPECT_EQ(graph_.GraphResult(), grOk);
  graph_.SetFillStyle(12, 2);
  EXPECT_EQ(graph_.GraphResult(), grError);
  graph_.SetColor(1);
  graph_.Rectangle(5, 5, 15, 15);
  graph_.FloodFill(10, 10, 1);
  EXPECT_EQ(Count(4), 81);  // still the colour 4 of the accepted call
  EXPECT_EQ(Count(1), 40);  // outline 1 pixel wide
}

TEST_F(GraphTest, EmptyFillPaintsTheBackgroundColour) {
  ASSERT_EQ(Open(), VGA);
  graph_.SetColor(1);
  graph_.SetFillStyle(SolidFill, 4);
  graph_.Rectangle(5, 5, 15, 15);
  graph_.FloodFill(10, 10, 1);
  graph_.SetFillStyle(0, 4);
  // The second fill starts on pixels that are already colour 4 and still covers them, since only
  // the border colour 1 stops it.
  graph_.FloodFill(10, 10, 1);
  EXPECT_EQ(Count(4), 0);
}

TEST_F(GraphTest, AFillOutgrowingItsWorkMemoryGivesNoFloodMem) {
  ASSERT_EQ(Open(), VGA);
  graph_.SetColor(1);
  graph_.SetFillStyle(SolidFill, 4);
  // Dots on every other pixel of every other row: a maze of spans.
  for (int y = 1; y < kScreenHeight; y += 2)
    for (int x = 1; x < kScreenWidth; x += 2) graph_.Rectangle(x, y, x, y);
  // The dots lie at odd x and odd y, so (0, 0) is free. Even rows are unbroken, while the dots cut
  // each odd row into gaps one pixel wide, which gives the fill a great many separate spans to
  // track.
  graph_.FloodFill(0, 0, 1);
  EXPECT_EQ(graph_.GraphResult(), grNoFloodMem);
  EXPECT_EQ(graph_.GraphResult(), grOk);
}

TEST_F(GraphTest, CloseGraphClosesTheDisplayOnce) {
  ASSERT_EQ(Open(), VGA);
  graph_.CloseGraph();
  EXPECT_FALSE(graph_.IsOpen());
  EXPECT_EQ(host_.log.closes, 1);
  EXPECT_EQ(host_.log.destroyed, 1);
  EXPECT_EQ(host_.opened, nullptr);
  graph_.CloseGraph();  // already closed: nothing more
  EXPECT_EQ(host_.log.closes, 1);
}

// The chart's own sequence for the values 40 and 75 (heights 53 and 100).
TEST_F(GraphTest, TwoBarChartComesOutAsDrawn) {
  std::int16_t driver = Detect, mode = 0;
  graph_.InitGraph(driver, mode, dir_);
  graph_.SetColor(1);
  graph_.SetLineStyle(SolidLn, 0, 14);
  graph_.SetFillStyle(SolidFill, 4);
  graph_.Rectangle(5, 147, 55, 200);
  // Filled before its label is written: label pixels have colour 1, the fill's border colour, so a
  // later fill would stop at them and could miss areas closed in by a glyph.
  graph_.FloodFill(10, 152, 1);
  graph_.OutTextXY(10, 152, "40%");
  graph_.Rectangle(55, 5, 105, 200);
  graph_.FloodFill(60, 105, 1);
  graph_.OutTextXY(60, 105, "75%");
  EXPECT_EQ(graph_.GraphResult(), grError);  // the refused thickness, never read by the chart

  const Framebuffer& p = graph_.Picture();
  const Font& font = DefaultFont();
  // Tells whether the label with its top left corner at (lx, ly) sets pixel (x, y). Glyphs are 8
  // by 8, one byte a row, highest bit leftmost. For x 19 and lx 10, dx is 9: character 1, column
  // 1, mask 0x40. The bounds are tested first because a negative dx would give a negative shift.
  auto labelPixel = [&](int x, int y, int lx, int ly, std::string_view text) {
    const int dx = x - lx, dy = y - ly;
    if (dx < 0 || dy < 0 || dy >= 8 || dx >= 8 * static_cast<int>(text.size())) return false;
    return (font[static_cast<unsigned char>(text[dx / 8])][dy] & (0x80 >> (dx % 8))) != 0;
  };
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x) {
      const bool bar1 = x >= 5 && x <= 55 && y >= 147 && y <= 200;
      const bool bar2 = x >= 55 && x <= 105 && y >= 5 && y <= 200;
      const bool edge1 = bar1 && (x == 5 || x == 55 || y == 147 || y == 200);
      const bool edge2 = bar2 && (x == 55 || x == 105 || y == 5 || y == 200);
      std::uint8_t want = 0;
      if (bar1 || bar2) want = 4;
      // Outline and label are decided last, since they lie over the fill. Both bars include column
      // 55, their shared edge.
      if (edge1 || edge2 || labelPixel(x, y, 10, 152, "40%") || labelPixel(x, y, 60, 105, "75%")) {
        want = 1;
      }
      // ASSERT rather than EXPECT, so a wrong picture ends the test at its first bad pixel instead
      // of reporting every one.
      ASSERT_EQ(p.At(x, y), want) << x << "," << y;
    }
}

// A display that writes texts itself can tell their pixels by the colour:
// the drawing colour, as 4 bits like every pixel.
TEST_F(GraphTest, TheDisplayIsToldEachTextWithTheColourOfItsPixels) {
  ASSERT_EQ(Open(), VGA);
  graph_.OutTextXY(-3, 700, "white");
  graph_.SetColor(1);
  graph_.OutTextXY(10, 152, "40%");
  graph_.SetColor(0x1E);
  graph_.OutTextXY(60, 105, "");
  // Texts are told with the position as given, even one outside the picture, and an empty text is
  // told too. The first has colour 15, in force since opening; 0x1E keeps its low 4 bits, 14.
  const std::vector<ToldText> expected = {{-3, 700, "white", 15}, {10, 152, "40%", 1}, {60, 105, "", 14}};
  EXPECT_EQ(host_.log.texts, expected);
}

TEST(GraphInstance, FreeFunctionsUseTheInstanceOfTheHost) {
  FakeHost host;
  host.has_display = false;
  // Comes before the first free call, so that InitGraph asks this host for a display. The stop
  // thrown at the end is this host's as well.
  SetGraphHost(host);
  std::int16_t driver = Detect, mode = 0;
  InitGraph(driver, mode, "");
  EXPECT_EQ(driver, grNotDetected);
  EXPECT_EQ(GraphResult(), grNotDetected);
  EXPECT_THROW(SetColor(1), NotInitializedStop);
}

}  // namespace
}  // namespace barchart::platform
