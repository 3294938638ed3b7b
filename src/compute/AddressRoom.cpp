#include "compute/AddressRoom.h"

#include "core/ResourceRefusedError.h"

#include <sys/mman.h>

#include <cerrno>

namespace talvoro::compute {

void requireAddressRoom(std::size_t bytes) {
    // Mapped without access, so it takes no memory, only the room.
    void* room = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED)
        throw ResourceRefusedError(ResourceRefusedError::Resource::memory, errno);
    ::munmap(room, bytes);
}

} // namespace talvoro::compute
