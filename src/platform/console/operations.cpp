/*
 * Passes the program's operations to the shared console, and itself ends the run when start-up
 * fails or an I/O error is recorded.
 */
#include "platform/console/operations.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/console/console.h"
#include "platform/console/runtime.h"

namespace barchart::platform {
void StartConsole() {
  std::string error;
  Console& console = TheConsole();
  console.SetEndOfRun(&Halt);
  if (!console.Start(error)) {
    const std::string line = "barchart: " + error + "\n";
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    // Ends the process without running atexit handlers or static destructors.
    std::_Exit(2);
  }
}

void Write(std::string_view text) { TheConsole().Write(text); }
void WriteInteger(std::int32_t value) { TheConsole().WriteInteger(value); }
void WriteLn() { TheConsole().WriteLn(); }

std::int32_t ReadInteger() { return TheConsole().ReadInteger(); }

// Kept out of line so that a real call remains, whose place the error can report.
[[gnu::noinline]] void IoCheck() {
  if (const std::uint8_t number = TheConsole().TakeIoResult(); number != 0)
    RunError(number, BARCHART_CALLER_LOCATION());
}

std::uint8_t ReadKey() { return TheConsole().ReadKey().code; }

}  // namespace barchart::platform
