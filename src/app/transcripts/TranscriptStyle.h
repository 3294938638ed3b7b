#pragma once
// Colours, fonts and small painted symbols shared by the Transcripts tab's
// widgets. Symbols are drawn with QPainter so the tab never depends on the
// desktop's icon theme.
#include "app/common/WrappingLabel.h"
#include "app/transcripts/TranscriptEditing.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QString>


class QLabel;
class QPainter;
class QRectF;
class QWidget;

namespace talvoro::TranscriptStyle {

QColor indigo();
QColor red();
QColor green();
QColor gray();
// The named colour a speaker is shown in.
QColor speakerColour(SpeakerColor colour);

// The palette's text colour at the hierarchical opacities.
QColor primary(const QPalette& palette, double opacity = 1.0);
QColor secondary(const QPalette& palette);
QColor tertiary(const QPalette& palette);
QColor withOpacity(QColor colour, double opacity);

// The application font at a size in points (TextSize), with an optional
// weight.
QFont font(double points, QFont::Weight weight = QFont::Normal);
QFont monospacedFont(double points);

enum class Glyph {
    play, pause, playCircle, magnifier, clock, checkCircle, circle, importDoc, mic, waveform, downloadCircle, cpu,
    lock, sparkles, scissors, refresh
};

void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& rect, const QColor& colour);
QIcon glyphIcon(Glyph glyph, const QColor& colour, int size = 16);
// A symbol of `size` points beside text, grown with it (TextSize).
QLabel* glyphLabel(Glyph glyph, const QColor& colour, int size, QWidget* parent = nullptr);

// A label for text that comes from recordings and transcripts: always plain
// text, never read as markup.
QLabel* plainLabel(const QString& text, const QFont& labelFont, QWidget* parent = nullptr);
// The same, word-wrapped, always as tall as its lines need.
WrappingLabel* wrappedLabel(const QString& text, const QFont& labelFont, QWidget* parent = nullptr);
void setForeground(QWidget* widget, const QColor& colour);

} // namespace talvoro::TranscriptStyle
