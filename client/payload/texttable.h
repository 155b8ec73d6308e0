// Reading the numeric text tables that a server sends as a "pattern".
#pragma once

#include "ndarray.h"

#include <optional>
#include <string_view>

namespace ombrix::payload {

// A table of numbers separated by blanks, one row per line (LF, CR LF or CR); blank lines are skipped
// and everything from a "#" to the end of its line is ignored. Gives the table transposed, so that each
// row of the result is one column of the text (float64), or a 1-D array when the table has a single line
// or a single column. Nothing for text that is not such a table: a word where a number belongs, lines
// of different lengths, or no numbers at all.
std::optional<NdArray> parseNumericTable(std::string_view text);

} // namespace ombrix::payload
