// The run-time library's ways out: the end-of-run sequence that every run
// ends through, and the run-time error's end.
#pragma once

#include <cstdint>

namespace barchart::platform {

// The run-time error of an exhausted heap.
inline constexpr std::uint8_t kHeapOverflow = 203;

// Ends the run: writes out the console's output (with its Break check),
// puts the terminal back, and exits with code.
[[noreturn]] void Halt(std::uint8_t code);

// Start-up of the run-time library: descriptors 0 to 2 are made sure to be
// open (on /dev/null where they were closed).
void StartRunTime();

// Start-up of the heap: a reserve is set aside, so that when memory runs
// out later the C++ run-time still has room to say so (a std::bad_alloc,
// which the displays catch); where even that room is gone, the run ends with
// run-time error 203, as the run-time library's does when its heap is
// exhausted, and never with an abort. A start without the reserve ends with
// run-time error 203 too.
void StartHeap();

// Range check of the run: a value above max ends the run with run-time
// error 201, reported just after this call.
void RangeCheck(unsigned value, unsigned max);

// Run-time error `number` raised at `location`, an address in the program's
// code just after the failing call: "Runtime error NNN at SSSS:OOOO." goes to
// standard output once the terminal is put back; the exit code is number.
[[noreturn]] void RunError(std::uint8_t number, const void* location);

// The whole message line, CR LF included, for number at location.
int FormatRunErrorMessage(std::uint8_t number, const void* location, char out[40]);

}  // namespace barchart::platform

// The address just after the call that the enclosing (not inlined) function
// was called from: where a run-time error raised in it is reported.
#define BARCHART_CALLER_LOCATION() __builtin_return_address(0)
