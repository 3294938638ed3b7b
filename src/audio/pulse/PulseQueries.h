#pragma once
// Blocking information requests on a connection. Each takes the loop lock
// itself, so call them from a controlling thread, never from a callback.
// Failures throw PulseError(query) with the server's error code.
#include "audio/pulse/PulseConnection.h"

#include <optional>
#include <string>
#include <vector>

namespace talvoro::pulse {

struct ServerInfo {
    std::string defaultSinkName;
    std::string defaultSourceName;
    bool operator==(const ServerInfo&) const = default;
};

struct SourceInfo {
    std::string name;
    std::string description;
    bool isMonitor = false;         // the monitor of a sink: what it plays, never a microphone
    int sampleRate = 0;
    int channels = 0;
    std::vector<int> channelPositions; // libpulse channel positions, one per channel
    bool operator==(const SourceInfo&) const = default;
};

ServerInfo queryServerInfo(PulseConnection& connection);
// In the server's order (by index).
std::vector<SourceInfo> querySources(PulseConnection& connection);
// Absent when no source has that name.
std::optional<SourceInfo> querySource(PulseConnection& connection, const std::string& name);
// The monitor source of a sink; absent when the sink does not exist or has no monitor.
std::optional<std::string> querySinkMonitor(PulseConnection& connection, const std::string& sinkName);

} // namespace talvoro::pulse
