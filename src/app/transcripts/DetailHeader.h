#pragma once
// The top of a shown recording: its title, the meta line and, outside a
// running transcription, the three actions.
#include "app/common/ElidingLabel.h"
#include "app/common/WrappingLabel.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace talvoro {

class DetailHeader : public QWidget {
    Q_OBJECT
public:
    DetailHeader(bool showActions, QWidget* parent = nullptr);

    void setRecording(const QString& title, const QString& meta);
    void setRetranscribeEnabled(bool enabled);

    ElidingLabel* titleLabel() const { return title_; }
    WrappingLabel* metaLabel() const { return meta_; }
    QPushButton* summarizeButton() const { return summarize_; }
    QPushButton* trimButton() const { return trim_; }
    QPushButton* retranscribeButton() const { return retranscribe_; }

signals:
    void summarizeRequested();
    void trimRequested();
    void retranscribeRequested();

private:
    ElidingLabel* title_;
    WrappingLabel* meta_;
    QPushButton* summarize_ = nullptr;
    QPushButton* trim_ = nullptr;
    QPushButton* retranscribe_ = nullptr;
};

} // namespace talvoro
