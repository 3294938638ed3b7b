#pragma once
// Everything the Transcripts tab shows, read from the transcript model in one
// go. The tab renders a snapshot; it keeps no data of its own beyond which
// dialog is open.
#include "app/transcripts/RecordingListModel.h"
#include "app/transcripts/SegmentListModel.h"
#include "app/transcripts/TranscriptChoices.h"
#include "app/transcripts/TranscriptViewTexts.h"

#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace talvoro {

struct TranscriptViewSnapshot {
    enum class RunPhase { idle, downloadingModel, downloadingDiarizer, loadingModel, transcribing };

    struct Recording {
        QString id;
        QString title;
        std::chrono::system_clock::time_point createdAt{};
        std::optional<double> duration;
    };
    struct SplitRequest {
        TranscriptViewTexts::SplitKind kind = TranscriptViewTexts::SplitKind::split;
        double seconds = 0;
    };

    // The recording list.
    bool libraryEmpty = true;
    std::vector<SidebarRecording> filteredRecordings;
    QString searchText;
    std::optional<Recording> selectedRecording; // absent when the selection is not listed

    // The transcription queue.
    std::optional<QString> transcribingID;
    std::optional<QString> transcribingTitle;
    int queuedCount = 0;
    bool selectedIsQueued = false;
    RunPhase phase = RunPhase::idle;
    std::optional<double> downloadFraction;
    QString phaseDescription;

    // Choices and the hint they give.
    ModelChoice modelChoice = ModelChoice::balanced;
    LanguageChoice languageChoice = LanguageChoice::auto_;
    bool modelDownloaded = false;
    QString approximateSize;

    // Messages and the loaded transcript.
    std::optional<QString> errorMessage;
    std::optional<QString> statusMessage;
    std::optional<QString> lastExportName;
    std::vector<SegmentListItem> segments;
    // The transcript is still being read: shown as a transcript whose rows
    // follow.
    bool transcriptLoading = false;
    int speakerCount = 0;

    // Playback.
    bool isPlaying = false;
    double playbackTime = 0;
    double playbackDuration = 0;
    std::optional<int> currentSegmentID;

    std::optional<SplitRequest> splitRequest;
};

} // namespace talvoro
