#pragma once
#include "core/Error.h"

#include <cstddef>
#include <string>

namespace talvoro {

// Refusals of the two-track recorder. The diagnostic forms are what the agent
// answers after "Error: ": alreadyRecording(startedBy: "app"), notRecording,
// titleTooLong(maximumCharacters: 500).
class RecorderError : public Error {
public:
    enum class Kind { alreadyRecording, notRecording, titleTooLong };

    static RecorderError alreadyRecording(const std::string& startedBy);
    static RecorderError notRecording();
    static RecorderError titleTooLong(std::size_t maximumCharacters);

    Kind kind() const noexcept { return kind_; }
    const std::string& startedBy() const noexcept { return startedBy_; }

private:
    RecorderError(Kind kind, std::string startedBy, std::string userMessage, std::string diagnostic);
    Kind kind_;
    std::string startedBy_;
};

} // namespace talvoro
