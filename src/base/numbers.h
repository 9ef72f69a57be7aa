#pragma once
// Reading decimal floating-point numbers from text, independent of the locale.
// Accepted: an optional sign, digits with an optional point (at least one
// digit on either side), an optional exponent ("e" or "E", optional sign,
// digits). Not accepted: white space, hexadecimal forms, "inf", "nan".
// Errors: "cannot read a number from \"<text>\": invalid syntax" or
// "...: value out of range" (too large for a double; too small reads as 0).
#include <string_view>

#include "base/expected.h"

namespace rw {

// The whole of `text` must be one number.
Expected<double> ParseFloat(std::string_view text);

// One number from the start of `text`; what follows it is ignored (an "e"
// without exponent digits is not part of the number).
Expected<double> ScanFloatPrefix(std::string_view text);

}  // namespace rw
