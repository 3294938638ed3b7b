#pragma once
// A one-line label that shows as much of its text as its width allows, cut
// with "…" where it is too narrow, instead of losing the end unmarked. The
// label keeps the whole text: text() returns it, it is the accessible name,
// and while the text is cut it is also the tooltip. Shown whole, it paints
// as a plain QLabel, so selecting with the mouse works as usual.
#include <QLabel>

namespace talvoro {

class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

    // Hides QLabel::setText: the accessible name and tooltip follow the text.
    void setText(const QString& text);
    bool isElided() const;
    QString shownText() const;

    // As narrow as the ellipsis; the text's own width stays the size hint.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateToolTip();

    Qt::TextElideMode mode_;
};

} // namespace talvoro
