#pragma once
// One clickable line of the tray panel: its inside is any row of labels; the
// whole rounded area reacts, turning indigo with white text and icons while
// the pointer is over it or the keyboard has moved the focus to it.
#include <QAbstractButton>

#include <utility>
#include <vector>

class QBoxLayout;
class QHBoxLayout;
class QLabel;

namespace talvoro {

class MenuRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit MenuRow(const QString& accessibleName, QWidget* parent = nullptr);

    QHBoxLayout* row() const { return row_; }
    // A label in the row, its size in points (TextSize); secondary ones use
    // the hint colour.
    QLabel* addLabel(const QString& text, qreal points, bool secondary = false, QFont::Weight weight = QFont::Normal,
                     QBoxLayout* into = nullptr);
    // A one-colour icon in the row, `points` across beside the text (grown
    // with it), drawn white while the row is lit.
    QLabel* addIcon(const QString& path, int points);
    void setIconPath(QLabel* icon, const QString& path);
    bool isHovering() const { return hovering_; }
    bool isLit() const { return hovering_ || keyboardFocus_; }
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
    // Focus that arrived by mouse or by a row vanishing (after Stop) is not
    // shown: only the row under the pointer lights up then.
    bool keyboardFocus_ = false;
    std::vector<std::pair<QLabel*, bool>> labels_;
    struct Icon {
        QLabel* label;
        QString path;
        int side;
    };
    std::vector<Icon> icons_;
};

} // namespace talvoro
