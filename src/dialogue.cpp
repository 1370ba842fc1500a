#include "dialogue.h"

#include <cstdint>

#include "platform/console/operations.h"
#include "platform/console/runtime.h"

namespace barchart {

using namespace platform;

void RunDialogue(ColumnTable& table) {
  Write("Bagannin uzinigin engiz: ");
  WriteLn();
  table.Count = static_cast<std::uint8_t>(ReadInteger());
  IoCheck();
  // The table holds five columns; a larger count is refused, not cut.
  RangeCheck(table.Count, kCapacity);

  if (table.Count == 0) return;
  for (std::uint8_t column = 1;; ++column) {
    WriteInteger(column);
    Write("-shi bagannin mani: ");
    WriteLn();
    table.Value[column] = static_cast<std::uint8_t>(ReadInteger());
    IoCheck();
    if (column == table.Count) break;
  }
}

}  // namespace barchart
