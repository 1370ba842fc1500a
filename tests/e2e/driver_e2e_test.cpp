// The display driver file as the program meets it in its current folder: a
// run that cannot use it ends with the graphics library's message under the
// dialogue and exit code 1, and the terminal never leaves the text screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "expectations.h"
#include "program_output.h"
#include "pty_harness.h"

namespace barchart::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAnswers = "2\r40\r75\r";

bool WriteBytes(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
}

// A kitty terminal: a display is found without asking the terminal, so a
// picture would be sent at once if graphics opened.
PtyOptions KittyTerminal(const std::string& cwd) {
  PtyOptions o;
  o.program = BARCHART_BINARY;
  o.cwd = cwd;
  UsePlainTerminalEnv(o);
  SetEnv(o, "TERM", "xterm-kitty");
  return o;
}

// Runs the dialogue to its end and checks the way the run ended.
void RunAndExpect(PtyOptions o, int code) {
  PtySession s(std::move(o));
  ASSERT_TRUE(StartAtPrompt(s));
  ASSERT_TRUE(s.Send(kAnswers));
  if (code == 0) {
    ASSERT_TRUE(s.WaitFor([&] { return !s.Strings().empty() && !s.CursorVisible(); })) << s.Screen();
    ASSERT_TRUE(s.Send("x"));
  }
  const ExitStatus st = s.WaitExit();
  ASSERT_TRUE(st.finished && st.exited) << st.Describe() << "\n" << s.Screen();
  EXPECT_EQ(st.code, code) << s.Screen();
  EXPECT_EQ(TermiosDifference(s.TermiosBefore(), s.TermiosNow()), "");
  EXPECT_TRUE(s.CursorVisible());
  if (code == 0) {
    EXPECT_FALSE(s.Strings().empty());
    return;
  }
  ExpectGraphErrorUnderTheDialogue(s);
}

class DriverFile : public ::testing::Test {
 protected:
  std::string Driver() const { return dir_.File("EGAVGA.DRV"); }
  std::string Original() const { return ReadFile(BARCHART_DRIVER); }
  TempDir dir_;
};

TEST_F(DriverFile, AValidCopyOpensTheChart) {
  fs::copy_file(BARCHART_DRIVER, Driver());
  RunAndExpect(KittyTerminal(dir_.path()), 0);
}

TEST_F(DriverFile, AFileThatIsNotAUsableDriverEndsTheRunWithTheGraphError) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& path, const std::string& original)> make;
  };
  const std::vector<Case> cases = {
      {"missing", [](const std::string&, const std::string&) { return true; }},
      {"a directory", [](const std::string& p, const std::string&) { return fs::create_directory(p); }},
      {"a FIFO", [](const std::string& p, const std::string&) { return mkfifo(p.c_str(), 0644) == 0; }},
      {"a symlink loop",
       [](const std::string& p, const std::string&) { return symlink("EGAVGA.DRV", p.c_str()) == 0; }},
      {"a dangling symlink",
       [](const std::string& p, const std::string&) { return symlink("nowhere.DRV", p.c_str()) == 0; }},
      {"empty", [](const std::string& p, const std::string&) { return WriteBytes(p, ""); }},
      {"cut short by one byte",
       [](const std::string& p, const std::string& o) { return WriteBytes(p, o.substr(0, o.size() - 1)); }},
      {"cut to half",
       [](const std::string& p, const std::string& o) { return WriteBytes(p, o.substr(0, o.size() / 2)); }},
      {"one byte too many", [](const std::string& p, const std::string& o) { return WriteBytes(p, o + '\0'); }},
      {"wrong magic",
       [](const std::string& p, std::string o) {
         o[0] = static_cast<char>(o[0] ^ 0x01);
         return WriteBytes(p, o);
       }},
      {"a byte in the middle changed (checksum)",
       [](const std::string& p, std::string o) {
         o[o.size() / 2] = static_cast<char>(o[o.size() / 2] ^ 0x40);
         return WriteBytes(p, o);
       }},
      {"a valid copy made sparse to 2 GB",
       [](const std::string& p, const std::string& o) {
         return WriteBytes(p, o) && truncate(p.c_str(), 2LL << 30) == 0;
       }},
  };
  const std::string original = Original();
  ASSERT_GT(original.size(), 16u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(c.make(dir.File("EGAVGA.DRV"), original));
    RunAndExpect(KittyTerminal(dir.path()), 1);
  }
}

// The file is opened for reading and writing, so one the user may only read
// counts as missing. Root may write to any file: the program is run as
// nobody for this.
TEST_F(DriverFile, AReadOnlyFileCountsAsMissing) {
  constexpr const char* kSetpriv = "/usr/bin/setpriv";
  if (geteuid() == 0 && access(kSetpriv, X_OK) != 0)
    GTEST_SKIP() << "running as root without setpriv to run the program as nobody; root can open a 0444 file "
                    "for writing, so the case cannot be shown";
  fs::copy_file(BARCHART_DRIVER, Driver());
  ASSERT_EQ(chmod(Driver().c_str(), 0444), 0);
  // nobody must reach the folder, the program and the driver file: the
  // build's folder may be out of its reach.
  const std::string program = CopyForAnotherUser(BARCHART_BINARY, dir_);
  ASSERT_FALSE(program.empty());
  for (const bool read_only : {true, false}) {
    SCOPED_TRACE(read_only ? "mode 0444" : "mode 0666 (control)");
    ASSERT_EQ(chmod(Driver().c_str(), read_only ? 0444 : 0666), 0);
    PtyOptions o = KittyTerminal(dir_.path());
    if (geteuid() == 0) {
      o.args = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", program};
      o.program = kSetpriv;
    }
    RunAndExpect(std::move(o), read_only ? 1 : 0);
  }
}

}  // namespace
}  // namespace barchart::test
