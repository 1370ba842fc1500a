// The window's process as the system sees it: the program itself never
// loads SDL; the window's process, a child of its own session with no
// terminal, is there and ready while the person types, its window not
// mapped before the chart, and gone after every end.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "desktop.h"
#include "expectations.h"
#include "program_output.h"
#include "pty_harness.h"

namespace barchart::test {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The children of pid, from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::istringstream list(ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  for (pid_t child = 0; list >> child;) children.push_back(child);
  return children;
}

bool MapsSdl(pid_t pid) {
  return ReadFile("/proc/" + std::to_string(pid) + "/maps").find("libSDL2") != std::string::npos;
}

// Fields of /proc/PID/stat after the command's closing parenthesis: the
// state is the first, the session the fourth, the terminal the fifth (0 for none).
std::vector<std::string> StatFields(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream rest(stat.substr(stat.rfind(')') + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// What the process's descriptors lead to.
std::vector<std::string> DescriptorTargets(pid_t pid) {
  std::vector<std::string> targets;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
    targets.push_back(std::filesystem::read_symlink(entry.path(), error).string());
  return targets;
}

bool Gone(pid_t pid) { return kill(pid, 0) != 0 || StatFields(pid).empty() || StatFields(pid)[0] == "Z"; }

class WindowProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why_not;
    server_ = SharedXvfb(why_not);
    if (server_ == nullptr) GTEST_SKIP() << why_not;
    std::filesystem::copy_file(BARCHART_DRIVER, dir_.File("EGAVGA.DRV"));
    PtyOptions o;
    o.program = BARCHART_BINARY;
    o.cwd = dir_.path();
    UsePlainTerminalEnv(o);
    SetEnv(o, "DISPLAY", server_->display());
    o.attributes = AttributesReply::kNoSixel;
    session_ = std::make_unique<PtySession>(std::move(o));
    ASSERT_TRUE(StartAtPrompt(*session_));
  }

  // The window's process once it is ready (SDL mapped): the program's one
  // child; 0 if none comes.
  pid_t ReadyWindowProcess() {
    pid_t found = 0;
    session_->WaitFor(
        [&] {
          const std::vector<pid_t> children = ChildrenOf(session_->pid());
          found = children.size() == 1 && MapsSdl(children[0]) ? children[0] : 0;
          return found != 0;
        },
        kWindowDeadline);
    return found;
  }

  bool WindowVisible() {
    ToolResult found =
        RunTool({"xdotool", "search", "--onlyvisible", "--name", "^barchart$"}, server_->display(), session_.get());
    return found.finished && !found.out.empty();
  }

  const Xvfb* server_ = nullptr;
  TempDir dir_;
  std::unique_ptr<PtySession> session_;
};

TEST_F(WindowProcess, ReadyWhileThePersonTypesApartFromTheTerminalAndGoneAfterTheChart) {
  PtySession& s = *session_;
  const pid_t window = ReadyWindowProcess();
  ASSERT_NE(window, 0) << "no window process got ready during the dialogue";
  EXPECT_FALSE(MapsSdl(s.pid())) << "the program itself loaded SDL";
  EXPECT_FALSE(WindowVisible()) << "the window shows before the chart";

  const std::vector<std::string> stat = StatFields(window);
  ASSERT_GT(stat.size(), 5u);
  EXPECT_EQ(stat[3], std::to_string(window)) << "not in a session of its own";
  EXPECT_EQ(stat[4], "0") << "it has a controlling terminal";
  for (const std::string& target : DescriptorTargets(window))
    EXPECT_EQ(target.find("/dev/pts"), std::string::npos) << "it holds the terminal: " << target;
  EXPECT_NE(ReadFile("/proc/" + std::to_string(window) + "/status").find("SigBlk:\t0000000000000000"),
            std::string::npos)
      << "signals blocked in the window's process";

  s.Send("2\r40\r75\r");
  ASSERT_TRUE(s.WaitFor([&] { return WindowVisible(); }, kWindowDeadline)) << s.Screen();
  EXPECT_FALSE(MapsSdl(s.pid())) << "the program itself loaded SDL";
  s.Send("x");
  ExpectExitCode(s, 0, kWindowDeadline);
  ExpectTerminalAsFound(s);
  EXPECT_TRUE(Gone(window)) << "the window's process outlived the run";
}

// Ends without the chart end the window's process unseen: a count above
// five (201), and the OS signal.
TEST_F(WindowProcess, AnEndWithoutTheChartEndsTheWindowProcessUnseen) {
  PtySession& s = *session_;
  const pid_t window = ReadyWindowProcess();
  ASSERT_NE(window, 0);
  s.Send("9\r");
  ExpectExitCode(s, 201, kWindowDeadline);
  ExpectTerminalAsFound(s);
  EXPECT_TRUE(Gone(window)) << "the window's process outlived the run";
}

TEST_F(WindowProcess, TheOsSignalDuringTheDialogueEndsTheWindowProcess) {
  PtySession& s = *session_;
  const pid_t window = ReadyWindowProcess();
  ASSERT_NE(window, 0);
  kill(s.pid(), SIGTERM);
  ExpectExitCode(s, 255, kWindowDeadline);
  ExpectTerminalAsFound(s);
  EXPECT_TRUE(Gone(window)) << "the window's process outlived the run";
}

}  // namespace
}  // namespace barchart::test
