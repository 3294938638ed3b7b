/*
 * Builds the four transcript models in member order, each handed the ones declared before it.
 */
#include "app/transcripts/TranscriptModels.h"

namespace talvoro {

TranscriptModels::TranscriptModels() : TranscriptModels(engines::TranscriptionServices::standard()) {}

TranscriptModels::TranscriptModels(engines::TranscriptionServices services)
    : queue_(std::move(services)),
      library_(queue_),
      playback_([this] { return openTranscript_.selectedTracks(); }),
      openTranscript_(library_, queue_, playback_)
{
}

} // namespace talvoro
