/*
 * Passes each console operation on to the object TheConsole() gives, which holds the state they
 * share. StartConsole has to come first; an I/O error recorded by a read waits there until IoCheck
 * takes it and ends the run.
 */
#include "platform/console/operations.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/console/console.h"
#include "platform/console/output/terminal_charset.h"
#include "platform/console/runtime.h"

namespace barchart::platform {
namespace {

void WriteError(std::string_view text) {
  // The result is dropped: a short or failed write is not retried.
  ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

}  // namespace

// The line on standard error is written in pieces, with no memory taken:
// where memory is short, a message that needed it would be lost.
void StartConsole() {
  Console::StartError error;
  Console& console = TheConsole();
  console.SetEndOfRun(&Halt);
  if (console.Start(error)) {
    console.SetCharset(TerminalCharset::OfLocale());
    return;
  }
  if (error.kind == Console::StartError::Kind::kCannotOpen) {
    WriteError("barchart: cannot open the terminal /dev/tty: ");
    WriteError(std::strerror(error.errno_value));
  } else {
    WriteError("barchart: the terminal /dev/tty does not take terminal settings");
  }
  WriteError("\n");
  // Ends at once, running no atexit handlers or static destructors.
  std::_Exit(2);
}

void Write(std::string_view text) { TheConsole().Write(text); }
void WriteInteger(std::int32_t value) { TheConsole().WriteInteger(value); }
void WriteLn() { TheConsole().WriteLn(); }

std::int32_t ReadInteger() { return TheConsole().ReadInteger(); }

// Not inlined, so that the call keeps a return address of its own to report the error at.
[[gnu::noinline]] void IoCheck() {
  if (const std::uint8_t number = TheConsole().TakeIoResult(); number != 0)
    RunError(number, BARCHART_CALLER_LOCATION());
}

std::uint8_t ReadKey() { return TheConsole().ReadKey().code; }

}  // namespace barchart::platform
