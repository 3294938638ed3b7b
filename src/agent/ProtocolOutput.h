#pragma once
// Keeps standard output for protocol messages only. The real stdout moves to
// a private descriptor that only the MCP writer uses; descriptor 1 then
// points at stderr, so a stray print from any library cannot corrupt the
// stream the client parses.
namespace talvoro::ProtocolOutput {

// Returns the private descriptor, or -1 (errno set) when stdout is unusable.
int reserve();

} // namespace talvoro::ProtocolOutput
