/*
 * Builds the bytes that ask the terminal for its pixel sizes and attributes, and keeps the answers
 * that pass a plausibility check. WithPixels later combines the stored sizes with the current
 * window size, falling back source by source in each dimension.
 */
#include "platform/console/input/startup_queries.h"

#include <algorithm>

#include "platform/console/output/escapes.h"

namespace barchart::platform {

std::string StartupQueries::Bytes(bool pixel_size) {
  std::string bytes;
  if (pixel_size) {
    bytes += esc::kQueryTextAreaPixels;
    bytes += esc::kQueryCellPixels;
  }
  bytes += esc::kQueryPrimaryAttributes;
  return bytes;
}

void StartupQueries::Answered(const PixelSizeReport& report, TerminalSize cells) {
  // Sizes beyond any real cell are no answer worth keeping.
  constexpr int kMaxCellPixels = 1024;
  // A cell report counts as a grid of one by one, so both kinds share the limits below: at 80
  // columns a width of 80 to 81999 passes.
  const bool of_cell = report.of == PixelSizeReport::Of::kCell;
  const int columns = of_cell ? 1 : cells.columns;
  const int rows = of_cell ? 1 : cells.rows;
  // Nor is a screen of less than a pixel a cell.
  if (columns <= 0 || rows <= 0 || report.width < columns || report.height < rows ||
      report.width / columns > kMaxCellPixels || report.height / rows > kMaxCellPixels)
    return;
  if (of_cell) {
    cell_ = {report.width, report.height};
  } else {
    area_ = {report.width, report.height};
    area_cells_ = cells;
  }
}

void StartupQueries::Answered(std::uint8_t introducer, std::string_view head) {
  // The introducer counts towards the size, so even a string with an empty head blocks later ones.
  if (string_answer_size_ != 0) return;
  string_answer_[0] = static_cast<char>(introducer);
  const std::size_t size = std::min(head.size(), string_answer_.size() - 1);
  std::copy_n(head.data(), size, string_answer_.begin() + 1);
  string_answer_size_ = 1 + size;
}

int StartupQueries::Fill(int reported, int area, int area_cells, int cell, int cells) {
  if (reported > 0) return reported;
  if (area > 0 && area_cells == cells) return area;
  if (cell > 0) return cell * cells;
  // Multiplying first, in 64 bits, keeps the fraction and avoids int overflow: 805 pixels over 80
  // columns become 1006 at 100.
  if (area > 0 && area_cells > 0) return static_cast<int>(static_cast<long long>(area) * cells / area_cells);
  return 0;
}

TerminalSize StartupQueries::WithPixels(TerminalSize size) const {
  size.pixel_width = Fill(size.pixel_width, area_.width, area_cells_.columns, cell_.width, size.columns);
  size.pixel_height = Fill(size.pixel_height, area_.height, area_cells_.rows, cell_.height, size.rows);
  return size;
}

}  // namespace barchart::platform
