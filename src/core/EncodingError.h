#pragma once
// A value that has no form in the file format: a time that is not a finite
// number cannot be written as JSON.
#include "core/Error.h"

namespace talvoro {

class EncodingError : public Error {
public:
    explicit EncodingError(double value);
};

} // namespace talvoro
