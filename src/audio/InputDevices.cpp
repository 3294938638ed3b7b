#include "audio/InputDevices.h"

#include "audio/SoundServerUnreachableError.h"
#include "audio/pulse/PulseConnection.h"
#include "audio/pulse/PulseQueries.h"

#include <memory>

namespace talvoro::InputDevices {
namespace {

std::unique_ptr<pulse::PulseConnection> connect()
{
    try {
        return std::make_unique<pulse::PulseConnection>("Talvoro device list");
    } catch (const pulse::PulseError& e) {
        throw SoundServerUnreachableError(e.status());
    }
}

} // namespace

std::vector<InputDevice> list()
{
    std::vector<InputDevice> devices;
    auto connection = connect();
    try {
        for (const auto& source : pulse::querySources(*connection))
            if (!source.isMonitor) devices.push_back({source.name, source.description});
    } catch (const pulse::PulseError&) {
        devices.clear();
    }
    return devices;
}

std::optional<InputDevice> systemDefault()
{
    auto connection = connect();
    try {
        auto info = pulse::queryServerInfo(*connection);
        if (info.defaultSourceName.empty()) return std::nullopt;
        auto source = pulse::querySource(*connection, info.defaultSourceName);
        if (!source || source->isMonitor) return std::nullopt;
        return InputDevice{source->name, source->description};
    } catch (const pulse::PulseError&) {
        return std::nullopt;
    }
}

} // namespace talvoro::InputDevices
