#pragma once
// The sentence the application shows for a failure: a typed error's own, a
// refused resource (memory, a thread) in the same words, anything else the
// platform's text.
#include <QString>

#include <exception>

namespace talvoro {

QString failureText(const std::exception& error);

} // namespace talvoro
