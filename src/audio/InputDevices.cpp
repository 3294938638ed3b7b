/*
 * Asks the sound server, over a new connection on each call, for its non-monitor sources and its
 * default source.
 */
#include "audio/InputDevices.h"

#include "audio/pulse/PulseConnection.h"
#include "audio/pulse/PulseQueries.h"

namespace talvoro::InputDevices {
namespace {
const char* const clientName = "Talvoro device list";
} // namespace

std::vector<InputDevice> list()
{
    std::vector<InputDevice> devices;
    // connectToServer is outside the try, so what it throws reaches the caller; only PulseError
    // from the queries is absorbed.
    auto connection = pulse::connectToServer(clientName);
    try {
        for (const auto& source : pulse::querySources(*connection))
            if (!source.isMonitor) devices.push_back({source.name, source.description});
    } catch (const pulse::PulseError&) {
        // A failed query gives an empty list, never part of one.
        devices.clear();
    }
    return devices;
}

std::optional<InputDevice> systemDefault()
{
    auto connection = pulse::connectToServer(clientName);
    try {
        auto info = pulse::queryServerInfo(*connection);
        // No default source name means the server has no default input.
        if (info.defaultSourceName.empty()) return std::nullopt;
        auto source = pulse::querySource(*connection, info.defaultSourceName);
        // A missing or monitor default is reported as no device.
        if (!source || source->isMonitor) return std::nullopt;
        return InputDevice{source->name, source->description};
    } catch (const pulse::PulseError&) {
        return std::nullopt;
    }
}

} // namespace talvoro::InputDevices
