// The bar scaling: the largest value, the scale and each column's height.
#pragma once

#include "column_table.h"

namespace barchart {

// Sets MaxValue, Scale and Height[1..Count] from Count and Value[1..Count].
// At least one column with every value 0 ends the run with run-time
// error 200 at the division for column 1. Count is at most 5 here.
void ScaleColumns(ColumnTable& table);

}  // namespace barchart
