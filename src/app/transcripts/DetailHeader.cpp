/*
 * Builds the header of a shown recording: a title and meta column that takes all spare width. When
 * showActions is set, three top-aligned buttons follow, and their clicks are forwarded as the
 * header's own signals. Without actions the button pointers stay null, which
 * setRetranscribeEnabled checks before use.
 */
#include "app/transcripts/DetailHeader.h"

#include "app/common/TextSize.h"
#include "app/transcripts/TranscriptStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace talvoro {

namespace Style = TranscriptStyle;

DetailHeader::DetailHeader(bool showActions, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("detailHeader"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(26, 18, 26, 10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Beside the three actions the texts may get little room: the title is
    // cut with "…" (it may be hundreds of characters long), the meta line
    // wraps so that its length and speaker count stay in sight. Both are
    // read out whole.
    title_ = new ElidingLabel(Qt::ElideRight, this);
    title_->setFont(Style::font(19, QFont::DemiBold));
    title_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A floor of about 80 text-scaled pixels keeps part of the title visible however much room the
    // buttons take.
    title_->setMinimumWidth(TextSize::pixels(80));
    meta_ = Style::wrappedLabel(QString(), Style::font(12), this);
    Style::setForeground(meta_, Style::secondary(palette()));
    texts->addWidget(title_);
    texts->addWidget(meta_);
    // Stretch factor 1 gives the texts every pixel the buttons leave; the buttons, added with 0,
    // keep their size hint.
    row->addLayout(texts, 1);
    if (!showActions)
        return;

    // Each button takes its icon colour from the palette's ButtonText, so icon and label share a
    // colour. Its accessible name is its visible text, and it sits top-aligned beside the possibly
    // wrapping meta line.
    auto button = [this, row](const QString& text, Style::Glyph glyph, const QString& tip) {
        auto* b = new QPushButton(Style::glyphIcon(glyph, palette().color(QPalette::ButtonText), 13), text, this);
        b->setFont(Style::font(11.5));
        b->setAccessibleName(text);
        b->setToolTip(tip);
        row->addWidget(b, 0, Qt::AlignTop);
        return b;
    };
    summarize_ = button(QStringLiteral("Summarize in Claude"), Style::Glyph::sparkles,
                        QStringLiteral("Copies the transcript with an analysis prompt and opens Claude — paste with "
                                       "Ctrl+V."));
    trim_ = button(QStringLiteral("Trim…"), Style::Glyph::scissors,
                   QStringLiteral("Create a shortened copy of this recording"));
    retranscribe_ = button(QStringLiteral("Re-transcribe"), Style::Glyph::refresh,
                           QStringLiteral("Transcribe again with the current model and language settings — replaces "
                                          "this transcript. Runs in the background queue."));
    connect(summarize_, &QPushButton::clicked, this, &DetailHeader::summarizeRequested);
    connect(trim_, &QPushButton::clicked, this, &DetailHeader::trimRequested);
    connect(retranscribe_, &QPushButton::clicked, this, &DetailHeader::retranscribeRequested);
}

void DetailHeader::setRecording(const QString& title, const QString& meta)
{
    title_->setText(title);
    meta_->setText(meta);
}

void DetailHeader::setRetranscribeEnabled(bool enabled)
{
    // This is null when the header was built without actions, and then the call does nothing.
    if (retranscribe_)
        retranscribe_->setEnabled(enabled);
}

} // namespace talvoro
