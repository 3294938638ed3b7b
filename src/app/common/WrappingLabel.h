#pragma once
// A word-wrapped label that always asks for the height its text needs at the
// width it was given. Qt's layouts work out a wrapped label's height for the
// width they offer, which is not always the width it gets (an aligned item or
// a widget of fixed width inside a wider layout), and the label then loses
// its last lines. This label instead reports the height for its real width as
// its minimum and asks for a new layout whenever that width changes.
//
// A word wider than the label (a file name, a path, an id) is shown with a
// break offered after each "-", "_", "/" and "." inside it, where the line
// breaker would not break it by itself (before a digit, say), so it wraps
// instead of running past the edge. The breaks are in the shown text only:
// text(), the accessible name and a copy of the selection give the text as
// it was set.
#include <QClipboard>
#include <QLabel>

namespace talvoro {

class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(QWidget* parent = nullptr);
    WrappingLabel(const QString& text, QWidget* parent = nullptr);

    // Hide QLabel's: the text as set, not as shown.
    void setText(const QString& text);
    QString text() const { return text_; }

    bool hasHeightForWidth() const override { return false; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool isRich() const;
    void showText();
    void showTextAgain();
    bool showsBreaks() const { return shown_ != text_; }
    void copySelection(QClipboard::Mode mode) const;
    void keepSelectionClean() const;

    QString text_;  // as set
    QString shown_; // as handed to QLabel
};

} // namespace talvoro
