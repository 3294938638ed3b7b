/*
 * Builds the banner's row once in the constructor and keeps the text label and the button for
 * later. setText updates the shown text and the accessible description together. paintEvent draws
 * the tinted rounded background from the style's colour, with separate opacities for the fill and
 * the border.
 */
#include "app/common/NoticeBanner.h"

#include "app/common/TextSize.h"
#include "app/common/WrappingLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace talvoro {

NoticeBanner::NoticeBanner(const Style& style, const QString& richText, QWidget* parent)
    : QFrame(parent), style_(style)
{
    setFixedWidth(TextSize::pixels(456));
    setAccessibleName(tr("Notice"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 9, 12, 9);
    layout->setSpacing(10);
    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(style.icon).pixmap(TextSize::pixels(18), TextSize::pixels(18)));
    icon->setAccessibleName(tr("Notice icon"));
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    text_ = new WrappingLabel(this);
    text_->setTextFormat(Qt::RichText);
    text_->setFont(TextSize::font(12));
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text_, 1);
    layout->addSpacing(8);
    button_ = new QPushButton(this);
    // Not auto-default, so Enter in a dialog around the banner does not press this button.
    button_->setAutoDefault(false);
    layout->addWidget(button_, 0, Qt::AlignVCenter);
    setText(richText);
}

QString NoticeBanner::text() const { return text_->text(); }

void NoticeBanner::setText(const QString& richText)
{
    text_->setText(richText);
    QString plain = richText;
    // The description drops the bold tags, so "<b>3</b> files" reads as "3 files".
    plain.remove(QStringLiteral("<b>")).remove(QStringLiteral("</b>"));
    setAccessibleDescription(plain);
}

void NoticeBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = style_.colour;
    fill.setAlphaF(style_.fill);
    QColor border = style_.colour;
    border.setAlphaF(style_.border);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    // Inset by half a pixel so the 1-pixel border falls on whole pixels inside the widget, with
    // corners rounded by 9.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
}

} // namespace talvoro
