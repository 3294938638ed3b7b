#include "app/transcripts/SegmentTextSelection.h"

namespace talvoro {

QString SegmentTextSelection::selectedText(const QString& fullText, const QString& shownText) const
{
    const qsizetype shownSize = shownText.size();
    const qsizetype start = std::clamp<qsizetype>(from(), 0, shownSize);
    const qsizetype end = std::clamp<qsizetype>(to(), 0, shownSize);
    // The shown text is the whole text, or its start followed by "…".
    const bool isCut = shownSize < fullText.size();
    const qsizetype kept = isCut ? shownSize - 1 : shownSize;
    const qsizetype fullStart = std::min(start, kept);
    const qsizetype fullEnd = isCut && end > kept ? fullText.size() : end;
    return fullText.mid(fullStart, std::max<qsizetype>(0, fullEnd - fullStart));
}

} // namespace talvoro
