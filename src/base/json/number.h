// Shortest round-trip text of a double, as the JSON writers and the reader's
// error texts show it: 2.0, 0.1, 1e21, 1.5e-7. Whole values keep ".0".
#pragma once

#include <string>

namespace app_lib::json {

// Text of a finite double; NaN and the infinities give "NaN", "inf" and "-inf"
// (writers turn those into null before they get here).
std::string format_double(double v);
void append_double(std::string& out, double v);

}  // namespace app_lib::json
