/*
 * Lays out the transcript detail column from top to bottom: the header, a hidden red error line, a
 * hidden green status row with a check glyph, the segment list taking the spare height, then the
 * player and export bars. setMessages shows the two message lines from optional texts.
 * setCurrentSegment remembers the last id it was given, so a real change can scroll the list while
 * the first value after forgetCurrentSegment only highlights.
 */
#include "app/transcripts/TranscriptPane.h"

#include "app/common/MessageLine.h"
#include "app/transcripts/DetailHeader.h"
#include "app/transcripts/ExportBar.h"
#include "app/transcripts/PlayerBar.h"
#include "app/transcripts/SegmentListModel.h"
#include "app/transcripts/SegmentListView.h"
#include "app/transcripts/TranscriptStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace talvoro {

namespace Style = TranscriptStyle;

TranscriptPane::TranscriptPane(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("transcriptPane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new DetailHeader(true, this);
    column->addWidget(header_);

    error_ = Style::wrappedLabel(QString(), Style::font(12), this);
    error_->setContentsMargins(26, 0, 26, 4);
    Style::setForeground(error_, Style::red());
    error_->hide();
    column->addWidget(error_);

    statusLine_ = new QWidget(this);
    auto* statusRow = new QHBoxLayout(statusLine_);
    statusRow->setContentsMargins(26, 0, 26, 4);
    statusRow->setSpacing(5);
    statusRow->addWidget(Style::glyphLabel(Style::Glyph::checkCircle, Style::green(), 13, statusLine_));
    status_ = Style::wrappedLabel(QString(), Style::font(12), statusLine_);
    Style::setForeground(status_, Style::green());
    statusRow->addWidget(status_, 1);
    // The whole row, check glyph included, is shown only while setMessages has a status text.
    statusLine_->hide();
    column->addWidget(statusLine_);

    segments_ = new SegmentListModel(this);
    list_ = new SegmentListView(segments_, this);
    // Stretch factor 1, so the list takes all the height the fixed rows leave.
    column->addWidget(list_, 1);
    player_ = new PlayerBar(this);
    column->addWidget(player_);
    export_ = new ExportBar(this);
    column->addWidget(export_);
}

void TranscriptPane::setMessages(const std::optional<QString>& errorMessage,
                                 const std::optional<QString>& statusMessage)
{
    showMessage(error_, errorMessage);
    showMessage(status_, statusMessage);
    // The glyph sits beside the label, so the row's visibility has to follow the status text too.
    statusLine_->setVisible(statusMessage.has_value());
}

void TranscriptPane::setCurrentSegment(std::optional<int> id, bool isPlaying)
{
    segments_->setCurrentID(id);
    const bool changed = !knowsCurrent_ || id != current_;
    const bool first = !knowsCurrent_;
    knowsCurrent_ = true;
    current_ = id;
    // Example: after forgetCurrentSegment, 5 while playing only highlights row 5. A later 7 while
    // playing centres row 7. Another 7 does nothing, and 9 while paused only highlights.
    if (changed && !first && isPlaying && id)
        list_->centreOnID(*id);
}

void TranscriptPane::forgetCurrentSegment()
{
    knowsCurrent_ = false;
    current_.reset();
}

} // namespace talvoro
