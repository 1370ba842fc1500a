// The queries the program sends the terminal at start-up, and their answers.
//
// The display choice asks them once, before the dialogue, so that the
// answers arrive while the person types; the key decoder hands them over as
// they come. This is what was asked and what has been answered, and the
// rules of the wait for the answers, all under time given by the caller, so
// that no rule here needs a clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/console/key_decoder.h"
#include "platform/console/terminal_writer.h"

namespace barchart::platform {

class StartupQueries {
 public:
  // How long after the queries their answers are waited for: a terminal on
  // the same machine answers within milliseconds, one over a slow link
  // within a few hundred.
  static constexpr std::uint64_t kBoundMs = 1000;

  // The bytes that ask: the text area's and a cell's size in pixels when
  // pixel_size, then the primary device attributes, which every terminal
  // answers, last (so their answer marks the end of the others).
  static std::string Bytes(bool pixel_size);
  // They were asked: sent, and taken by the terminal at now_ms.
  void Asked(std::uint64_t now_ms) { asked_at_ = now_ms; }
  bool Asked() const { return asked_at_.has_value(); }

  // Whether the attributes answer is still due at now_ms: asked, not come,
  // and either within the bound or begun (answer_begun, the decoder's word)
  // and still being read. Once it is not, the wait is over for good.
  bool Outstanding(std::uint64_t now_ms, bool answer_begun);
  // Until when a wait for the answers may sleep, if they are outstanding:
  // the bound; once it has passed, the decoder's own deadline for the
  // answer begun rules.
  std::optional<std::uint64_t> WakeAt(std::uint64_t now_ms) const;
  // Until when the answers are due (for the decoder), once asked.
  std::optional<std::uint64_t> Due() const;

  // The answers, as the decoder hands them over. A pixel size is taken with
  // the window size in cells it was measured at.
  void Answered(const DeviceAttributes& attributes) { attributes_ = attributes; }
  void Answered(const PixelSizeReport& report, TerminalSize cells);
  const std::optional<DeviceAttributes>& Attributes() const { return attributes_; }

  // The window size with the pixels the terminal reported filled in where
  // the window size holds none.
  TerminalSize WithPixels(TerminalSize size) const;

 private:
  struct Pixels {
    int width = 0;
    int height = 0;
  };

  std::optional<std::uint64_t> asked_at_;
  bool over_ = false;  // the answers came, or their time ran out
  std::optional<DeviceAttributes> attributes_;
  Pixels cell_;              // from the cell's own answer, or the text area's shared out
  bool cell_exact_ = false;  // from the cell's own answer
};

}  // namespace barchart::platform
