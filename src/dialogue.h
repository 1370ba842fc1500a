#pragma once

#include "column_table.h"

namespace barchart {

// Asks for the number of columns and each column's value.
void RunDialogue(ColumnTable& table);

}  // namespace barchart
