/*
 * Builds the shared pieces of the settings panes: fixed accent colours, a muted text colour taken
 * from a widget's palette, caption labels, form sections and a status row. addSection creates a
 * group box holding a form layout and adds it to the pane's vertical layout. When a footer is
 * given, it appends either a plain caption or a StatusLabel under the box. StatusLabel pairs an
 * icon label with a wrapping text label; set() sizes the icon from the chosen font's line height
 * and tints the SVG by replacing its currentColor. setMessage colours a WrappingLabel and passes
 * its text to showMessage, giving no value for an empty text.
 */
#include "app/settings/SettingsFormParts.h"

#include "app/common/MessageLine.h"
#include "app/common/WrappingLabel.h"

#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace talvoro::settingsform {

QColor green() { return QColor(0x28, 0xa7, 0x45); }
QColor red() { return QColor(0xd7, 0x2c, 0x2c); }
QColor yellow() { return QColor(0xd9, 0xa4, 0x06); }
QColor indigo() { return QColor(0x58, 0x56, 0xd6); }

QColor secondary(const QWidget* widget)
{
    // With no widget the base is black; either way the hue is kept and the colour is made 60 %
    // opaque, so it reads as a dimmer form of the text colour.
    QColor colour = widget ? widget->palette().color(QPalette::WindowText) : QColor(Qt::black);
    colour.setAlphaF(0.6f);
    return colour;
}

QLabel* captionLabel(const QString& text, QWidget* parent)
{
    auto* label = new WrappingLabel(text, parent);
    QFont font = label->font();
    // Scales the label's own size, e.g. an 11-point font becomes 9.35 points.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondary(label));
    label->setPalette(palette);
    return label;
}

QFormLayout* addSection(QVBoxLayout* pane, const QString& header, const QString& footer, const QString& footerIcon)
{
    auto* box = new QGroupBox(header);
    // A section without a header still gets an accessible name: the first 40 characters of its
    // footer stand in for it.
    box->setAccessibleName(header.isEmpty() ? footer.left(40) : header);
    auto* form = new QFormLayout(box);
    // Fields stretch across the box's width instead of keeping their size hints.
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    pane->addWidget(box);
    if (!footer.isEmpty()) {
        if (footerIcon.isEmpty()) {
            pane->addWidget(captionLabel(footer));
        } else {
            auto* line = new StatusLabel;
            // The footer line uses the same 0.85 caption scale and muted colour as captionLabel,
            // with its icon tinted to match.
            line->set(footerIcon, footer, secondary(line), 0.85);
            pane->addWidget(line);
        }
    }
    // Callers add their rows to the returned form, which belongs to the group box.
    return form;
}

namespace {

QPixmap tintedIcon(const QString& name, const QColor& colour, int size, qreal ratio)
{
    QFile file(QStringLiteral(":/icons/%1.svg").arg(name));
    // A resource that cannot be opened gives a null pixmap, so the icon label shows nothing.
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray svg = file.readAll();
    // Every literal currentColor in the SVG becomes the colour as #rrggbb; that form has no alpha,
    // so transparency is applied through the painter's opacity below.
    svg.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    // Allocated in device pixels (e.g. size 16 at ratio 2.0 gives 32 × 32), then marked with the
    // ratio so it is drawn at 16 logical pixels.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setOpacity(colour.alphaF());
    // With no target rectangle the SVG is scaled to fill the whole pixmap.
    renderer.render(&painter);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

} // namespace

StatusLabel::StatusLabel(QWidget* parent) : QWidget(parent), icon_(new QLabel(this)), text_(new WrappingLabel(this))
{
    // A margin-free row, 5 pixels between the items; only the text stretches, and the icon is
    // top-aligned so it stays beside the first line when the text wraps.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    row->addWidget(icon_, 0, Qt::AlignTop);
    row->addWidget(text_, 1);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void StatusLabel::set(const QString& icon, const QString& text, const QColor& colour, qreal scale, bool bold)
{
    // The base is this widget's own font, not text_'s, so repeated calls scale from the same size
    // instead of compounding.
    QFont font = QWidget::font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    text_->setFont(font);
    text_->setText(text);
    QPalette palette = text_->palette();
    palette.setColor(QPalette::WindowText, colour);
    text_->setPalette(palette);
    // The icon is as tall as one line of the scaled font, so it follows both scale and bold.
    const int size = QFontMetrics(font).height();
    icon_->setPixmap(icon.isEmpty() ? QPixmap() : tintedIcon(icon, colour, size, devicePixelRatioF()));
    // A hidden icon takes no room in the row, so the text starts at the left edge.
    icon_->setVisible(!icon.isEmpty());
    setAccessibleName(text);
}

QString StatusLabel::text() const { return text_->text(); }

void setMessage(WrappingLabel* label, const QString& text, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    // An empty text is passed on as no message at all.
    showMessage(label, text.isEmpty() ? std::nullopt : std::optional(text));
}

} // namespace talvoro::settingsform
