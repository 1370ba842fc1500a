// What the end-to-end tests of the picture terminals share: the worked
// example, and the real program in a pseudo-terminal of a given size, in a
// folder of its own with the driver file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "expectations.h"
#include "expected_chart.h"
#include "platform/graphics/framebuffer.h"
#include "pty_harness.h"

namespace barchart::test {

// The worked example: 40 and 75, bars of 53 and 100 pixels.
inline const std::string kAnswers = "2\r40\r75\r";
inline platform::Framebuffer WorkedExample() { return ExpectedChart({{40, 53}, {75, 100}}); }

class PictureTerminal : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV")); }

  // The program in a plain terminal of that many cells, in the folder.
  PtyOptions ProgramOptions(int cols, int rows) const {
    PtyOptions o;
    o.program = BARCHART_BINARY;
    o.cwd = dir_.path();
    UsePlainTerminalEnv(o);
    o.cols = cols;
    o.rows = rows;
    return o;
  }

  // Started, and at the first prompt where wait_for_prompt.
  PtySession& Start(PtyOptions o, bool wait_for_prompt = true) {
    session_ = std::make_unique<PtySession>(std::move(o));
    PtySession& s = *session_;
    if (wait_for_prompt) {
      EXPECT_TRUE(StartAtPrompt(s));
    } else {
      std::string error;
      EXPECT_TRUE(s.Start(error)) << error;
    }
    return s;
  }

  TempDir dir_;
  std::unique_ptr<PtySession> session_;
};

}  // namespace barchart::test
