#pragma once

#include "column_table.h"

namespace barchart {

// Opens graphics, draws one outlined, filled and labelled bar per column,
// waits for a key and closes graphics again.
void DrawChart(const ColumnTable& table);

// The drawing part of it: graphics opened and every bar drawn.
void DrawBars(const ColumnTable& table);

}  // namespace barchart
