// The command line: --help and --version answer on standard output without
// a terminal and without a run; every other argument is ignored.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "expectations.h"
#include "program_output.h"
#include "pty_harness.h"

namespace barchart::test {
namespace {

namespace fs = std::filesystem;

const std::string kVersionLine = "barchart " BARCHART_VERSION "\n";

DetachedResult RunDetached(const std::vector<std::string>& args) {
  TempDir dir;
  return RunWithoutTerminal(BARCHART_BINARY, args, dir.path());
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutputWithNoTerminal) {
  const std::string installed =
      (fs::path(BARCHART_BINARY).parent_path() / ".." / "share/barchart/EGAVGA.DRV").lexically_normal().string();
  struct Case {
    std::vector<std::string> args;
    bool help;
  };
  const std::vector<Case> cases = {
      {{"--help"}, true},
      {{"--version"}, false},
      {{"--version", "--help"}, false},  // the first of them counts
      {{"other", "--help"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const DetachedResult r = RunDetached(c.args);
    ASSERT_TRUE(r.status.finished && r.status.exited) << r.status.Describe();
    EXPECT_EQ(r.status.code, 0);
    EXPECT_EQ(r.err, "");
    if (!c.help) {
      EXPECT_EQ(r.out, kVersionLine);
      continue;
    }
    EXPECT_TRUE(r.out.starts_with("Usage: barchart [--help | --version]\n")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n")) << r.out;
    // The search order of the driver file: the current folder, then the
    // installed one, named for this program.
    const std::size_t here = r.out.find("in the current folder");
    const std::size_t there = r.out.find("\n     " + installed + "\n");
    EXPECT_NE(here, std::string::npos) << r.out;
    EXPECT_NE(there, std::string::npos) << r.out;
    EXPECT_LT(here, there) << r.out;
    for (const char* text : {"Ctrl-\\", "Exit status", "  0 ", "  1 ", "  2 ", "  106 ", "  200 ", "  255 "})
      EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  }
}

TEST(CommandLine, TheVersionIsTheOneOfTheChangelogAndTheManualPage) {
  EXPECT_EQ(FirstLine(BARCHART_SOURCE_DIR "/packaging/changelog"),
            "barchart (" BARCHART_VERSION ") unstable; urgency=medium");
  EXPECT_NE(FirstLine(BARCHART_SOURCE_DIR "/docs/barchart.1").find("\"barchart " BARCHART_VERSION "\""),
            std::string::npos);
}

TEST(CommandLine, AnAnswerThatCannotBeWrittenFailsWithCode1) {
  for (const char* redirect : {"> /dev/full", ">&-"}) {
    SCOPED_TRACE(redirect);
    TempDir dir;
    const std::string err = dir.File("err");
    const int status = std::system(("'" BARCHART_BINARY "' --help " + std::string(redirect) + " 2> " + err).c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(ReadFile(err).starts_with("barchart: cannot write to standard output: ")) << ReadFile(err);
  }
}

// Without a terminal the run stops before its dialogue, so each of these
// ends exactly as a run without arguments does.
TEST(CommandLine, EveryOtherArgumentIsIgnored) {
  const DetachedResult plain = RunDetached({});
  ASSERT_TRUE(plain.status.finished && plain.status.exited) << plain.status.Describe();
  ASSERT_EQ(plain.status.code, 2);
  const std::vector<std::vector<std::string>> cases = {
      {"-h"}, {"-V"}, {"--helpme"}, {"help"}, {"--"}, {"-"}, {""}, {"--", "--version"}, {"2", "40", "75"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.front());
    const DetachedResult r = RunDetached(args);
    ASSERT_TRUE(r.status.finished && r.status.exited) << r.status.Describe();
    EXPECT_EQ(r.status.code, plain.status.code);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, plain.err);
  }
}

// In a terminal the run with an argument is the run without one.
TEST(CommandLine, WithAnOtherArgumentTheRunGoesAhead) {
  TempDir dir;
  PtyOptions o;
  o.program = BARCHART_BINARY;
  o.args = {"-h", "x"};
  o.cwd = dir.path();
  UsePlainTerminalEnv(o);
  PtySession s(std::move(o));
  ASSERT_TRUE(StartAtPrompt(s));
  ASSERT_TRUE(s.Send("x\r"));
  ExpectExitCode(s, 106);
  ExpectTerminalAsFound(s);
}

}  // namespace
}  // namespace barchart::test
