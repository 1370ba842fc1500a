#include "platform/console/operations.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/console/console.h"
#include "platform/console/runtime.h"

namespace barchart::platform {
namespace {
std::uint8_t g_io_result = 0;
}

void StartConsole() {
  std::string error;
  if (!TheConsole().Start(error)) {
    const std::string line = "barchart: " + error + "\n";
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    std::_Exit(2);
  }
}

void Write(std::string_view text) { TheConsole().Write(text); }
void WriteInteger(std::int32_t value) { TheConsole().WriteInteger(value); }
void WriteLn() { TheConsole().WriteLn(); }

std::int32_t ReadInteger() {
  bool io_error = false;
  const std::int32_t value = TheConsole().ReadInteger(io_error);
  if (io_error) g_io_result = 106;
  return value;
}

[[gnu::noinline]] void IoCheck() {
  if (g_io_result != 0) {
    const std::uint8_t number = g_io_result;
    g_io_result = 0;
    RunError(number, BARCHART_CALLER_LOCATION());
  }
}

std::uint8_t ReadKey() { return TheConsole().ReadKey().code; }

}  // namespace barchart::platform
