/*
 * Drives the pactl command line against the sound server named by the environment. The constructor
 * loads a remap source or a null sink module, suspends it and, for an output, makes it the default
 * sink. The destructor makes "speakers" the default again for an output and unloads the module by
 * the index that load-module printed. ready_ holds whether every step succeeded, and each step
 * runs only when the ones before it succeeded.
 */
#include "SilentDevice.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace talvoro::test {
namespace {

bool pactl(const std::string& arguments)
{
    // The command's output is dropped, and only its exit status counts.
    return std::system(("pactl " + arguments + " >/dev/null").c_str()) == 0;
}

// The loaded module's index, which pactl prints; empty when loading failed.
std::string loadModule(const std::string& arguments)
{
    // pclose is the deleter, so the pipe is closed on every way out of this function.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("pactl load-module " + arguments).c_str(), "r"), pclose);
    std::string index;
    if (!pipe) return index;
    char buffer[64];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) index.append(buffer, n);
    while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) index.pop_back();
    return index;
}

} // namespace

SilentDevice::SilentDevice(Kind kind, std::string name, const std::string& description)
    : kind_(kind), name_(std::move(name))
{
    if (kind_ == Kind::microphone) {
        // Its own device over the second microphone's feed: suspended, it
        // delivers nothing, whatever is played there.
        module_ = loadModule("module-remap-source source_name=" + name_
                             + " master=mic2_feed.monitor source_properties=device.description=" + description);
        // && stops at the first failure, so suspending is never tried without a loaded module.
        ready_ = !module_.empty() && pactl("suspend-source " + name_ + " 1");
    } else {
        module_ = loadModule("module-null-sink sink_name=" + name_ + " sink_properties=device.description="
                             + description);
        ready_ = !module_.empty() && pactl("suspend-sink " + name_ + " 1") && pactl("set-default-sink " + name_);
    }
}

SilentDevice::~SilentDevice()
{
    // Runs for every output, whether or not it became the default.
    if (kind_ == Kind::output) pactl("set-default-sink speakers");
    // An empty index means loading failed, so there is nothing to unload.
    if (!module_.empty()) pactl("unload-module " + module_);
}

} // namespace talvoro::test
