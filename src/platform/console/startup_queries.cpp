/*
 * Builds the start-up query bytes, bounds the wait for their answers and derives a cell's pixel
 * size from the reports. MarkAsked sets the time Due and Outstanding count from. Answered keeps
 * the cell size that WithPixels multiplies into missing window pixels.
 */
#include "platform/console/startup_queries.h"

#include "platform/console/escapes.h"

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

std::optional<std::uint64_t> StartupQueries::Due() const {
  if (!asked_at_) return std::nullopt;
  return *asked_at_ + kBoundMs;
}

bool StartupQueries::Outstanding(std::uint64_t now_ms, bool answer_begun) {
  if (!asked_at_) return false;
  if (attributes_) over_ = true;
  if (over_) return false;
  // An answer begun holds the wait open past the bound, until a call finds it neither begun nor
  // come.
  if (now_ms >= *Due() && !answer_begun) over_ = true;
  return !over_;
}

std::optional<std::uint64_t> StartupQueries::WakeAt(std::uint64_t /*now_ms*/) const { return Due(); }

void StartupQueries::Answered(const PixelSizeReport& report, TerminalSize cells) {
  // Sizes beyond any real cell are no answer worth keeping.
  constexpr int kMaxCellPixels = 1024;
  Pixels cell;
  if (report.of == PixelSizeReport::Of::kCell) {
    cell = {report.width, report.height};
  } else {
    if (cell_exact_) return;  // the cell's own size is exact
    // Division rounds down: 805 pixels over 80 columns give 10; fewer pixels than columns give 0,
    // rejected below.
    cell = {report.width / cells.columns, report.height / cells.rows};
  }
  if (cell.width <= 0 || cell.height <= 0 || cell.width > kMaxCellPixels || cell.height > kMaxCellPixels) return;
  cell_ = cell;
  // An estimate from the text area leaves this false, so later reports still replace it.
  cell_exact_ = report.of == PixelSizeReport::Of::kCell;
}

TerminalSize StartupQueries::WithPixels(TerminalSize size) const {
  if (size.pixel_width <= 0 && cell_.width > 0) size.pixel_width = size.columns * cell_.width;
  if (size.pixel_height <= 0 && cell_.height > 0) size.pixel_height = size.rows * cell_.height;
  return size;
}

}  // namespace barchart::platform
