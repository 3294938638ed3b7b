/*
 * Supplies the transcript views' shared look: fixed colours, speaker colours, text tints taken
 * from the palette, fonts from the app's text-size scale, vector glyphs drawn with QPainter, and
 * helpers that create labels and set a widget's text colour. Each glyph is painted inside a square
 * centred in the target rectangle, with the shorter side as its size, and every coordinate is a
 * fraction of that side, so glyphs scale to any size. glyphIcon renders a glyph into a pixmap at
 * twice the resolution, and glyphLabel sizes that pixmap to the text scale.
 */
#include "app/transcripts/TranscriptStyle.h"

#include "app/common/TextSize.h"
#include "app/common/WrappingLabel.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace talvoro::TranscriptStyle {

QColor indigo() { return QColor(88, 86, 214); }
QColor red() { return QColor(215, 58, 50); }
QColor green() { return QColor(40, 160, 70); }
QColor gray() { return QColor(142, 142, 147); }

// Maps each speaker colour to an RGB value. Indigo, green and gray reuse the named colours above,
// so both stay identical.
QColor speakerColour(SpeakerColor colour)
{
    switch (colour) {
    case SpeakerColor::indigo: return indigo();
    case SpeakerColor::teal: return QColor(48, 176, 199);
    case SpeakerColor::orange: return QColor(255, 149, 0);
    case SpeakerColor::pink: return QColor(255, 45, 85);
    case SpeakerColor::green: return green();
    case SpeakerColor::purple: return QColor(175, 82, 222);
    case SpeakerColor::gray: return gray();
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return gray();
}

QColor withOpacity(QColor colour, double opacity)
{
    // Multiplies the colour's existing alpha rather than replacing it, so a colour at 0.5 alpha
    // with opacity 0.5 ends at 0.25.
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

QColor primary(const QPalette& palette, double opacity)
{
    // Tints are derived from the palette's WindowText, so they follow whatever palette the widget
    // has.
    return withOpacity(palette.color(QPalette::WindowText), opacity);
}
// Secondary text is 62% and tertiary text 38% of the primary text's opacity.
QColor secondary(const QPalette& palette) { return primary(palette, 0.62); }
QColor tertiary(const QPalette& palette) { return primary(palette, 0.38); }

QFont font(double points, QFont::Weight weight) { return TextSize::font(points, weight); }

QFont monospacedFont(double points) { return TextSize::monospaced(points); }

void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& rect, const QColor& colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // s is the side of the square that all shapes are drawn in. For a 40×20 rectangle it is 20,
    // centred horizontally.
    const double s = std::min(rect.width(), rect.height());
    const QRectF box(rect.center().x() - s / 2, rect.center().y() - s / 2, s, s);
    const QPointF c = box.center();
    // The stroke is a twelfth of the side, but at least 1 px: a 24 px glyph gets 2 px lines.
    QPen pen(colour, std::max(1.0, s / 12));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // inner is the square inset by 8% on each side; it is the outline of the circular glyphs.
    const QRectF inner = box.adjusted(s * 0.08, s * 0.08, -s * 0.08, -s * 0.08);
    // A right-pointing triangle around the centre, 0.4 s wide and 0.44 s tall at scale 1. The
    // scale multiplies every offset, so the triangle shrinks about the centre.
    auto triangle = [&](double scale) {
        QPainterPath path;
        path.moveTo(c.x() - s * 0.16 * scale, c.y() - s * 0.22 * scale);
        path.lineTo(c.x() + s * 0.24 * scale, c.y());
        path.lineTo(c.x() - s * 0.16 * scale, c.y() + s * 0.22 * scale);
        path.closeSubpath();
        return path;
    };
    switch (glyph) {
    case Glyph::play:
    case Glyph::pause: {
        // The pen is off, so the disc has no outline; the symbol is then drawn in white on top of
        // it.
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(inner);
        painter.setBrush(Qt::white);
        if (glyph == Glyph::play) {
            painter.drawPath(triangle(1.0));
        } else {
            // Two bars, each 0.11 s wide and 0.4 s tall, with a 0.12 s gap centred on the middle.
            painter.drawRoundedRect(QRectF(c.x() - s * 0.17, c.y() - s * 0.2, s * 0.11, s * 0.4), 1, 1);
            painter.drawRoundedRect(QRectF(c.x() + s * 0.06, c.y() - s * 0.2, s * 0.11, s * 0.4), 1, 1);
        }
        break;
    }
    case Glyph::playCircle:
        // The circle is stroked with the pen, then the triangle at 80% is filled without an
        // outline.
        painter.drawEllipse(inner);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawPath(triangle(0.8));
        break;
    case Glyph::magnifier:
        // The lens is a 0.55 s circle in the top-left, and the handle runs from near its lower
        // right to near the bottom-right corner.
        painter.drawEllipse(QRectF(box.left() + s * 0.12, box.top() + s * 0.12, s * 0.55, s * 0.55));
        painter.drawLine(QPointF(box.left() + s * 0.6, box.top() + s * 0.6), QPointF(box.right() - s * 0.1, box.bottom() - s * 0.1));
        break;
    case Glyph::clock:
        painter.drawEllipse(inner);
        // Two hands from the centre: one 0.28 s straight up, one 0.2 s to the right.
        painter.drawLine(c, QPointF(c.x(), c.y() - s * 0.28));
        painter.drawLine(c, QPointF(c.x() + s * 0.2, c.y()));
        break;
    case Glyph::checkCircle: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(inner);
        // The tick's stroke is a ninth of the side, at least 1.2 px, so it is thicker than the
        // outline stroke.
        QPen white(Qt::white, std::max(1.2, s / 9));
        white.setCapStyle(Qt::RoundCap);
        painter.setPen(white);
        QPainterPath tick;
        tick.moveTo(c.x() - s * 0.2, c.y());
        tick.lineTo(c.x() - s * 0.05, c.y() + s * 0.15);
        tick.lineTo(c.x() + s * 0.22, c.y() - s * 0.15);
        // No brush, so the open tick path is only stroked; a brush would fill the triangle its
        // points enclose.
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
        break;
    }
    case Glyph::circle:
        painter.drawEllipse(inner);
        break;
    case Glyph::importDoc: {
        QPainterPath doc;
        // A page 0.6 s wide and 0.84 s tall; the three lines after it draw a downward arrow on the
        // page.
        doc.addRoundedRect(QRectF(box.left() + s * 0.2, box.top() + s * 0.08, s * 0.6, s * 0.84), s * 0.08, s * 0.08);
        painter.drawPath(doc);
        painter.drawLine(QPointF(c.x(), c.y() - s * 0.22), QPointF(c.x(), c.y() + s * 0.2));
        painter.drawLine(QPointF(c.x() - s * 0.14, c.y() + s * 0.06), QPointF(c.x(), c.y() + s * 0.2));
        painter.drawLine(QPointF(c.x() + s * 0.14, c.y() + s * 0.06), QPointF(c.x(), c.y() + s * 0.2));
        break;
    }
    case Glyph::mic:
        painter.drawRoundedRect(QRectF(c.x() - s * 0.13, box.top() + s * 0.1, s * 0.26, s * 0.5), s * 0.13, s * 0.13);
        // Qt arc angles are in sixteenths of a degree. Starting at 180° with a 180° span draws the
        // lower half, which forms the cradle under the capsule.
        painter.drawArc(QRectF(c.x() - s * 0.25, box.top() + s * 0.3, s * 0.5, s * 0.45), 180 * 16, 180 * 16);
        painter.drawLine(QPointF(c.x(), box.top() + s * 0.75), QPointF(c.x(), box.bottom() - s * 0.08));
        break;
    case Glyph::waveform: {
        // Six bar heights as fractions of the side. The bars are placed 0.14 s apart starting at
        // 0.15 s, so the last is at 0.85 s, and each is centred vertically.
        const double heights[] = {0.2, 0.45, 0.7, 0.4, 0.6, 0.3};
        for (int i = 0; i < 6; ++i) {
            const double x = box.left() + s * (0.15 + i * 0.14);
            painter.drawLine(QPointF(x, c.y() - s * heights[i] / 2), QPointF(x, c.y() + s * heights[i] / 2));
        }
        break;
    }
    case Glyph::downloadCircle:
        painter.drawEllipse(inner);
        painter.drawLine(QPointF(c.x(), c.y() - s * 0.22), QPointF(c.x(), c.y() + s * 0.2));
        painter.drawLine(QPointF(c.x() - s * 0.15, c.y() + s * 0.05), QPointF(c.x(), c.y() + s * 0.2));
        painter.drawLine(QPointF(c.x() + s * 0.15, c.y() + s * 0.05), QPointF(c.x(), c.y() + s * 0.2));
        break;
    case Glyph::cpu:
        // A 0.56 s chip body with a 0.24 s core. The loop adds three pins on each side, at offsets
        // of −0.14, 0 and +0.14 s.
        painter.drawRoundedRect(QRectF(c.x() - s * 0.28, c.y() - s * 0.28, s * 0.56, s * 0.56), s * 0.06, s * 0.06);
        painter.drawRect(QRectF(c.x() - s * 0.12, c.y() - s * 0.12, s * 0.24, s * 0.24));
        for (int i = -1; i <= 1; ++i) {
            const double o = i * s * 0.14;
            painter.drawLine(QPointF(c.x() + o, box.top() + s * 0.05), QPointF(c.x() + o, c.y() - s * 0.28));
            painter.drawLine(QPointF(c.x() + o, box.bottom() - s * 0.05), QPointF(c.x() + o, c.y() + s * 0.28));
            painter.drawLine(QPointF(box.left() + s * 0.05, c.y() + o), QPointF(c.x() - s * 0.28, c.y() + o));
            painter.drawLine(QPointF(box.right() - s * 0.05, c.y() + o), QPointF(c.x() + s * 0.28, c.y() + o));
        }
        break;
    case Glyph::lock:
        // The upper half arc, starting at 0° and spanning 180°, forms the shackle. Its two legs
        // run down to the body's top at 0.45 s.
        painter.drawArc(QRectF(c.x() - s * 0.18, box.top() + s * 0.1, s * 0.36, s * 0.4), 0, 180 * 16);
        painter.drawLine(QPointF(c.x() - s * 0.18, box.top() + s * 0.3), QPointF(c.x() - s * 0.18, box.top() + s * 0.45));
        painter.drawLine(QPointF(c.x() + s * 0.18, box.top() + s * 0.3), QPointF(c.x() + s * 0.18, box.top() + s * 0.45));
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(c.x() - s * 0.28, box.top() + s * 0.45, s * 0.56, s * 0.45), s * 0.06, s * 0.06);
        break;
    case Glyph::sparkles: {
        QPainterPath star;
        // A four-pointed star with points at radius 0.42 s. Each quadratic curve is pulled toward
        // the centre, which pinches the sides between the points.
        const double r = s * 0.42;
        star.moveTo(c.x(), c.y() - r);
        star.quadTo(c, QPointF(c.x() + r, c.y()));
        star.quadTo(c, QPointF(c.x(), c.y() + r));
        star.quadTo(c, QPointF(c.x() - r, c.y()));
        star.quadTo(c, QPointF(c.x(), c.y() - r));
        painter.setBrush(colour);
        painter.drawPath(star);
        break;
    }
    case Glyph::scissors:
        // Two finger rings at the bottom corners, with the blades crossing from them up to the
        // top.
        painter.drawEllipse(QRectF(box.left() + s * 0.1, box.bottom() - s * 0.38, s * 0.26, s * 0.26));
        painter.drawEllipse(QRectF(box.right() - s * 0.36, box.bottom() - s * 0.38, s * 0.26, s * 0.26));
        painter.drawLine(QPointF(box.left() + s * 0.32, box.bottom() - s * 0.35), QPointF(box.right() - s * 0.25, box.top() + s * 0.1));
        painter.drawLine(QPointF(box.right() - s * 0.32, box.bottom() - s * 0.35), QPointF(box.left() + s * 0.25, box.top() + s * 0.1));
        break;
    case Glyph::refresh: {
        // The arc is inset another 6% per side and runs from 60° through 290°, leaving a 70° gap
        // at the upper right, where the arrowhead at tip sits.
        painter.drawArc(inner.adjusted(s * 0.06, s * 0.06, -s * 0.06, -s * 0.06), 60 * 16, 290 * 16);
        const QPointF tip(c.x() + s * 0.2, box.top() + s * 0.2);
        painter.drawLine(tip, QPointF(tip.x() - s * 0.02, tip.y() - s * 0.16));
        painter.drawLine(tip, QPointF(tip.x() - s * 0.17, tip.y() + s * 0.03));
        break;
    }
    }
    painter.restore();
}

