// A cell of the picture is either in reverse video, where most of its pixels
// are of an area (not the background, and no line), or not. A line is a
// stroke of one colour at most two pixels thin: a pixel is on a horizontal
// line where its colour runs at most two pixels up and down, on a vertical
// one where it runs at most two across. Where a line leaves a cell through a
// side into the next (a pair of pixels of its colour across that side, one
// of them on a line running that way), the cell's line character reaches
// that side: so a bar's outline shows as lines, its corners as corners, and
// two bars that share an edge are kept apart by it.
#include "platform/displays/symbols/line_chart.h"

#include <algorithm>
#include <optional>

#include "platform/console/output/escapes.h"
#include "platform/displays/symbols/symbol_grid.h"
#include "platform/displays/symbols/symbol_labels.h"

namespace barchart::platform {
namespace {

constexpr std::uint8_t kBackground = 0;
constexpr std::string_view kReverse = "\x1b[7m";
constexpr std::string_view kLineSet = "\x1b(0";   // the DEC special graphics
constexpr std::string_view kAsciiSet = "\x1b(B";  // ASCII, as the terminal had it
// The most a cell writes: the attributes, the set, the character.
constexpr std::size_t kCellBytes = 4 + 3 + 1;

// Whether the colour at (x, y) runs at most two pixels along (dx, dy):
// no three pixels of it in a row through (x, y).
bool Thin(const Framebuffer& p, int x, int y, int dx, int dy) {
  const std::uint8_t c = p.At(x, y);
  auto same = [&](int k) {
    const int px = x + k * dx, py = y + k * dy;
    return Framebuffer::InBounds(px, py) && p.At(px, py) == c;
  };
  return !((same(-2) && same(-1)) || (same(-1) && same(1)) || (same(1) && same(2)));
}
bool OnHorizontalLine(const Framebuffer& p, int x, int y) { return p.At(x, y) != kBackground && Thin(p, x, y, 0, 1); }
bool OnVerticalLine(const Framebuffer& p, int x, int y) { return p.At(x, y) != kBackground && Thin(p, x, y, 1, 0); }

// Whether a line runs from (x, y) to its neighbour (x + dx, y + dy), which
// lies in the next cell: both of one colour, one of them on a line that
// runs that way.
bool Crosses(const Framebuffer& p, int x, int y, int dx, int dy) {
  const int nx = x + dx, ny = y + dy;
  if (!Framebuffer::InBounds(nx, ny) || p.At(x, y) != p.At(nx, ny) || p.At(x, y) == kBackground) return false;
  if (dx != 0) return OnHorizontalLine(p, x, y) || OnHorizontalLine(p, nx, ny);
  return OnVerticalLine(p, x, y) || OnVerticalLine(p, nx, ny);
}

struct CellLines {
  bool up = false, down = false, left = false, right = false;
  bool horizontal = false, vertical = false;  // a line of that kind inside
};

CellLines LinesOf(const Framebuffer& p, PixelSpan xs, PixelSpan ys) {
  CellLines lines;
  for (int x = xs.first; x < xs.last; ++x) {
    lines.up = lines.up || Crosses(p, x, ys.first, 0, -1);
    lines.down = lines.down || Crosses(p, x, ys.last - 1, 0, 1);
  }
  for (int y = ys.first; y < ys.last; ++y) {
    lines.left = lines.left || Crosses(p, xs.first, y, -1, 0);
    lines.right = lines.right || Crosses(p, xs.last - 1, y, 1, 0);
    for (int x = xs.first; x < xs.last; ++x) {
      lines.horizontal = lines.horizontal || OnHorizontalLine(p, x, y);
      lines.vertical = lines.vertical || OnVerticalLine(p, x, y);
    }
  }
  return lines;
}

// The line character of the DEC special graphics for a cell (in the set's
// own code: 'q' horizontal, 'x' vertical, the corners, tees and the cross),
// or none.
std::optional<char> LineCharacter(const CellLines& l) {
  // Indexed by up, down, left, right as bits 3 to 0.
  static constexpr char kByReach[16] = {0, 'q', 'q', 'q', 'x', 'l', 'k', 'w', 'x', 'm', 'j', 'v', 'x', 't', 'u', 'n'};
  const int reach = (l.up ? 8 : 0) | (l.down ? 4 : 0) | (l.left ? 2 : 0) | (l.right ? 1 : 0);
  if (kByReach[reach] != 0) return kByReach[reach];
  if (l.horizontal) return 'q';
  if (l.vertical) return 'x';
  return std::nullopt;
}

// Whether most of a cell's pixels are of an area.
bool Filled(const Framebuffer& p, PixelSpan xs, PixelSpan ys) {
  int area = 0;
  for (int y = ys.first; y < ys.last; ++y)
    for (int x = xs.first; x < xs.last; ++x)
      if (p.At(x, y) != kBackground && !OnHorizontalLine(p, x, y) && !OnVerticalLine(p, x, y)) ++area;
  return 2 * area > (xs.last - xs.first) * (ys.last - ys.first);
}

// The attributes and the set as the row has them so far.
struct Pen {
  bool reverse = false;
  bool lines = false;
};

void SetPen(std::string& out, Pen& pen, Pen wanted) {
  if (wanted.reverse != pen.reverse) out += wanted.reverse ? kReverse : esc::kResetAttributes;
  if (wanted.lines != pen.lines) out += wanted.lines ? kLineSet : kAsciiSet;
  pen = wanted;
}

void EndRow(std::string& out, Pen& pen) {
  SetPen(out, pen, Pen{});
  out += esc::kResetAttributes;
}

}  // namespace

void AppendLineChartRows(std::string& out, const Framebuffer& picture, TerminalSize grid) {
  for (int r = 0; r < grid.rows; ++r) {
    out += esc::CursorTo(r + 1, 1);
    const PixelSpan ys = CellSpan(r, grid.rows, kScreenHeight);
    Pen pen;
    for (int c = 0; c < grid.columns; ++c) {
      const PixelSpan xs = CellSpan(c, grid.columns, kScreenWidth);
      const std::optional<char> line = LineCharacter(LinesOf(picture, xs, ys));
      // Once on, the line set stays for the rest of the row: its space is a
      // space.
      SetPen(out, pen, Pen{Filled(picture, xs, ys), line.has_value() || pen.lines});
      out += line.value_or(' ');
    }
    EndRow(out, pen);
  }
}

void AppendLineChartLabels(std::string& out, const Framebuffer& picture, TerminalSize grid,
                           std::span<const PictureText> texts) {
  for (const PictureText& t : texts) {
    const std::optional<TextPlace> place = PlaceOfText(t, grid);
    if (!place) continue;
    out += esc::CursorTo(place->row + 1, place->column + 1);
    const PixelSpan ys = CellSpan(place->row, grid.rows, kScreenHeight);
    Pen pen;
    for (std::size_t k = 0; k < place->shown; ++k) {
      const PixelSpan xs = CellSpan(place->column + static_cast<int>(k), grid.columns, kScreenWidth);
      SetPen(out, pen, Pen{Filled(picture, xs, ys), false});
      out += ShownCharacter(t.text[place->skipped + k]);
    }
    EndRow(out, pen);
  }
}

std::size_t LineChartBytesBound(TerminalSize grid, std::span<const PictureText> texts) {
  const auto columns = static_cast<std::size_t>(grid.columns);
  const std::size_t row_end = kAsciiSet.size() + 2 * esc::kResetAttributes.size();
  std::size_t bytes = static_cast<std::size_t>(grid.rows) * (kCursorToBytes + columns * kCellBytes + row_end);
  for (const PictureText& t : texts) bytes += kCursorToBytes + std::min(t.text.size(), columns) * kCellBytes + row_end;
  return bytes;
}

}  // namespace barchart::platform
