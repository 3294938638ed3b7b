/*
 * Builds the error for a double that JSON cannot hold, naming it nan, inf or -inf.
 */
#include "core/EncodingError.h"

#include <cmath>

namespace talvoro {
namespace {

// Any value that is not NaN is named as an infinity, by its sign.
std::string valueName(double value) {
    if (std::isnan(value)) return "nan";
    return value < 0 ? "-inf" : "inf";
}

} // namespace

EncodingError::EncodingError(double value)
    : Error("The data couldn\u2019t be written because it isn\u2019t in the correct format.",
            "invalidValue(" + valueName(value) + ", \"Unable to encode Double." + valueName(value)
                + " directly in JSON.\")") {}

} // namespace talvoro
