#pragma once
// The Transcripts tab's models, one per concern, made and wired together
// once per process by the application and shared by the main window, the
// tray panel and the settings window: the transcription queue (with the
// choices its runs use), the library of recordings, the playback and the
// open transcript. Main thread only.
#include "app/transcripts/OpenTranscript.h"
#include "app/transcripts/TranscriptLibrary.h"
#include "app/transcripts/TranscriptPlayback.h"
#include "app/transcripts/TranscriptionQueue.h"
#include "engines/TranscriptionServices.h"

namespace talvoro {

class TranscriptModels {
public:
    // With the standard transcription services; starts no work.
    TranscriptModels();
    // With the services replaced (tests script the engines, the model
    // download and the speaker-model check).
    explicit TranscriptModels(engines::TranscriptionServices services);

    TranscriptionQueue& queue() { return queue_; }
    const TranscriptionQueue& queue() const { return queue_; }
    TranscriptLibrary& library() { return library_; }
    const TranscriptLibrary& library() const { return library_; }
    TranscriptPlayback& playback() { return playback_; }
    const TranscriptPlayback& playback() const { return playback_; }
    OpenTranscript& openTranscript() { return openTranscript_; }
    const OpenTranscript& openTranscript() const { return openTranscript_; }

private:
    TranscriptionQueue queue_;
    TranscriptLibrary library_;
    TranscriptPlayback playback_;
    OpenTranscript openTranscript_;
};

} // namespace talvoro
