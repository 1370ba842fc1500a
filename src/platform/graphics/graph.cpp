// The graphics library: opening and closing graphics, the drawing state, and
// the drawing calls on the one framebuffer.
//
// Lines are always drawn solid and 1 pixel wide: a line style is only
// checked (an unknown style or thickness is an error), never kept.
// Fill patterns: EmptyFill (0) fills with the background colour 0; every
// other accepted pattern fills solid in the fill colour.
#include "platform/graphics/graph.h"

#include <cassert>
#include <new>
#include <string>
#include <type_traits>

namespace barchart::platform {
namespace {

constexpr std::uint16_t kMaxColour = kColours - 1;
constexpr std::uint16_t kLastLineStyle = 4;  // UserBitLn
constexpr std::uint16_t kMaxThickness = 3;
constexpr std::uint16_t kLastFillPattern = 11;
constexpr std::uint16_t kEmptyFill = 0;

// The program's instance and the host it was made for. The instance lives
// in static storage, made at its first use and never destroyed: an end
// while graphics is open leaves the picture where it is, and no destructor
// runs at the end of the run. Its memory can never be refused, and a run
// that ends before graphics is first used never touches it.
struct ProgramGraph {
  GraphHost* host = nullptr;
  GraphLibrary* library = nullptr;
  alignas(GraphLibrary) unsigned char storage[sizeof(GraphLibrary)];
};
static_assert(std::is_trivially_destructible_v<ProgramGraph>);

ProgramGraph& TheProgramGraph() {
  static ProgramGraph graph;
  return graph;
}

}  // namespace

void GraphLibrary::RequireOpen() {
  if (!open_) host_.NotInitialized();
}

void GraphLibrary::InitGraph(std::int16_t& driver, std::int16_t& mode, std::string_view path) {
  if (open_) CloseGraph();
  auto fail = [&](std::int16_t code) {
    result_ = code;
    driver = code;
  };

  if (driver != Detect && driver != VGA) return fail(grNotDetected);
  std::unique_ptr<Display> display;
  try {
    display = host_.DetectDisplay();
  } catch (const std::bad_alloc&) {
    return fail(grNoLoadMem);
  }
  if (!display) return fail(grNotDetected);
  driver = VGA;
  mode = VGAHi;

  if (path.find('\0') != std::string_view::npos) return fail(grFileNotFound);
  std::string file(path);
  if (!file.empty() && file.back() != '/') file += '/';
  file += kDriverFileName;

  std::unique_ptr<DriverData> driver_data(new (std::nothrow) DriverData);
  std::unique_ptr<FillWork> fill_work(new (std::nothrow) FillWork);
  // Everything the display will need is taken here too, so that no memory
  // runs out once the screen has changed.
  if (!driver_data || !fill_work || !display->Reserve()) return fail(grNoLoadMem);
  const DriverFileChoice choice = ChooseDriverFile(file);
  const DriverLoad load = LoadDriverFile(choice.path, choice.mode);
  switch (load.result) {
    case DriverLoadResult::kOk: break;
    case DriverLoadResult::kMissing: return fail(grFileNotFound);
    case DriverLoadResult::kInvalid: return fail(grInvalidDriver);
  }
  *driver_data = load.data;

  // The driver has passed its checks: only now does the screen change.
  display_ = std::move(display);
  driver_ = std::move(driver_data);
  fill_work_ = std::move(fill_work);
  colour_ = kMaxColour;
  fill_pattern_ = SolidFill;
  fill_colour_ = kMaxColour;
  picture_.Clear(0);
  display_->Open();
  host_.GraphicsOpened(*display_, picture_, driver_->palette);
  open_ = true;
  result_ = grOk;
}

std::int16_t GraphLibrary::GraphResult() {
  const std::int16_t result = result_;
  result_ = grOk;
  return result;
}

void GraphLibrary::SetColor(std::uint16_t colour) {
  RequireOpen();
  colour_ = colour;
}

void GraphLibrary::SetLineStyle(std::uint16_t style, std::uint16_t /*pattern*/, std::uint16_t thickness) {
  RequireOpen();
  if (style > kLastLineStyle || thickness > kMaxThickness) result_ = grError;
}

void GraphLibrary::SetFillStyle(std::uint16_t pattern, std::uint16_t colour) {
  RequireOpen();
  if (pattern > kLastFillPattern) {
    result_ = grError;
    return;
  }
  fill_pattern_ = pattern;
  fill_colour_ = colour;
}

void GraphLibrary::Rectangle(int x1, int y1, int x2, int y2) {
  RequireOpen();
  draw::Rectangle(picture_, x1, y1, x2, y2, colour_);
}

void GraphLibrary::FloodFill(int x, int y, std::uint16_t border) {
  RequireOpen();
  assert(fill_work_);
  const std::uint16_t colour = fill_pattern_ == kEmptyFill ? 0 : fill_colour_;
  if (draw::FloodFill(picture_, x, y, border, colour, *fill_work_) == draw::FillResult::kOutOfWork) {
    result_ = grNoFloodMem;
  }
}

void GraphLibrary::OutTextXY(int x, int y, std::string_view text) {
  RequireOpen();
  assert(driver_);
  draw::OutText(picture_, x, y, text, driver_->font, colour_);
  // A display that cannot show pixels this small writes the text itself;
  // it is told the colour the pixels have (colours are 4-bit), so that it can
  // tell them from what lies under them.
  display_->Text(x, y, text, static_cast<std::uint8_t>(colour_ & (kColours - 1)));
}

void GraphLibrary::CloseGraph() {
  if (!open_) return;
  display_->Close();
  host_.GraphicsClosed();
  display_.reset();
  driver_.reset();
  fill_work_.reset();
  open_ = false;
}

// A later call (tests) starts a fresh instance.
void SetGraphHost(GraphHost& host) {
  ProgramGraph& graph = TheProgramGraph();
  if (graph.library != nullptr) {
    graph.library->~GraphLibrary();
    graph.library = nullptr;
  }
  graph.host = &host;
}

GraphLibrary& Graph() {
  ProgramGraph& graph = TheProgramGraph();
  assert(graph.host != nullptr && "SetGraphHost comes first");
  if (graph.library == nullptr) graph.library = new (graph.storage) GraphLibrary(*graph.host);
  return *graph.library;
}

}  // namespace barchart::platform