QIcon glyphIcon(Glyph glyph, const QColor& colour, int size)
{
    // The pixmap is twice the size, with a device pixel ratio of 2: size 16 gives 32×32 pixels but
    // a logical 16×16, which stays sharp on high-density screens.
    const qreal ratio = 2.0;
    QPixmap pixmap(int(size * ratio), int(size * ratio));
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's contents are undefined, so it is cleared to transparent before painting.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintGlyph(painter, glyph, QRectF(0, 0, size, size), colour);
    // Painting ends before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

QLabel* glyphLabel(Glyph glyph, const QColor& colour, int size, QWidget* parent)
{
    // Beside text, so as large as the text makes it.
    const int side = TextSize::pixels(size);
    auto* label = new QLabel(parent);
    // The icon is rendered at the same pixel side as the label's fixed size, so the pixmap fills
    // the label exactly.
    label->setPixmap(glyphIcon(glyph, colour, side).pixmap(side, side));
    label->setFixedSize(side, side);
    return label;
}

QLabel* plainLabel(const QString& text, const QFont& labelFont, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Plain text, so a title containing markup is shown literally and not as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(labelFont);
    return label;
}

WrappingLabel* wrappedLabel(const QString& text, const QFont& labelFont, QWidget* parent)
{
    auto* label = new WrappingLabel(parent);
    // The same plain-text rule as plainLabel, on the label that wraps its lines.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(labelFont);
    return label;
}

void setForeground(QWidget* widget, const QColor& colour)
{
    // WindowText, Text and ButtonText are all set, so the colour applies whichever of these roles
    // the widget draws its text with.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

} // namespace talvoro::TranscriptStyle
