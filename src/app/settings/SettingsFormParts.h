#pragma once
// Building blocks the settings panes share: grouped sections with a header
// and a footer, and a status line made of a tinted symbol and a text.
#include <QColor>
#include <QLabel>
#include <QString>

class QGroupBox;
class QFormLayout;
class QVBoxLayout;
class QWidget;

namespace talvoro {
class WrappingLabel;
}

namespace talvoro::settingsform {

// The colours of the status lines.
QColor green();
QColor red();
QColor yellow();
QColor indigo();
QColor secondary(const QWidget* widget);

// A section: a group box with a form inside, added to `pane`, followed by
// its footer (caption size, secondary colour) when one is given.
QFormLayout* addSection(QVBoxLayout* pane, const QString& header, const QString& footer = {},
                        const QString& footerIcon = {});

// A small caption-sized, word-wrapped label.
QLabel* captionLabel(const QString& text, QWidget* parent = nullptr);

// A label with an icon from the program's resources (/icons/NAME.svg) tinted
// with `colour`, followed by its text in that colour.
class StatusLabel : public QWidget {
public:
    explicit StatusLabel(QWidget* parent = nullptr);
    // `scale` is relative to the application font (captions use 0.85).
    void set(const QString& icon, const QString& text, const QColor& colour, qreal scale = 1.0, bool bold = false);
    QString text() const;

private:
    QLabel* icon_;
    WrappingLabel* text_;
};

// A label with the whole message, coloured; hidden while the text is empty.
void setMessage(WrappingLabel* label, const QString& text, const QColor& colour);

} // namespace talvoro::settingsform
