// Writes the chart the program draws for the given values as a PNG file:
//   chart_png OUTPUT.png VALUE...
// Run it where EGAVGA.DRV is (the build folder).
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "chart.h"
#include "column_table.h"
#include "platform/displays/png.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 7) {
    std::fprintf(stderr, "usage: chart_png OUTPUT.png [VALUE...] (up to five values)\n");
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
  // The same writer as the kitty display's, so the file is the picture that
  // display sends.
  platform::PngWriter writer;
  if (!writer.Reserve(platform::kScreenWidth, platform::kScreenHeight)) {
    std::fprintf(stderr, "chart_png: out of memory\n");
    return 1;
  }
  const auto png = writer.Write(platform::WholePicture(platform::Graph().Picture()), platform::kStandardPalette);
  std::FILE* out = std::fopen(argv[1], "wb");
  const bool written = out != nullptr && std::fwrite(png.data(), 1, png.size(), out) == png.size();
  if (out == nullptr || std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "chart_png: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
