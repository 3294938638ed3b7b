#pragma once
// A word-wrapped label that always asks for the height its text needs at the
// width it was given. Qt's layouts work out a wrapped label's height for the
// width they offer, which is not always the width it gets (an aligned item or
// a widget of fixed width inside a wider layout), and the label then loses
// its last lines. This label instead reports the height for its real width as
// its minimum and asks for a new layout whenever that width changes.
#include <QLabel>

namespace talvoro {

class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(QWidget* parent = nullptr);
    WrappingLabel(const QString& text, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return false; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace talvoro
