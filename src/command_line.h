// The two arguments the program answers without a run: --help and --version.
#pragma once

#include <optional>

namespace barchart {

// When an argument before any "--" is --help or --version (the first of
// them counts), writes the usage or the version on standard output and
// gives the exit code: 0, or 1 when the text could not be written.
// Otherwise nothing: every other argument is ignored and the run goes ahead.
std::optional<int> AnswerCommandLine(int argc, char** argv);

}  // namespace barchart
