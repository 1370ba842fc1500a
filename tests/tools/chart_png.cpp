// Writes the chart the program draws for the given values as a PNG file, or,
// where the name ends in ".ppm", as a binary PPM of its RGB pixels (for
// comparing with screenshots byte by byte):
//   chart_png OUTPUT.png VALUE...
//   chart_png OUTPUT.ppm VALUE...
// Run it where EGAVGA.DRV is (the build folder).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "chart.h"
#include "column_table.h"
#include "platform/displays/pictures/png.h"
#include "platform/graphics/graph.h"
#include "scaling.h"

namespace {

using namespace barchart;

class Canvas final : public platform::Display {
 public:
  void Open() override {}
  bool Show(const platform::Framebuffer&, const platform::Palette&) override { return true; }
  void Close() override {}
};

class CanvasHost final : public platform::GraphHost {
 public:
  std::unique_ptr<platform::Display> DetectDisplay() override { return std::make_unique<Canvas>(); }
  void GraphicsOpened(platform::Display&, const platform::Framebuffer&, const platform::Palette&) override {}
  void GraphicsClosed() override {}
  [[noreturn]] void NotInitialized() override {
    std::fprintf(stderr, "chart_png: graphics could not be opened (is EGAVGA.DRV here?)\n");
    std::exit(1);
  }
};

// P6 at 640 x 480, each pixel its palette colour.
std::vector<unsigned char> Ppm(const platform::Framebuffer& picture) {
  const std::string_view header = "P6\n640 480\n255\n";
  std::vector<unsigned char> out(header.begin(), header.end());
  out.reserve(header.size() + std::size_t{3} * platform::kScreenWidth * platform::kScreenHeight);
  for (int y = 0; y < platform::kScreenHeight; ++y) {
    for (int x = 0; x < platform::kScreenWidth; ++x) {
      const platform::Rgb rgb = platform::kStandardPalette[picture.At(x, y)];
      out.insert(out.end(), {rgb.r, rgb.g, rgb.b});
    }
  }
  return out;
}

bool EndsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 7) {
    std::fprintf(stderr, "usage: chart_png OUTPUT.png|OUTPUT.ppm [VALUE...] (up to five values)\n");
    return 2;
  }
  ColumnTable table;
  table.Count = static_cast<std::uint8_t>(argc - 2);
  for (int i = 2; i < argc; ++i) table.Value[i - 1] = static_cast<std::uint8_t>(std::atoi(argv[i]));
  if (table.Count > 0) {
    bool any = false;
    for (int i = 1; i <= table.Count; ++i) any = any || table.Value[i] != 0;
    if (!any) {
      std::fprintf(stderr, "chart_png: every value is 0\n");
      return 2;
    }
  }
  CanvasHost host;
  platform::SetGraphHost(host);
  ScaleColumns(table);
  DrawBars(table);
  std::vector<unsigned char> bytes;
  if (EndsWith(argv[1], ".ppm")) {
    bytes = Ppm(platform::Graph().Picture());
  } else {
    // The same writer as the kitty display's, so the file is the picture
    // that display sends.
    platform::PngWriter writer;
    if (!writer.Reserve(platform::kScreenWidth, platform::kScreenHeight)) {
      std::fprintf(stderr, "chart_png: out of memory\n");
      return 1;
    }
    const auto png = writer.Write(platform::WholePicture(platform::Graph().Picture()), platform::kStandardPalette);
    bytes.assign(png.begin(), png.end());
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  const bool written = out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (out == nullptr || std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "chart_png: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
