// The digits of a real run-time error: error 200 is reported at the return
// address of the division that failed, counted from the start of the
// program's image, as the binary's own symbols and disassembly give it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "expectations.h"
#include "pty_harness.h"

namespace barchart::test {
namespace {

// What a command writes on its standard output.
std::string Capture(const std::string& command) {
  std::string out;
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buf[4096];
  for (std::size_t got; (got = fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, got);
  return out;
}

bool HaveTool(const std::string& name) { return !Capture("command -v " + name + " 2>/dev/null").empty(); }

struct Symbol {
  unsigned long address = 0;
  unsigned long size = 0;
  bool found = false;
};

// A defined symbol by its demangled name, from `nm -S -C`.
Symbol FindSymbol(const std::string& binary, const std::string& name) {
  std::istringstream lines(Capture("nm -S -C --defined-only '" + binary + "'"));
  Symbol symbol;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, size, type, rest;
    fields >> address >> size >> type;
    if (type.size() != 1) {  // no size given: address, type, name
      std::getline(fields, rest);
      rest.insert(0, type);
      type = size;
      size = "0";
    } else {
      std::getline(fields, rest);
    }
    if (rest.starts_with(' ')) rest.erase(0, 1);
    if (rest != name) continue;
    symbol.address = std::stoul(address, nullptr, 16);
    symbol.size = std::stoul(size, nullptr, 16);
    symbol.found = true;
  }
  return symbol;
}

TEST(ErrorLocation, Error200IsReportedJustAfterTheCallOfTheFailingDivision) {
  const std::string binary = BARCHART_BINARY;
  for (const char* tool : {"nm", "objdump", "addr2line"})
    ASSERT_TRUE(HaveTool(tool)) << tool << " (binutils) is missing";

  // A real error 200: one column whose value is 0.
  PtyOptions o;
  o.program = binary;
  UsePlainTerminalEnv(o);
  PtySession s(std::move(o));
  std::string error;
  ASSERT_TRUE(s.Start(error)) << error;
  ASSERT_TRUE(s.WaitFor([&] { return s.Row(0).starts_with("Bagannin") && s.Cursor().row == 1; })) << s.Screen();
  ASSERT_TRUE(s.Send("1\r0\r"));
  ExpectExitCode(s, 200);
  std::smatch digits;
  const std::string line = s.Row(4);
  ASSERT_TRUE(std::regex_match(line, digits, std::regex("Runtime error 200 at ([0-9A-F]{4}):([0-9A-F]{4})\\.")))
      << s.Screen();
  const unsigned long offset =
      std::stoul(digits[1].str(), nullptr, 16) << 16 | std::stoul(digits[2].str(), nullptr, 16);

  // The location counts from the image's first byte.
  const Symbol start = FindSymbol(binary, "__executable_start");
  const Symbol scale = FindSymbol(binary, "barchart::ScaleColumns(barchart::ColumnTable&)");
  ASSERT_TRUE(start.found && scale.found) << "the binary's symbols";
  const unsigned long reported = start.address + offset;
  ASSERT_GT(reported, scale.address);
  ASSERT_LE(reported, scale.address + scale.size) << "reported inside the scaling";

  // The instruction just before the reported address is a call of the
  // division, in the scaling.
  std::ostringstream range;
  range << std::hex << "--start-address=0x" << scale.address << " --stop-address=0x" << scale.address + scale.size;
  std::istringstream code(Capture("objdump -d -C --no-show-raw-insn " + range.str() + " '" + binary + "'"));
  const std::regex instruction("^\\s*([0-9a-f]+):\\s+(.*)$");
  std::string previous;
  bool found = false;
  for (std::string text; std::getline(code, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, instruction)) continue;
    if (std::stoul(m[1].str(), nullptr, 16) == reported) {
      EXPECT_TRUE(previous.starts_with("call") && previous.find("Divide(") != std::string::npos)
          << "before the reported address: " << previous;
      found = true;
    }
    previous = m[2].str();
  }
  EXPECT_TRUE(found) << "no instruction starts at the reported address " << std::hex << reported;

  // Where the build has line information: that call is the division of a
  // value by the scale, not the one that makes the scale.
  std::ostringstream where;
  where << std::hex << "addr2line -e '" << binary << "' 0x" << reported - 1;
  const std::string source = Capture(where.str());
  const std::size_t colon = source.rfind(':');
  if (source.starts_with("??") || colon == std::string::npos) return;
  const std::string file = source.substr(0, colon);
  const int number = std::atoi(source.c_str() + colon + 1);
  EXPECT_TRUE(file.ends_with("scaling.cpp")) << source;
  std::ifstream in(file);
  std::string text;
  for (int n = 0; n < number && std::getline(in, text);) ++n;
  EXPECT_NE(text.find("Divide(RealFromInt(table.Value[column]), table.Scale)"), std::string::npos)
      << source << ": " << text;
}

}  // namespace
}  // namespace barchart::test
