#pragma once
// A read-only box for a short configuration text that holds long paths: it
// is as tall as its wrapped lines (it never scrolls), and a path breaks after
// a slash before it would break inside a name. Copying from it gives the
// text exactly as set.
#include <QPlainTextEdit>

namespace talvoro {

class SnippetBox : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit SnippetBox(QWidget* parent = nullptr);

    void setSnippet(const QString& text);
    const QString& snippet() const { return snippet_; }

protected:
    QMimeData* createMimeDataFromSelection() const override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();

    QString snippet_;
};

} // namespace talvoro
