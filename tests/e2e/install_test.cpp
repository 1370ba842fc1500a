// The installed program, as a person gets it: from `cmake --install` into a
// prefix, and from the Debian package unpacked into a folder. Each runs end
// to end from a folder holding the installed driver file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "expected_chart.h"
#include "picture_decode.h"
#include "pty_harness.h"

namespace barchart::test {
namespace {

namespace fs = std::filesystem;

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the worked example with a kitty terminal and checks the picture.
void RunWorkedExample(const std::string& program, const std::string& folder) {
  PtyOptions options;
  options.program = program;
  options.cwd = folder;
  UsePlainTerminalEnv(options);
  for (auto& [name, value] : options.set_env)
    if (name == "TERM") value = "xterm-kitty";
  PtySession session(options);
  std::string error;
  ASSERT_TRUE(session.Start(error)) << error;
  ASSERT_TRUE(session.WaitForRow(0, "Bagannin uzinigin engiz:")) << session.Screen();
  session.Send("2\r40\r75\r");
  ASSERT_TRUE(session.WaitFor([&] { return !session.Strings().empty(); })) << session.Screen();
  session.Send("x");
  const ExitStatus status = session.WaitExit();
  ASSERT_TRUE(status.exited) << status.Describe();
  EXPECT_EQ(status.code, 0);

  std::vector<testing::TerminalString> strings;
  for (const std::string& s : session.Strings()) {
    const auto split = testing::SplitTerminalStrings(s);
    strings.insert(strings.end(), split.strings.begin(), split.strings.end());
  }
  const auto commands = testing::DecodeKitty(strings);
  ASSERT_FALSE(commands.empty());
  const auto& image = commands.front();
  ASSERT_EQ(image.error, "");
  ASSERT_EQ(image.data.size(), 640u * 480u * 3u);
  const platform::Framebuffer want = testing::ExpectedChart({{40, 53}, {75, 100}});
  for (int y = 0; y < platform::kScreenHeight; ++y)
    for (int x = 0; x < platform::kScreenWidth; ++x) {
      const platform::Rgb c = platform::kStandardPalette[want.At(x, y)];
      const std::size_t i = (static_cast<std::size_t>(y) * platform::kScreenWidth + x) * 3;
      ASSERT_TRUE(image.data[i] == c.r && image.data[i + 1] == c.g && image.data[i + 2] == c.b)
          << "pixel (" << x << ", " << y << ")";
    }
  EXPECT_EQ(TermiosDifference(session.TermiosBefore(), session.TermiosNow()), "");
}

TEST(Installed, RunsFromAFolderHoldingTheInstalledDriverFile) {
  TempDir prefix;
  ASSERT_EQ(Shell("cmake --install '" BARCHART_BUILD_DIR "' --prefix '" + prefix.path() + "' > /dev/null"), 0);
  const fs::path root(prefix.path());
  ASSERT_TRUE(fs::exists(root / "bin/barchart"));
  ASSERT_TRUE(fs::exists(root / "share/barchart/EGAVGA.DRV"));
  ASSERT_TRUE(fs::exists(root / "share/man/man1/barchart.1.gz"));

  TempDir work;
  fs::copy_file(root / "share/barchart/EGAVGA.DRV", fs::path(work.path()) / "EGAVGA.DRV");
  RunWorkedExample((root / "bin/barchart").string(), work.path());
}

TEST(Installed, DebianPackageUnpacksAndRuns) {
  if (Shell("command -v dpkg-deb > /dev/null") != 0) GTEST_SKIP() << "dpkg-deb is not on this machine";
  fs::path package;
  for (const auto& entry : fs::directory_iterator(BARCHART_BUILD_DIR))
    if (entry.path().extension() == ".deb") package = entry.path();
  if (package.empty()) GTEST_SKIP() << "no package in the build folder: run `cpack -G DEB` there first";

  TempDir unpacked;
  ASSERT_EQ(Shell("dpkg-deb -x '" + package.string() + "' '" + unpacked.path() + "'"), 0);
  const fs::path root(unpacked.path());
  ASSERT_TRUE(fs::exists(root / "usr/bin/barchart"));
  ASSERT_TRUE(fs::exists(root / "usr/share/man/man1/barchart.1.gz"));
  ASSERT_TRUE(fs::exists(root / "usr/share/doc/barchart/copyright"));

  TempDir work;
  fs::copy_file(root / "usr/share/barchart/EGAVGA.DRV", fs::path(work.path()) / "EGAVGA.DRV");
  RunWorkedExample((root / "usr/bin/barchart").string(), work.path());
}

}  // namespace
}  // namespace barchart::test
