/*
 * Builds model fixtures at test time by running Python scripts and a helper program through
 * requireTool, and shows a Transcripts view on its own, waiting until it is on screen with its
 * recordings listed.
 */
#include "ModelFixtures.h"

#include "RecordingFixtures.h"

#include "app/transcripts/TranscriptModels.h"

#include <QtTest>

#include <stdexcept>

namespace talvoro::test {

void makeTinyWhisperModel(const std::filesystem::path& folder)
{
    const QString python = QStringLiteral("/usr/bin/python3");
    const QString scripts = QStringLiteral(TALVORO_SOURCE_DIR "/tests/whisper/");
    const QString target = QString::fromStdString(folder.string());
    // The checkpoint script gets the target first; the tokenizer script gets it last.
    requireTool(python, {scripts + "make_checkpoint.py", target, "--preset", "tiny"});
    requireTool(python, {scripts + "make_tokenizer.py", "--vocab-size", "51865", target});
}

void makeSpeakerModel(const std::filesystem::path& folder)
{
    requireTool(QStringLiteral(TALVORO_MAKE_SPEAKER_MODEL), {QString::fromStdString(folder.string())});
}

// `appState_` is declared before `view_`, so it is constructed before the view that is given it.
TranscriptsTab::TranscriptsTab(TranscriptModels& transcripts) : view_(appState_, transcripts)
{
    appState_.setTab(AppTab::transcripts);
    view_.resize(1080, 620);
    view_.show();
    if (!QTest::qWaitForWindowExposed(&view_)) throw std::runtime_error("the Transcripts tab did not come on screen");
    // A constructor cannot use the QVERIFY macros, so a timeout throws instead.
    if (!QTest::qWaitFor([&] { return !transcripts.library().isListingRecordings(); }))
        throw std::runtime_error("the recordings were not listed in time");
    view_.renderNow();
}

} // namespace talvoro::test
