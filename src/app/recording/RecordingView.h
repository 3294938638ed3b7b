#pragma once
// The Record tab: banners, title field, microphone picker, the record control
// with its timer and caption, and the two level meters. It keeps no
// recording state: everything is read from the recording model, and every
// action is a call into it.
#include "app/shortcut/ShortcutStatus.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShortcut;
class QStackedWidget;
class QVBoxLayout;
class QGraphicsOpacityEffect;

namespace talvoro {

class ElapsedTimeLabel;
class LevelBars;
class NoticeBanner;
class RecordButton;
class RecordingViewModel;

class RecordingView : public QWidget {
    Q_OBJECT
public:
    explicit RecordingView(RecordingViewModel& model, QWidget* parent = nullptr);

    void setShortcutStatus(const ShortcutStatus& status);
    const ShortcutStatus& shortcutStatus() const { return shortcut_; }

    // Where the keyboard starts on this screen: the record button.
    QWidget* mainControl() const;

    // For tests and screenshots.
    QString captionText() const;
    RecordButton* recordButton() const { return recordButton_; }
    LevelBars* micMeter() const { return micMeter_; }
    LevelBars* systemMeter() const { return systemMeter_; }
    QShortcut* fallbackShortcut() const { return fallback_; }
    QLineEdit* titleField() const { return title_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    static QString systemAudioText(bool recording, bool serverReachable);
    void buildBanners(QVBoxLayout* column);
    QWidget* buildInputRows();
    QWidget* buildRecordControl();
    QWidget* buildMeters();
    void refreshNotice();
    void refreshMessages();
    void refreshDevices();
    void refreshState();
    void refreshCaption();
    void refreshFallback();

    RecordingViewModel& model_;
    ShortcutStatus shortcut_;

    NoticeBanner* noServerBanner_ = nullptr;
    NoticeBanner* noMicBanner_ = nullptr;
    NoticeBanner* permissionBanner_ = nullptr;
    QWidget* messageBox_ = nullptr;
    QVBoxLayout* messageLayout_ = nullptr;
    QLineEdit* title_ = nullptr;
    QWidget* inputRows_ = nullptr;
    QGraphicsOpacityEffect* inputOpacity_ = nullptr;
    QStackedWidget* micCell_ = nullptr;
    QComboBox* micPicker_ = nullptr;
    QLabel* noMicText_ = nullptr;
    QLabel* systemDot_ = nullptr;
    QLabel* systemText_ = nullptr;
    QLabel* systemSide_ = nullptr;
    RecordButton* recordButton_ = nullptr;
    QStackedWidget* status_ = nullptr;
    ElapsedTimeLabel* elapsed_ = nullptr;
    QPushButton* pauseButton_ = nullptr;
    QLabel* caption_ = nullptr;
    LevelBars* micMeter_ = nullptr;
    LevelBars* systemMeter_ = nullptr;
    QShortcut* fallback_ = nullptr;
};

} // namespace talvoro
