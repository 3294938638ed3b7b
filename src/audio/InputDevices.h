#pragma once
// The microphones the user can record from: the sound server's sources that
// are not monitors of an output. The id is the source's name, which
// MicCapture accepts to select the recording source.
#include <optional>
#include <string>
#include <vector>

namespace talvoro {

struct InputDevice {
    std::string id;   // the source's name, stable across restarts of the server
    std::string name; // its description, for display
    bool operator==(const InputDevice&) const = default;
};

// Both operations throw SoundServerUnreachableError when no sound server
// answers: "no microphone" would send the user looking for the wrong fault.
namespace InputDevices {
// In the server's order; empty when there is no microphone (or the server
// fails to answer the query). A new connection is made on every call;
// nothing is cached.
std::vector<InputDevice> list();
// The server's default source; absent when there is none or when it is a
// monitor (a machine without a microphone).
std::optional<InputDevice> systemDefault();
} // namespace InputDevices

} // namespace talvoro
