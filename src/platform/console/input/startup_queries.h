// The queries the program sends the terminal at start-up, and their answers.
//
// They are asked once, as early as the run can, so that the answers arrive
// while the person types; the key decoder hands them over as they come.
// This is what was asked and what has been answered; the wait for them is
// an AnswerWait (answer_wait.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console/input/answer_wait.h"
#include "platform/console/input/key_decoder.h"
#include "platform/console/terminal/terminal_writer.h"

namespace barchart::platform {

class StartupQueries {
 public:
  // The bytes that ask: the text area's and a cell's size in pixels when
  // pixel_size, then the primary device attributes, which every terminal
  // answers, last (so their answer marks the end of the others).
  static std::string Bytes(bool pixel_size);
  // The wait for their answers (see AnswerWait, which holds its rule).
  AnswerWait& Wait() { return wait_; }
  const AnswerWait& Wait() const { return wait_; }

  // The answers, as the decoder hands them over. A pixel size is taken with
  // the window size in cells it was measured at.
  void Answered(const DeviceAttributes& attributes) {
    attributes_ = attributes;
    wait_.Answered();
  }
  void Answered(const PixelSizeReport& report, TerminalSize cells);
  // The last attributes answer (how many came is the wait's, see
  // AnswerWait::AttributesCame).
  const std::optional<DeviceAttributes>& Attributes() const { return attributes_; }
  // A string that came while the answers were awaited: its introducer's
  // byte, then its first bytes (the first such string only; empty for none).
  void Answered(std::uint8_t introducer, std::string_view head);
  std::string_view StringAnswer() const { return {string_answer_.data(), string_answer_size_}; }

  // The window size with the screen's pixels filled in, in each dimension
  // on its own, where the window size holds none: the text area's answer
  // (measured at these cells), else the cell's answer times the cells, else
  // the text area's answer scaled to the cells now. The text area's own
  // size comes first, as a cell of a fraction of a pixel times the cells
  // would lose pixels.
  TerminalSize WithPixels(TerminalSize size) const;

 private:
  struct Pixels {
    int width = 0;
    int height = 0;
  };
  static int Fill(int reported, int area, int area_cells, int cell, int cells);

  AnswerWait wait_;
  std::optional<DeviceAttributes> attributes_;
  std::array<char, 1 + Tokenizer::kStringHeadBytes> string_answer_{};
  std::size_t string_answer_size_ = 0;
  Pixels cell_;              // the cell's answer
  Pixels area_;              // the text area's answer,
  TerminalSize area_cells_;  // and the cells it was measured at
};

}  // namespace barchart::platform
