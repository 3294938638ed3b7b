/*
 * Lays out the bar under a transcript: Export with a menu of every export format, Copy, then on
 * the right either the last export's name with a reveal link or a short note. setState enables or
 * disables the whole bar and switches between those two trailing forms, and trailingText reads
 * back whichever is shown. Clicks and menu choices leave as signals, and paintEvent draws a
 * slightly darkened background with a faint top rule.
 */
#include "app/transcripts/ExportBar.h"

#include "app/common/ElidingLabel.h"
#include "app/common/TextSize.h"
#include "app/transcripts/TranscriptStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>

namespace talvoro {

namespace Style = TranscriptStyle;

ExportBar::ExportBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("exportBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 10, 20, 10);
    row->setSpacing(8);

    exportButton_ = new QPushButton(QStringLiteral("Export"), this);
    exportButton_->setAccessibleName(QStringLiteral("Export"));
    exportButton_->setFont(Style::font(12));
    auto* menu = new QMenu(exportButton_);
    menu->setAccessibleName(QStringLiteral("Export formats"));
    // There is one action per format. Each lambda captures its format by value, so choosing an
    // action emits exportRequested with that format.
    for (ExportFormat format : allExportFormats) {
        // displayName is read as UTF-8 with its explicit size, so no terminating null is needed.
        const QString name = QString::fromUtf8(displayName(format).data(), qsizetype(displayName(format).size()));
        menu->addAction(name, this, [this, format] { emit exportRequested(format); });
    }
    exportButton_->setMenu(menu);

    copyButton_ = new QPushButton(QStringLiteral("Copy"), this);
    copyButton_->setAccessibleName(QStringLiteral("Copy"));
    copyButton_->setFont(Style::font(12));
    copyButton_->setToolTip(QStringLiteral("Copy the transcript as plain text"));
    connect(copyButton_, &QPushButton::clicked, this, &ExportBar::copyRequested);

    check_ = new QLabel(this);
    // One side length serves both the icon's render size and the pixmap, scaled with the text
    // size.
    const int checkSide = TextSize::pixels(14);
    check_->setPixmap(
        Style::glyphIcon(Style::Glyph::checkCircle, Style::green(), checkSide).pixmap(checkSide, checkSide));
    check_->setAccessibleName(QStringLiteral("Exported"));
    // A file name is named after the recording's title and may be long: cut
    // in the middle, it keeps its date and its extension in sight.
    exported_ = new ElidingLabel(Qt::ElideMiddle, this);
    exported_->setFont(Style::font(12));
    Style::setForeground(exported_, Style::secondary(palette()));
    revealButton_ = new QPushButton(QStringLiteral("Reveal in File Manager"), this);
    revealButton_->setAccessibleName(QStringLiteral("Reveal in File Manager"));
    revealButton_->setFlat(true);
    revealButton_->setCursor(Qt::PointingHandCursor);
    revealButton_->setFont(Style::font(12, QFont::Medium));
    Style::setForeground(revealButton_, Style::indigo());
    connect(revealButton_, &QPushButton::clicked, this, &ExportBar::revealRequested);
    note_ = Style::plainLabel(QString(), Style::font(11), this);
    Style::setForeground(note_, Style::tertiary(palette()));

    row->addWidget(exportButton_);
    row->addWidget(copyButton_);
    row->addStretch(1);
    row->addWidget(check_);
    row->addWidget(exported_);
    row->addWidget(revealButton_);
    row->addWidget(note_);
    // The bar starts enabled with no export, so the note shows and the export line is hidden.
    setState(true, std::nullopt);
}

void ExportBar::setState(bool enabled, const std::optional<QString>& lastExportName)
{
    setEnabled(enabled);
    const bool hasExport = lastExportName.has_value();
    check_->setVisible(hasExport);
    exported_->setVisible(hasExport);
    revealButton_->setVisible(hasExport);
    // Exactly one of the two trailing forms is visible at a time.
    note_->setVisible(!hasExport);
    if (hasExport)
        exported_->setText(QStringLiteral("Exported “") + *lastExportName + QStringLiteral("”"));
    else
        note_->setText(enabled ? QStringLiteral("Everything stays on this computer")
                               : QStringLiteral("Available when transcription finishes"));
}

QString ExportBar::trailingText() const
{
    // isVisibleTo(this) asks whether the label would show if the bar itself were visible, so the
    // answer holds even while the bar is hidden.
    return exported_->isVisibleTo(this) ? exported_->text() : note_->text();
}

void ExportBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // darker(103) divides the Window colour's brightness by 1.03.
    painter.fillRect(rect(), palette().color(QPalette::Window).darker(103));
    painter.setPen(Style::primary(palette(), 0.12));
    painter.drawLine(0, 0, width(), 0);
}

} // namespace talvoro
