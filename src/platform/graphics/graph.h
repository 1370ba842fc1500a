// The graphics library: one 640 x 480, 16-colour framebuffer, drawn into by
// the calls below and shown on the display that InitGraph found.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/graphics/display.h"
#include "platform/graphics/drawing.h"
#include "platform/graphics/driver_file.h"
#include "platform/graphics/framebuffer.h"

namespace barchart::platform {

inline constexpr std::int16_t Detect = 0;
inline constexpr std::int16_t VGA = 9;
inline constexpr std::int16_t VGAHi = 2;

inline constexpr std::int16_t grOk = 0;
inline constexpr std::int16_t grNoInitGraph = -1;
inline constexpr std::int16_t grNotDetected = -2;
inline constexpr std::int16_t grFileNotFound = -3;
inline constexpr std::int16_t grInvalidDriver = -4;
inline constexpr std::int16_t grNoLoadMem = -5;
inline constexpr std::int16_t grNoFloodMem = -7;
inline constexpr std::int16_t grError = -11;

inline constexpr std::uint16_t SolidLn = 0;
inline constexpr std::uint16_t SolidFill = 1;

// What the library needs from the platform around it.
class GraphHost {
 public:
  virtual ~GraphHost() = default;
  // Finds a display; nullptr when there is none (grNotDetected).
  virtual std::unique_ptr<Display> DetectDisplay() = 0;
  // Graphics opened on display (the one DetectDisplay gave), with the
  // picture and palette it shows until GraphicsClosed.
  virtual void GraphicsOpened(Display& display, const Framebuffer& picture, const Palette& palette) = 0;
  virtual void GraphicsClosed() = 0;
  // A drawing call while graphics is closed: writes the library's message
  // on the console and ends the run with exit code 1.
  [[noreturn]] virtual void NotInitialized() = 0;
};

// The library's whole state. The program uses the one instance behind the
// free functions below; tests make their own.
class GraphLibrary {
 public:
  explicit GraphLibrary(GraphHost& host) : host_(host) {}

  // The driver file is EGAVGA.DRV in the folder `path` (the current one
  // when empty) or, where that folder has no entry of the name, the
  // installed one (see ChooseDriverFile).
  void InitGraph(std::int16_t& driver, std::int16_t& mode, std::string_view path);
  std::int16_t GraphResult();  // gives the last result and resets it to grOk
  void SetColor(std::uint16_t colour);
  void SetLineStyle(std::uint16_t style, std::uint16_t pattern, std::uint16_t thickness);
  void SetFillStyle(std::uint16_t pattern, std::uint16_t colour);
  void Rectangle(int x1, int y1, int x2, int y2);
  void FloodFill(int x, int y, std::uint16_t border);
  void OutTextXY(int x, int y, std::string_view text);
  void CloseGraph();

  bool IsOpen() const { return open_; }
  const Framebuffer& Picture() const { return picture_; }

 private:
  void RequireOpen();

  GraphHost& host_;
  bool open_ = false;
  std::int16_t result_ = grOk;
  Framebuffer picture_;
  // Taken by InitGraph, given back by CloseGraph.
  std::unique_ptr<Display> display_;
  std::unique_ptr<DriverData> driver_;
  std::unique_ptr<FillWork> fill_work_;
  // Drawing state.
  std::uint16_t colour_ = 0;
  std::uint16_t fill_pattern_ = SolidFill;
  std::uint16_t fill_colour_ = 0;
};

// The program's instance; SetGraphHost is called once at start-up.
void SetGraphHost(GraphHost& host);
GraphLibrary& Graph();

inline void InitGraph(std::int16_t& d, std::int16_t& m, std::string_view p) { Graph().InitGraph(d, m, p); }
inline std::int16_t GraphResult() { return Graph().GraphResult(); }
inline void SetColor(std::uint16_t c) { Graph().SetColor(c); }
inline void SetLineStyle(std::uint16_t s, std::uint16_t p, std::uint16_t t) { Graph().SetLineStyle(s, p, t); }
inline void SetFillStyle(std::uint16_t p, std::uint16_t c) { Graph().SetFillStyle(p, c); }
inline void Rectangle(int x1, int y1, int x2, int y2) { Graph().Rectangle(x1, y1, x2, y2); }
inline void FloodFill(int x, int y, std::uint16_t b) { Graph().FloodFill(x, y, b); }
inline void OutTextXY(int x, int y, std::string_view t) { Graph().OutTextXY(x, y, t); }
inline void CloseGraph() { Graph().CloseGraph(); }

}  // namespace barchart::platform
