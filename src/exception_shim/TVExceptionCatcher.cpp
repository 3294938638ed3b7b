/*
 * Stops any std::exception thrown by a callback at this boundary and turns it into a
 * CaughtException. The exception's type name is demangled where possible and joined with its
 * what() text to form the description. The diagnostic text adds the fixed domain and code.
 */
#include "exception_shim/TVExceptionCatcher.h"

#include "core/Error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace talvoro {
namespace {

std::string demangledTypeName(const std::type_info& type)
{
    int status = 0;
    // __cxa_demangle allocates with malloc, hence free as the deleter; on failure the status is
    // nonzero and the raw mangled name is used.
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

std::string diagnosticFor(const std::string& description)
{
    // The result is "Error Domain=app.talvoro.Talvoro.caught-exception Code=1 " followed by the
    // quoted description.
    return std::string("Error Domain=") + CaughtException::errorDomain + " Code="
        + std::to_string(CaughtException::errorCode) + " " + quotedForDiagnostic(description);
}

} // namespace

CaughtException::CaughtException(std::string description)
    : Error(description, diagnosticFor(description))
{
}

bool TVCatchException(const std::function<void()>& work, std::optional<CaughtException>* errorOut)
{
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        if (errorOut) {
            const char* reason = e.what();
            std::string description = demangledTypeName(typeid(e)) + ": "
                + (reason && *reason ? std::string(reason) : std::string("(no reason)"));
            errorOut->emplace(std::move(description));
        }
        return false;
    }
}

} // namespace talvoro
