/*
 * Builds the error for a refused thread or refused memory, with a fixed sentence for the user for
 * each resource and a diagnostic that carries the system's reason. It also turns generic
 * exceptions from the standard library into that error where their type or error code identifies a
 * refusal.
 */
#include "core/ResourceRefusedError.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace talvoro {
namespace {

std::string sentenceFor(ResourceRefusedError::Resource resource) {
    if (resource == ResourceRefusedError::Resource::threads)
        return "The system refused to start another thread: a limit on this user's processes or tasks is reached. "
               "Close other programs or raise the limit, then try again.";
    return "The system refused this program more memory: a limit on its memory is reached, or none is free. "
           "Close other programs or raise the limit, then try again.";
}

std::string diagnosticFor(ResourceRefusedError::Resource resource, const std::string& reason) {
    return std::string(resource == ResourceRefusedError::Resource::threads ? "threadsRefused" : "memoryRefused") +
           "(reason: " + quotedForDiagnostic(reason) + ")";
}

} // namespace

// The diagnostic reads threadsRefused(reason: "...") or memoryRefused(reason: "..."), with the
// reason quoted by quotedForDiagnostic.
ResourceRefusedError::ResourceRefusedError(Resource resource, const std::string& reason)
    : Error(sentenceFor(resource), diagnosticFor(resource, reason)), resource_(resource) {}

// The reason is strerror's text for the code, so an EAGAIN refusal carries the system's wording
// for EAGAIN.
ResourceRefusedError::ResourceRefusedError(Resource resource, int errorCode)
    : ResourceRefusedError(resource, std::string(std::strerror(errorCode))) {}

std::optional<ResourceRefusedError> refusedResource(const std::exception& failure) {
    // The checks run from most specific to least. An error that is already typed is returned as a
    // copy.
    if (const auto* typed = dynamic_cast<const ResourceRefusedError*>(&failure)) return *typed;
    // bad_alloc always maps to memory with ENOMEM's text, not its own what() text.
    if (dynamic_cast<const std::bad_alloc*>(&failure))
        return ResourceRefusedError(ResourceRefusedError::Resource::memory, ENOMEM);
    // The error code is compared with portable error conditions. A system_error with any other
    // code, such as a refused file, gives nothing.
    if (const auto* system = dynamic_cast<const std::system_error*>(&failure)) {
        if (system->code() == std::errc::resource_unavailable_try_again)
            return ResourceRefusedError(ResourceRefusedError::Resource::threads, EAGAIN);
        if (system->code() == std::errc::not_enough_memory)
            return ResourceRefusedError(ResourceRefusedError::Resource::memory, ENOMEM);
    }
    return std::nullopt;
}

} // namespace talvoro
