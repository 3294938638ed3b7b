#pragma once
// A device of a test's own on the private sound server that delivers no
// audio at all, as a suspended microphone or a sleeping output does: a
// microphone (a source) or an output (a sink, whose monitor the system-audio
// capture records), suspended. An output is the server's default while it
// lives; afterwards "speakers" is the default again. Loaded when made,
// unloaded when it goes. Needs PULSE_SERVER pointing at the test server.
#include <string>

namespace talvoro::test {

class SilentDevice {
public:
    enum class Kind { microphone, output };
    // `name` is the device's name (an InputDevice id for a microphone),
    // `description` what device lists show.
    SilentDevice(Kind kind, std::string name, const std::string& description);
    ~SilentDevice();
    SilentDevice(const SilentDevice&) = delete;
    SilentDevice& operator=(const SilentDevice&) = delete;

    // Whether it was loaded, suspended and (an output) made the default.
    bool ready() const { return ready_; }
    const std::string& name() const { return name_; }

private:
    Kind kind_;
    std::string name_;
    std::string module_;
    bool ready_ = false;
};

} // namespace talvoro::test
