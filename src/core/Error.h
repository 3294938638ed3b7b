#pragma once
// The error model shared by every library. A failure that reaches a person
// carries two texts: the sentence the application shows behind a prefix such
// as "Could not start recording: ", and the diagnostic form the agent answers
// with after "Error: " (the case name with its values, e.g.
// alreadyRecording(startedBy: "app")). Typed errors derive from Error; each
// library defines its own kinds.
#include <stdexcept>
#include <string>
#include <string_view>

namespace talvoro {

class Error : public std::runtime_error {
public:
    Error(std::string userMessage, std::string diagnostic)
        : std::runtime_error(userMessage),
          userMessage_(std::move(userMessage)),
          diagnostic_(std::move(diagnostic)) {}

    const std::string& userMessage() const noexcept { return userMessage_; }
    const std::string& diagnostic() const noexcept { return diagnostic_; }

private:
    std::string userMessage_;
    std::string diagnostic_;
};

// A text as the diagnostic forms write it: in double quotes, with quotes and
// backslashes escaped.
inline std::string quotedForDiagnostic(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A sentence ended with one full stop: the reasons put into error texts come
// from many places (the sound server, codecs, our own errors), and some end
// with their own stop, question or exclamation mark already.
inline std::string withFullStop(std::string sentence) {
    if (sentence.empty() || (sentence.back() != '.' && sentence.back() != '!' && sentence.back() != '?'))
        sentence += '.';
    return sentence;
}

} // namespace talvoro
