// The queries the program sends the terminal at start-up, and their answers.
//
// They are asked once, as early as the run can, so that the answers arrive
// while the person types; the key decoder hands them over as they come.
// This is what was asked and what has been answered, and the rules of the
// wait for the answers, all under time given by the caller, so that no rule
// here needs a clock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console/answer_bounds.h"
#include "platform/console/key_decoder.h"
#include "platform/console/terminal_writer.h"

namespace barchart::platform {

class StartupQueries {
 public:
  // The bytes that ask: the text area's and a cell's size in pixels when
  // pixel_size, then the primary device attributes, which every terminal
  // answers, last (so their answer marks the end of the others).
  static std::string Bytes(bool pixel_size);
  // They were asked: sent, and taken by the terminal at now_ms.
  // attributes_answers: how many attributes answers are awaited (two where
  // they also went, passed through a multiplexer, to the terminal it runs
  // in: the multiplexer's own answer comes first, and only the last ends the
  // wait).
  void MarkAsked(std::uint64_t now_ms, int attributes_answers = 1) {
    asked_at_ = now_ms;
    attributes_due_ = attributes_answers;
  }
  bool Asked() const { return asked_at_.has_value(); }

  // Whether the attributes answer is still due at now_ms: asked, not come,
  // and either within the bound or begun (answer_begun, the decoder's word)
  // and still being read, within the hard bound. Once it is not, the wait
  // is over for good.
  bool Outstanding(std::uint64_t now_ms, bool answer_begun);
  // Whether the wait is over at now_ms, as Outstanding would find it (or no
  // query was sent), without ending it: a look that changes nothing.
  bool Settled(std::uint64_t now_ms, bool answer_begun) const;
  // Until when a wait for the answers may sleep, if they are outstanding:
  // the bound; once it has passed, the hard bound (the decoder's own
  // deadline for the answer begun comes first where it is sooner).
  std::optional<std::uint64_t> WakeAt(std::uint64_t now_ms) const;
  // Whether an answer may still come at now_ms that the terminal would echo
  // if it were handed back now (at a stop, and at the end): asked, not come,
  // and either before the hard bound or begun by then (answer_begun) and
  // still being read, within kAnswerGraceMs past the hard bound.
  bool MayStillCome(std::uint64_t now_ms, bool answer_begun) const;
  // Until when that wait may sleep: the hard bound, then the end of the
  // grace past it (the decoder's own deadline comes first where sooner).
  std::optional<std::uint64_t> HandBackWakeAt(std::uint64_t now_ms) const;
  // Until when the answers are due, and until when one may begin (the
  // decoder is told that), once asked: kAnswerBoundMs and
  // kAnswerHardBoundMs past the queries (see answer_bounds.h). An answer begun by the hard bound is
  // still never a key (the decoder reads it to its end, or drops it); one
  // that begins later is read like any other sequence (see
  // KeyDecoder::AwaitAnswers).
  std::optional<std::uint64_t> Due() const;
  std::optional<std::uint64_t> HardDue() const;

  // The answers, as the decoder hands them over. A pixel size is taken with
  // the window size in cells it was measured at.
  void Answered(const DeviceAttributes& attributes) {
    attributes_ = attributes;
    ++attributes_count_;
  }
  void Answered(const PixelSizeReport& report, TerminalSize cells);
  // The last attributes answer, and how many came.
  const std::optional<DeviceAttributes>& Attributes() const { return attributes_; }
  int AttributesAnswers() const { return attributes_count_; }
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

  std::optional<std::uint64_t> asked_at_;
  bool over_ = false;  // the answers came, or their time ran out
  std::optional<DeviceAttributes> attributes_;
  int attributes_due_ = 1;
  int attributes_count_ = 0;
  std::array<char, 1 + Tokenizer::kStringHeadBytes> string_answer_{};
  std::size_t string_answer_size_ = 0;
  Pixels cell_;              // the cell's answer
  Pixels area_;              // the text area's answer,
  TerminalSize area_cells_;  // and the cells it was measured at
};

}  // namespace barchart::platform
