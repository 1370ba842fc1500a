// The chart as the program draws it, compared pixel for pixel with the chart
// modelled from the layout rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "chart.h"
#include "column_table.h"
#include "expected_chart.h"
#include "platform/graphics/graph.h"
#include "scaling.h"

namespace barchart {
namespace {

using platform::Display;
using platform::Framebuffer;
using platform::Palette;

struct GraphStopped {};

class NullDisplay final : public Display {
 public:
  void Open() override {}
  bool Show(const Framebuffer&, const Palette&) override { return true; }
  void Close() override {}
};

// Detection finds a display unless told there is none.
class FakeHost final : public platform::GraphHost {
 public:
  bool have_display = true;
  std::unique_ptr<Display> DetectDisplay() override { return have_display ? std::make_unique<NullDisplay>() : nullptr; }
  void GraphicsOpened(Display&, const Framebuffer&, const Palette&) override {}
  void GraphicsClosed() override {}
  [[noreturn]] void NotInitialized() override { throw GraphStopped{}; }
};

FakeHost& Host() {
  static FakeHost host;
  return host;
}

// The graphics library reads its driver file from the current directory.
class ChartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() / ("chart_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    std::filesystem::copy_file(BARCHART_DRIVER, dir_ / "EGAVGA.DRV", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::current_path(dir_);
    Host().have_display = true;
    platform::SetGraphHost(Host());
  }
  void TearDown() override {
    platform::CloseGraph();
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
  }

  // Runs the scaling and the drawing for these values.
  static ColumnTable Draw(const std::vector<int>& values) {
    ColumnTable table;
    table.Count = static_cast<std::uint8_t>(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) table.Value[i + 1] = static_cast<std::uint8_t>(values[i]);
    ScaleColumns(table);
    DrawBars(table);
    return table;
  }

  static Framebuffer Expected(const ColumnTable& table) {
    std::vector<test::ExpectedColumn> columns;
    for (int i = 1; i <= table.Count; ++i) columns.push_back({table.Value[i], table.Height[i]});
    return test::ExpectedChart(columns);
  }

  static std::string FirstDifference(const Framebuffer& got, const Framebuffer& want) {
    for (int y = 0; y < platform::kScreenHeight; ++y)
      for (int x = 0; x < platform::kScreenWidth; ++x)
        if (got.At(x, y) != want.At(x, y))
          return "(" + std::to_string(x) + ", " + std::to_string(y) + "): got colour " + std::to_string(got.At(x, y)) +
                 ", want " + std::to_string(want.At(x, y));
    return "";
  }

  std::filesystem::path old_cwd_;
  std::filesystem::path dir_;
};

TEST_F(ChartTest, WorkedExampleHasItsOutlinesFillsAndLabels) {
  const ColumnTable table = Draw({40, 75});
  const Framebuffer& picture = platform::Graph().Picture();
  ASSERT_EQ(table.Height[1], 53);
  ASSERT_EQ(table.Height[2], 100);
  // Outlines: column 1 from (5, 147) to (55, 200), column 2 from (55, 5).
  EXPECT_EQ(picture.At(5, 147), 1);
  EXPECT_EQ(picture.At(55, 147), 1);
  EXPECT_EQ(picture.At(5, 200), 1);
  EXPECT_EQ(picture.At(5, 146), 0);
  EXPECT_EQ(picture.At(55, 5), 1);
  EXPECT_EQ(picture.At(105, 5), 1);
  EXPECT_EQ(picture.At(105, 200), 1);
  EXPECT_EQ(picture.At(80, 4), 0);
  // Insides red, the tall one from row 6 to 199.
  EXPECT_EQ(picture.At(6, 148), 4);
  EXPECT_EQ(picture.At(54, 199), 4);
  EXPECT_EQ(picture.At(56, 6), 4);
  EXPECT_EQ(picture.At(104, 199), 4);
  EXPECT_EQ(picture.At(40, 190), 4);
  // Nothing beyond the bars.
  EXPECT_EQ(picture.At(106, 100), 0);
  EXPECT_EQ(picture.At(4, 199), 0);
  EXPECT_EQ(picture.At(30, 201), 0);
  // The labels stand in their boxes: 40% at (10, 152), 75% at (60, 105).
  int label_pixels = 0;
  for (int y = 152; y < 160; ++y)
    for (int x = 10; x < 34; ++x) label_pixels += picture.At(x, y) == 1;
  EXPECT_GT(label_pixels, 20);
  label_pixels = 0;
  for (int y = 105; y < 113; ++y)
    for (int x = 60; x < 84; ++x) label_pixels += picture.At(x, y) == 1;
  EXPECT_GT(label_pixels, 20);

  EXPECT_EQ(FirstDifference(picture, Expected(table)), "");
}

// Each row: the values entered; the picture must equal the modelled chart.
struct ChartCase {
  const char* name;
  std::vector<int> values;
};

class ChartCases : public ChartTest, public ::testing::WithParamInterface<ChartCase> {};

TEST_P(ChartCases, PictureEqualsTheModelledChart) {
  const ColumnTable table = Draw(GetParam().values);
  EXPECT_EQ(FirstDifference(platform::Graph().Picture(), Expected(table)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Charts, ChartCases,
    ::testing::Values(ChartCase{"NoColumns", {}}, ChartCase{"OneColumn", {50}},
                      ChartCase{"FiveColumns", {10, 20, 30, 40, 50}}, ChartCase{"AllEqual", {7, 7, 7, 7, 7}},
                      ChartCase{"Largest255", {255, 1, 128, 254, 3}},
                      // With a maximum of 100 every height equals its value.
                      ChartCase{"Heights0To3", {100, 0, 1, 2, 3}}, ChartCase{"Heights4To7", {100, 4, 5, 6, 7}},
                      ChartCase{"Heights8To11", {100, 8, 9, 10, 11}}, ChartCase{"Height12", {100, 12}},
                      ChartCase{"LabelOverTheBaseline", {9, 100}}, ChartCase{"MaximumFirstOfTwo", {80, 40}},
                      ChartCase{"MaximumWith99", {7, 3}}),
    [](const ::testing::TestParamInfo<ChartCase>& case_info) { return std::string(case_info.param.name); });

TEST_F(ChartTest, LowBarsFillOnlyTheirInsides) {
  // Heights 0 to 5: the fill never leaks into the background around the bars.
  const ColumnTable table = Draw({100, 0, 1, 2, 5});
  const Framebuffer& picture = platform::Graph().Picture();
  EXPECT_EQ(picture.At(70, 199), 0);   // height 0: no inside
  EXPECT_EQ(picture.At(120, 199), 1);  // height 1: its top edge, no inside
  EXPECT_EQ(picture.At(170, 199), 4);  // height 2: its one inside row
  EXPECT_EQ(picture.At(170, 198), 1);
  EXPECT_EQ(picture.At(220, 196), 4);  // height 5: rows 196 to 199
  EXPECT_EQ(picture.At(300, 300), 0);
  EXPECT_EQ(picture.At(2, 210), 0);
  EXPECT_EQ(FirstDifference(picture, Expected(table)), "");
}

TEST_F(ChartTest, DrawingWithoutADisplayStopsAtTheFirstCall) {
  Host().have_display = false;
  ColumnTable table;
  table.Count = 1;
  table.Value[1] = 5;
  ScaleColumns(table);
  EXPECT_THROW(DrawBars(table), GraphStopped);
  EXPECT_FALSE(platform::Graph().IsOpen());
}

}  // namespace
}  // namespace barchart
