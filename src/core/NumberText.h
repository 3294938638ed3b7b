#pragma once
// Text forms of 64-bit floats that read back to the same value: the fewest
// significant digits that do (std::to_chars), a full stop as separator in
// every locale, no grouping. Plain notation for decimal exponents from -4 to
// 15, exponent form ("1e+16", "1.5e-05") outside.
#include <string>

namespace talvoro {

// JSON: whole values without a fractional part ("3", "2.5"). Only for
// finite values.
std::string jsonNumberText(double value);
// The default text of a float: whole values keep ".0" ("3.0", "2.5"); "nan",
// "inf" and "-inf" for the values without a number form.
std::string doubleDescription(double value);

} // namespace talvoro
