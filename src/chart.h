#pragma once

#include "column_table.h"

namespace barchart {

// Opens graphics, draws one outlined, filled and labelled bar per column,
// waits for a key and closes graphics again.
void DrawChart(const ColumnTable& table);

}  // namespace barchart
