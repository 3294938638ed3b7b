/*
 * Picks the message in order: the application's own Error first, then a refused resource, then
 * what().
 */
#include "app/common/FailureText.h"

#include "core/Error.h"
#include "core/ResourceRefusedError.h"

namespace talvoro {

QString failureText(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error)) return QString::fromStdString(own->userMessage());
    if (const auto refused = refusedResource(error)) return QString::fromStdString(refused->userMessage());
    // what() is read as UTF-8.
    return QString::fromUtf8(error.what());
}

} // namespace talvoro
