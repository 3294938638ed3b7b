#pragma once
// The one error a stop request ends long work with: a transcription, a
// speaker detection or a model download. Callers that asked for the stop
// catch this type whatever the work was; the work only decides the sentence.
#include "core/Error.h"

#include <stop_token>

namespace talvoro {

class Cancelled : public Error {
public:
    enum class Work { transcription, speakerDetection, download };

    explicit Cancelled(Work work) : Error(sentence(work), "cancelled"), work_(work) {}

    Work work() const noexcept { return work_; }

private:
    static std::string sentence(Work work) {
        switch (work) {
        case Work::transcription: return "The transcription was cancelled.";
        case Work::speakerDetection: return "Speaker detection was cancelled.";
        case Work::download: return "The download was cancelled.";
        }
        return "The work was cancelled.";
    }

    Work work_;
};

// Ends the work with Cancelled once `stop` is requested.
inline void throwIfStopped(const std::stop_token& stop, Cancelled::Work work) {
    if (stop.stop_requested()) throw Cancelled(work);
}

} // namespace talvoro
