/*
 * Helpers that sit between the stored segments and what the user sees or saves. Rows pair each
 * segment with its index and display name. Speakers are coloured by order of first appearance.
 * Typed edits and names are trimmed into the values to store. Exports render already named
 * segments through Exporter, either into a file or into the hand-off text. Renames are looked up
 * only in segmentRows and withDisplayNames, so the stored segments keep their raw keys.
 */
#include "app/transcripts/TranscriptEditing.h"

#include "core/AtomicFile.h"
#include "core/Exporter.h"
#include "core/SpeakerLabels.h"
#include "core/TalvoroStore.h"
#include "engines/TranscriptionJob.h"

#include <QString>

#include <algorithm>

namespace talvoro {
namespace {

// The colours for voices other than Me; the index wraps modulo five, so the sixth voice is teal
// again.
constexpr SpeakerColor otherSpeakerPalette[] = {SpeakerColor::teal, SpeakerColor::orange, SpeakerColor::pink,
                                                SpeakerColor::green, SpeakerColor::purple};

bool isSpaceOrTab(QChar c)
{
    // Only tabs and Unicode space separators count, so line breaks and other characters are kept
    // inside a name.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

std::vector<SegmentRow> segmentRows(const std::vector<Segment>& segments, const SpeakerRenames& renames)
{
    std::vector<SegmentRow> rows;
    rows.reserve(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const auto name = renames.find(segments[i].speaker);
        // The row's id is the segment's index in the input vector; a key with no rename shows as
        // itself.
        rows.push_back({static_cast<int>(i), segments[i], name != renames.end() ? name->second : segments[i].speaker});
    }
    return rows;
}

std::vector<std::string> detectedSpeakers(const std::vector<Segment>& segments)
{
    std::vector<std::string> speakers;
    for (const auto& segment : segments) {
        // Empty keys are skipped; the linear search keeps the order in which each key first
        // appears.
        if (segment.speaker.empty()) continue;
        if (std::find(speakers.begin(), speakers.end(), segment.speaker) == speakers.end())
            speakers.push_back(segment.speaker);
    }
    return speakers;
}

SpeakerColor speakerColor(const std::string& key, const std::vector<Segment>& segments)
{
    if (key == engines::meSpeakerLabel) return SpeakerColor::indigo;
    auto others = detectedSpeakers(segments);
    // Me is removed before indexing so it takes no palette slot: with speakers A, Me, B in that
    // order, B is second among the others and gets orange.
    others.erase(std::remove(others.begin(), others.end(), std::string(engines::meSpeakerLabel)), others.end());
    const auto found = std::find(others.begin(), others.end(), key);
    if (found == others.end()) return SpeakerColor::gray;
    return otherSpeakerPalette[static_cast<std::size_t>(found - others.begin()) % std::size(otherSpeakerPalette)];
}

int segmentCount(const std::vector<Segment>& segments, const std::string& key)
{
    return static_cast<int>(
        std::count_if(segments.begin(), segments.end(), [&](const Segment& s) { return s.speaker == key; }));
}

std::optional<std::string> editedSegmentText(const std::string& current, const std::string& typed)
{
    // QString::trimmed removes white space at both ends, line breaks included.
    const std::string text = QString::fromStdString(typed).trimmed().toStdString();
    // An unchanged text gives nothing, so the caller stores nothing.
    if (text.empty() || text == current) return std::nullopt;
    return text;
}

std::optional<std::string> speakerNameToStore(const std::string& typed)
{
    const QString name = QString::fromStdString(typed);
    // Trims by hand rather than with trimmed(), so line breaks at either end are kept.
    qsizetype first = 0, last = name.size();
    while (first < last && isSpaceOrTab(name[first])) ++first;
    while (last > first && isSpaceOrTab(name[last - 1])) --last;
    if (first == last) return std::nullopt;
    return name.mid(first, last - first).toStdString();
}

std::vector<Segment> withDisplayNames(const std::vector<Segment>& segments, const SpeakerRenames& renames)
{
    return SpeakerLabels{renames}.apply(segments);
}

std::filesystem::path exportTranscript(const std::vector<Segment>& namedSegments, const std::string& title,
                                       ExportFormat format, std::chrono::system_clock::time_point now)
{
    // The same now feeds the renderer's clock and the file name, so the name and the header carry
    // the same time.
    const std::string text = Exporter::render(namedSegments, title, format, [now] { return now; });
    const auto target = TalvoroStore::exportsDirectory() / Exporter::fileName(title, format, now);
    // Directories are created just before the write; a failure here or in the atomic write
    // propagates to the caller.
    TalvoroStore::ensureDirectoriesExist();
    writeFileAtomically(target, text);
    return target;
}

std::string claudeHandOffText(const std::vector<Segment>& namedSegments, const std::string& title,
                              std::chrono::system_clock::time_point now)
{
    // The fixed prompt line and one blank line come before the Markdown rendering.
    return "Use the tamblewick skill to analyze and summarize this meeting transcript:\n\n" +
           Exporter::render(namedSegments, title, ExportFormat::markdown, [now] { return now; });
}

} // namespace talvoro
