#pragma once
// A mouse selection inside one segment row's text, in positions of the text
// the row shows (ShownTextRole).
#include <QString>

#include <algorithm>

namespace talvoro {

struct SegmentTextSelection {
    int id = 0;       // the segment whose text is selected
    int anchor = 0;   // where the press landed
    int position = 0; // where the drag is now

    int from() const { return std::min(anchor, position); }
    int to() const { return std::max(anchor, position); }
    bool isEmpty() const { return anchor == position; }

    // The selected part of the segment's whole text. A row shows a long text
    // cut short and ending in "…"; a selection that takes in the "…" runs on
    // to the text's real end, so nothing copied is the row's own ellipsis.
    QString selectedText(const QString& fullText, const QString& shownText) const;

    friend bool operator==(const SegmentTextSelection&, const SegmentTextSelection&) = default;
};

} // namespace talvoro
