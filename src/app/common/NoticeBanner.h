#pragma once
// One banner of the Record tab: an icon, a wrapping text and a small button,
// on a tinted rounded background 456 points wide (TextSize).
#include <QColor>
#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;

namespace talvoro {

class WrappingLabel;

class NoticeBanner : public QFrame {
    Q_OBJECT
public:
    struct Style {
        QString icon;   // resource path
        QColor colour;  // the tint
        qreal fill;     // background opacity
        qreal border;   // border opacity
    };
    NoticeBanner(const Style& style, const QString& richText, QWidget* parent = nullptr);

    QPushButton* button() const { return button_; }
    QString text() const;
    void setText(const QString& richText);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style style_;
    WrappingLabel* text_ = nullptr;
    QPushButton* button_ = nullptr;
};

} // namespace talvoro
