#pragma once
// One clickable line of the tray panel: its inside is any row of labels; the
// whole rounded area reacts, turning accent-coloured with white text while
// the pointer is over it or it has keyboard focus.
#include <QAbstractButton>

class QBoxLayout;
class QHBoxLayout;
class QLabel;

namespace talvoro {

class MenuRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit MenuRow(const QString& accessibleName, QWidget* parent = nullptr);

    QHBoxLayout* row() const { return row_; }
    // A label in the row; secondary ones use the hint colour.
    QLabel* addLabel(const QString& text, qreal pixelSize, bool secondary = false, QFont::Weight weight = QFont::Normal,
                     QBoxLayout* into = nullptr);
    bool isHovering() const { return hovering_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void recolour();

    QHBoxLayout* row_ = nullptr;
    bool hovering_ = false;
    std::vector<std::pair<QLabel*, bool>> labels_;
};

} // namespace talvoro
