/*
 * Answers --help and --version on standard output and hands the exit code back to main, which
 * returns it before the console or graphics are started. The argument scan picks the answer, the
 * text is put together in memory, and one shared writer sends it and turns the outcome into 0 or
 * 1. With neither option the scan gives no value, and main goes on to the dialogue.
 */
#include "command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "platform/console/runtime.h"
#include "platform/graphics/driver_file.h"

namespace barchart {
namespace {

std::string Usage() {
  std::string installed = platform::InstalledDriverPath();
  // Keeps the sentence about the installed file complete when no path comes back, since the text
  // is appended either way.
  if (installed.empty()) installed = "(the program's own folder could not be found)";
  // Plain text, tied to no constant: the five columns repeat kCapacity, and 106 and 255 repeat
  // codes set in the console, so a change there must be made here by hand.
  std::string text =
      "Usage: barchart [--help | --version]\n"
      "\n"
      "Asks in the terminal for a number of columns (at most five) and for each\n"
      "column's value, a whole number in decimal or in hexadecimal after \"$\",\n"
      "and shows them as a 640 x 480, 16-colour bar chart: as a picture in kitty\n"
      "and sixel terminals, in a desktop window, or as coloured text symbols.\n"
      "At the chart any key ends the run. Other arguments are ignored.\n"
      "\n"
      "Keys while an answer is typed:\n"
      "  Enter              ends the answer line\n"
      "  Backspace, Ctrl-S  removes the last character\n"
      "  Esc, Ctrl-A        removes the whole line\n"
      "  Ctrl-D             brings back one character of the previous line\n"
      "  Ctrl-F             brings back the rest of the previous line\n"
      "  Ctrl-\\             Break: ends the run at once (at the chart too)\n"
      "\n"
      "The driver file EGAVGA.DRV (the chart's palette and font) is looked for,\n"
      "when the chart opens:\n"
      "  1. in the current folder: if there is anything of that name there, it\n"
      "     is the one, and it must be a valid driver file that the user can\n"
      "     read and write;\n"
      "  2. only if there is none, the installed one, read only:\n"
      "     <program's folder>/../share/barchart/EGAVGA.DRV, for this program\n"
      "     ";
  text += installed;
  text +=
      "\n"
      "\n"
      "Exit status:\n"
      "  0    the chart was shown and a key pressed (or --help, --version)\n"
      "  1    graphics could not be opened, no display or no usable driver\n"
      "       file: \"Graph Error: Graphics not initialized (use InitGraph)\"\n"
      "  2    there is no terminal to run in\n"
      "  106  an answer was not a number (\"Runtime error 106 at ...\")\n"
      "  200  every value was 0\n"
      "  201  more than five columns\n"
      "  203  memory ran out while the picture was being shown, or there was\n"
      "       too little to start at all\n"
      "  255  Break, a terminal that hung up, or SIGINT, SIGTERM, SIGHUP, SIGQUIT\n"
      "\n"
      "Options:\n"
      "  --help     shows this text\n"
      "  --version  shows the version\n";
  return text;
}

int Answer(const std::string& text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  // The flush stands first in the test so that it runs even after a short write. stdout may be
  // buffered, so a full disk can show only here, after fwrite has reported success.
  if (std::fflush(stdout) == 0 && written) return 0;
  // Kept before fprintf, which may itself change errno.
  const int error = errno;
  std::fprintf(stderr, "barchart: cannot write to standard output: %s\n", std::strerror(error));
  return 1;
}

// The usage needs memory; where there is too little, the answer ends as a
// run does when its heap is exhausted, with run-time error 203.
[[gnu::noinline]] int AnswerHelp() {
  // main starts the heap only after the arguments are looked at, so help has to start it for
  // itself.
  platform::StartHeap();
  try {
    return Answer(Usage());
  } catch (const std::bad_alloc&) {
    platform::RunError(platform::kHeapOverflow, BARCHART_CALLER_LOCATION());
  }
}

}  // namespace

std::optional<int> AnswerCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // With "-- --help" the loop stops here and the run goes ahead, while "x --help" still shows
    // the usage.
    if (argument == "--") break;  // what follows is no option
    if (argument == "--help") return AnswerHelp();
    if (argument == "--version") return Answer("barchart " BARCHART_VERSION "\n");
  }
  return std::nullopt;
}

}  // namespace barchart
