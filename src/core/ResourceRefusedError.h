#pragma once
// The system refused this process a thread or memory: a limit on its
// processes or tasks (a per-user limit, a container's pids limit, a service's
// task limit) or on its memory (an address-space limit, or none left).
// Neither the input nor the model nor the sound server is at fault, and the
// same work may succeed once the limit is raised or other programs end. The
// diagnostic is threadsRefused(reason: "…") or memoryRefused(reason: "…"),
// with the system's own description.
#include "core/Error.h"

#include <exception>
#include <optional>
#include <string>
#include <system_error>

namespace talvoro {

class ResourceRefusedError : public Error {
public:
    enum class Resource { threads, memory };

    ResourceRefusedError(Resource resource, const std::string& reason);
    // With the system's description of errno value `errorCode`.
    ResourceRefusedError(Resource resource, int errorCode);

    // A thread the system refused: what starting a std::thread (or a
    // std::async) threw.
    static ResourceRefusedError thread(const std::system_error& refusal) {
        return ResourceRefusedError(Resource::threads, refusal.code().value());
    }

    Resource resource() const noexcept { return resource_; }

private:
    Resource resource_;
};

// The typed form of a failure that is a refused resource: itself when it is
// one already; std::bad_alloc is memory; a std::system_error of EAGAIN (what
// starting a std::thread throws when the system refuses one) is threads, one
// of ENOMEM memory. Nothing for any other failure.
std::optional<ResourceRefusedError> refusedResource(const std::exception& failure);

} // namespace talvoro
