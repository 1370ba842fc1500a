// What a display changes outside the terminal's own settings (the Linux
// console's mode) and how it is put back, registered with the console: the
// emergency restore calls each action registered (a fatal signal), and so do
// the stop and the end of the run after the displays' own hand-back, for
// whatever that has not put back and cleared itself.
//
// A fixed table of plain function pointers, each with an int argument, held
// in lock-free atomics: registering allocates nothing and takes no lock, and
// running the table reads it without either, so it is safe in a signal
// handler. An action called there must itself be async-signal-safe.
#pragma once

#include <cstddef>

namespace barchart::platform {

using RestoreAction = void (*)(int argument);

// How many actions can be registered at once.
inline constexpr std::size_t kMaxRestoreActions = 4;

// Registers action(argument), before what it puts back is changed. Gives
// the action's place for ClearRestoreAction, or -1 where the table is full.
int RegisterRestoreAction(RestoreAction action, int argument);

// Clears the action at place (nothing for -1), once what it puts back is
// back.
void ClearRestoreAction(int place);

// Async-signal-safe: calls each action registered now, in the table's order.
void RunRestoreActions();

}  // namespace barchart::platform
