#pragma once
// Models for the tests that download through the loopback hub, made at test
// time like the engines' own fixtures, and the Transcripts tab on screen by
// itself.
#include "app/common/AppState.h"
#include "app/transcripts/TranscriptView.h"

#include <filesystem>

namespace talvoro {
class TranscriptModels;
}

namespace talvoro::test {

// A tiny random-weight Whisper checkpoint with its tokenizer, as the hub
// serves a tier's repository.
void makeTinyWhisperModel(const std::filesystem::path& folder);
// The speaker network with random weights at its real shapes, with its
// configuration.
void makeSpeakerModel(const std::filesystem::path& folder);

// The Transcripts tab at 1080 x 620, shown, its recordings listed and
// drawn. Throws when the window does not come up.
class TranscriptsTab {
public:
    explicit TranscriptsTab(TranscriptModels& transcripts);
    TranscriptView& view() { return view_; }

private:
    AppState appState_;
    TranscriptView view_;
};

} // namespace talvoro::test
