// The installed program, as a person who is not root gets it: from
// `cmake --install` into a prefix, and from the Debian package unpacked into
// a folder. It runs from any folder: the driver file in the current folder
// comes first, and only where there is none the installed one is used.
//
// Run as root (as CI does), the program runs as nobody, so that the
// installed driver file (root's, mode 0644) can only be read, as on a real
// machine; run as another user, the installed driver file is made read-only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "expectations.h"
#include "expected_chart.h"
#include "picture_decode.h"
#include "platform/graphics/driver_file.h"
#include "platform/graphics/font8x8.h"
#include "program_output.h"
#include "pty_harness.h"

namespace barchart::test {
namespace {

namespace fs = std::filesystem;
using platform::Palette;

constexpr const char* kSetpriv = "/usr/bin/setpriv";

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A new file: whatever stood at the path is replaced, even a read-only one.
bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes, mode_t mode) {
  std::error_code ignored;
  fs::remove(path, ignored);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok && chmod(path.c_str(), mode) == 0;
}

std::vector<std::uint8_t> Driver(const Palette& palette) {
  return platform::SerializeDriver(palette, platform::DefaultFont());
}

// Root could write to any file, so the program runs as nobody, who must
// then be able to reach every folder on its way.
bool CanRunUnprivileged() { return geteuid() != 0 || access(kSetpriv, X_OK) == 0; }
constexpr const char* kCannotRunUnprivileged =
    "running as root without setpriv to run the program as nobody; root can open the installed driver file "
    "for writing, so the installed program would not be tried as its users run it";

void OpenToEveryone(const std::string& folder) { ASSERT_EQ(chmod(folder.c_str(), 0755), 0) << folder; }

// A kitty terminal, so that the picture the program sends can be compared
// pixel for pixel.
PtyOptions Unprivileged(const std::string& program, const std::string& cwd) {
  PtyOptions o;
  o.program = program;
  o.cwd = cwd;
  UsePlainTerminalEnv(o);
  SetEnv(o, "TERM", "xterm-kitty");
  if (geteuid() == 0) {
    o.args = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", o.program};
    o.program = kSetpriv;
  }
  return o;
}

// The worked example: 2 columns, 40 and 75. Exit 0 with the exact chart in
// the colours of `palette`, or exit 1 with the graphics library's message
// under the dialogue and nothing else sent.
void RunWorkedExample(const std::string& program, const std::string& folder, int code,
                      const Palette& palette = platform::kStandardPalette) {
  PtySession s(Unprivileged(program, folder));
  ASSERT_TRUE(StartAtPrompt(s));
  ASSERT_TRUE(s.Send("2\r40\r75\r"));
  if (code == 0) {
    ASSERT_TRUE(s.WaitFor([&] { return !s.Strings().empty() && !s.CursorVisible(); })) << s.Screen();
    ASSERT_TRUE(s.Send("x"));
  }
  ExpectExitCode(s, code);
  ExpectTerminalAsFound(s);
  if (code != 0) {
    ExpectGraphErrorUnderTheDialogue(s);
    return;
  }

  std::vector<test::TerminalString> strings;
  for (const std::string& string : s.Strings()) {
    const auto split = test::SplitTerminalStrings(string);
    strings.insert(strings.end(), split.strings.begin(), split.strings.end());
  }
  const auto commands = test::DecodeKitty(strings);
  ASSERT_FALSE(commands.empty());
  const auto& image = commands.front();
  ASSERT_EQ(image.error, "");
  ASSERT_EQ(image.data.size(), 640u * 480u * 3u);
  const platform::Framebuffer want = test::ExpectedChart({{40, 53}, {75, 100}});
  for (int y = 0; y < platform::kScreenHeight; ++y)
    for (int x = 0; x < platform::kScreenWidth; ++x) {
      const platform::Rgb c = palette[want.At(x, y)];
      const std::size_t i = (static_cast<std::size_t>(y) * platform::kScreenWidth + x) * 3;
      ASSERT_TRUE(image.data[i] == c.r && image.data[i + 1] == c.g && image.data[i + 2] == c.b)
          << "pixel (" << x << ", " << y << ")";
    }
}

class Installed : public ::testing::Test {
 public:
  void SetUp() override {
    if (!CanRunUnprivileged()) GTEST_SKIP() << kCannotRunUnprivileged;
    ASSERT_EQ(Shell("cmake --install '" BARCHART_BUILD_DIR "' --prefix '" + prefix_.path() + "' > /dev/null"), 0);
    ASSERT_TRUE(fs::exists(Program()));
    ASSERT_TRUE(fs::exists(InstalledDriver()));
    ASSERT_TRUE(fs::exists(prefix_.File("share/man/man1/barchart.1.gz")));
    OpenToEveryone(prefix_.path());
    OpenToEveryone(work_.path());
    ASSERT_EQ(chmod(InstalledDriver().c_str(), 0444), 0);
  }
  std::string Program() const { return prefix_.File("bin/barchart"); }
  std::string InstalledDriver() const { return prefix_.File("share/barchart/EGAVGA.DRV"); }
  std::string Here() const { return work_.File("EGAVGA.DRV"); }

