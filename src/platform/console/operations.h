// The console operations the program calls, under the names it knows them
// by: text written and read through the console, and the key wait.
#pragma once

#include <cstdint>
#include <string_view>

namespace barchart::platform {

// Start-up of the console: takes over the terminal. Without one the run
// cannot start: a line on standard error and exit code 2.
void StartConsole();

void Write(std::string_view text);
void WriteInteger(std::int32_t value);
void WriteLn();

// Reads one integer from the answer line; a token that is no number
// records I/O error 106 and gives 0.
std::int32_t ReadInteger();
// The I/O check after a read: a recorded error ends the run with that
// run-time error, reported just after this call.
void IoCheck();

// Takes one key and gives its character code (0 for a key without one).
std::uint8_t ReadKey();

}  // namespace barchart::platform
