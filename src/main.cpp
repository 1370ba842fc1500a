// barchart: asks for up to five values and shows them as a bar chart.

#include "chart.h"
#include "column_table.h"
#include "command_line.h"
#include "dialogue.h"
#include "platform/console/operations.h"
#include "platform/console/runtime.h"
#include "platform/displays/display_choice.h"
#include "scaling.h"

int main(int argc, char** argv) {
  using namespace barchart;
  // --help and --version are answered before anything takes the terminal.
  if (const std::optional<int> code = AnswerCommandLine(argc, argv)) return *code;

  platform::StartRunTime();
  platform::StartConsole();
  platform::StartHeap();
  platform::StartGraph();

  ColumnTable Table{};  // zero, as every variable of the run starts

  RunDialogue(Table);
  ScaleColumns(Table);
  DrawChart(Table);

  platform::Halt(0);
}