  TempDir prefix_;
  TempDir work_;
};

TEST_F(Installed, RunsFromAnEmptyFolderWithTheInstalledDriverFile) { RunWorkedExample(Program(), work_.path(), 0); }

TEST_F(Installed, AUsableDriverFileInTheCurrentFolderComesFirst) {
  Palette palette = platform::kStandardPalette;
  palette[1] = {0x12, 0x34, 0x56};  // outlines and labels
  palette[4] = {0xFE, 0xDC, 0xBA};  // insides
  ASSERT_TRUE(WriteBytes(Here(), Driver(palette), 0666));
  RunWorkedExample(Program(), work_.path(), 0, palette);
}

// Whatever stands in the current folder under the driver file's name is the
// one: if it cannot be used, the run ends as it always has, and the installed
// one is not tried. Without a usable installed one, an empty folder ends the
// same way.
TEST_F(Installed, ADriverFileThatCannotBeUsedEndsTheRunWithTheGraphError) {
  const std::vector<std::uint8_t> good = Driver(platform::kStandardPalette);
  std::vector<std::uint8_t> cut = good;
  cut.resize(cut.size() / 2);
  struct Case {
    const char* name;
    std::function<bool(const Installed&)> arrange;
  };
  const std::vector<Case> cases = {
      {"broken here (cut to half, writable)", [&](const Installed& t) { return WriteBytes(t.Here(), cut, 0666); }},
      {"a checksum wrong here",
       [&](const Installed& t) {
         std::vector<std::uint8_t> b = good;
         b[b.size() / 2] ^= 0x40;
         return WriteBytes(t.Here(), b, 0666);
       }},
      {"a valid copy here that the user may only read",
       [&](const Installed& t) { return WriteBytes(t.Here(), good, 0444); }},
      {"a directory here", [](const Installed& t) { return mkdir(t.Here().c_str(), 0755) == 0; }},
      {"a FIFO here", [](const Installed& t) { return mkfifo(t.Here().c_str(), 0666) == 0; }},
      {"a dangling symlink here", [](const Installed& t) { return symlink("nowhere.DRV", t.Here().c_str()) == 0; }},
      {"nothing here, the installed one broken",
       [&](const Installed& t) { return WriteBytes(t.InstalledDriver(), cut, 0444); }},
      {"nothing here, the installed one removed",
       [](const Installed& t) { return unlink(t.InstalledDriver().c_str()) == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Here());
    ASSERT_TRUE(WriteBytes(InstalledDriver(), good, 0444));
    ASSERT_TRUE(c.arrange(*this));
    RunWorkedExample(Program(), work_.path(), 1);
  }
}

// Whether looking up the path fails for the user the program runs as because
// a folder on its way may not be searched (EACCES, not ENOENT).
bool LookUpIsRefused(const std::string& path) {
  if (geteuid() != 0) {
    struct stat st {};
    return lstat(path.c_str(), &st) != 0 && errno == EACCES;
  }
  return Shell(std::string(kSetpriv) + " --reuid=nobody --regid=nogroup --clear-groups -- /usr/bin/stat '" + path +
               "' 2>&1 | grep -q 'Permission denied'") == 0;
}

// A current folder the user may not search: whether a driver file stands in
// it cannot be known, so the installed one is not taken for it; the run ends
// with the Graph Error, a usable driver file in the folder or none. The
// folder loses its modes once the program is in it, at the prompt (as when
// someone changes them meanwhile): nobody can start in such a folder.
TEST_F(Installed, ACurrentFolderThatCannotBeSearchedEndsTheRunWithTheGraphError) {
  for (const bool driver_here : {false, true}) {
    SCOPED_TRACE(driver_here ? "a usable driver file in the folder" : "nothing in the folder");
    fs::remove_all(Here());
    if (driver_here) {
      ASSERT_TRUE(WriteBytes(Here(), Driver(platform::kStandardPalette), 0666));
    }
    OpenToEveryone(work_.path());
    PtySession s(Unprivileged(Program(), work_.path()));
    ASSERT_TRUE(StartAtPrompt(s));
    ASSERT_EQ(chmod(work_.path().c_str(), 0), 0);
    EXPECT_TRUE(LookUpIsRefused(Here())) << "the folder can still be searched";
    ASSERT_TRUE(s.Send("2\r40\r75\r"));
    ExpectExitCode(s, 1);
    ExpectTerminalAsFound(s);
    ExpectGraphErrorUnderTheDialogue(s);
    OpenToEveryone(work_.path());
  }
}

TEST_F(Installed, HelpNamesTheInstalledDriverFile) {
  const DetachedResult r = RunWithoutTerminal(Program(), {"--help"}, work_.path());
  ASSERT_TRUE(r.status.finished && r.status.exited) << r.status.Describe();
  EXPECT_EQ(r.status.code, 0);
  EXPECT_NE(r.out.find("\n     " + fs::canonical(InstalledDriver()).string() + "\n"), std::string::npos) << r.out;
}

TEST(DebianPackage, UnpackedRunsFromAnEmptyFolder) {
  if (Shell("command -v dpkg-deb > /dev/null && command -v cpack > /dev/null") != 0)
    GTEST_SKIP() << "dpkg-deb or cpack is not on this machine";
  if (!CanRunUnprivileged()) GTEST_SKIP() << kCannotRunUnprivileged;
  // The package of this very build, made here: one left in the build folder
  // may be older than the program.
  TempDir made;
  const std::string log = made.File("cpack.log");
  ASSERT_EQ(Shell("cd '" BARCHART_BUILD_DIR "' && cpack -G DEB -B '" + made.path() + "' > '" + log + "' 2>&1"), 0)
      << ReadFile(log);
  fs::path package;
  for (const auto& entry : fs::directory_iterator(made.path()))
    if (entry.path().extension() == ".deb") package = entry.path();
  ASSERT_FALSE(package.empty());
  // libdrm is needed on every console whose framebuffer is DRM's emulation:
  // an install without the recommended packages must still bring it.
  const std::string fields = made.File("depends");
  ASSERT_EQ(Shell("dpkg-deb -f '" + package.string() + "' Depends > '" + fields + "'"), 0);
  EXPECT_NE(ReadFile(fields).find("libdrm2"), std::string::npos) << ReadFile(fields);

  TempDir unpacked;
  ASSERT_EQ(Shell("dpkg-deb -x '" + package.string() + "' '" + unpacked.path() + "'"), 0);
  ASSERT_TRUE(fs::exists(unpacked.File("usr/bin/barchart")));
  ASSERT_TRUE(fs::exists(unpacked.File("usr/share/barchart/EGAVGA.DRV")));
  ASSERT_TRUE(fs::exists(unpacked.File("usr/share/man/man1/barchart.1.gz")));
  ASSERT_TRUE(fs::exists(unpacked.File("usr/share/doc/barchart/copyright")));
  OpenToEveryone(unpacked.path());
  ASSERT_EQ(chmod(unpacked.File("usr/share/barchart/EGAVGA.DRV").c_str(), 0444), 0);

  TempDir work;
  OpenToEveryone(work.path());
  RunWorkedExample(unpacked.File("usr/bin/barchart"), work.path(), 0);
}

}  // namespace
}  // namespace barchart::test
