#pragma once
// The large round start/stop button of the Record tab: a red core that turns
// from a circle into a rounded square while recording, a ring around it and
// an expanding halo. The halo animates only while recording and shown.
#include "app/common/AnimationClock.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QPixmap>
#include <QVariantAnimation>

#include <map>

namespace talvoro {

class RecordButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RecordButton(QWidget* parent = nullptr);

    void setRecording(bool recording);
    bool isRecording() const { return recording_; }
    // Grey look; clicks and the hover growth are off.
    void setDisabledLook(bool disabled);
    bool isDisabledLook() const { return disabledLook_; }
    bool isHaloAnimating() const { return halo_.isActive(); }
    // Still turning between circle and square after a start or stop.
    bool isChangingShape() const { return morph_animation_.state() == QAbstractAnimation::Running; }
    // Frames that changed the halo, since the button was made.
    int haloFrames() const { return haloFrames_; }

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateHalo();
    void advanceHalo();
    void updateAccessibleName();
    // The button without its halo, while nothing but the halo animates.
    const QPixmap& body();
    // The halo's ring at its current radius, for the given hover scale.
    const QPixmap& haloRing(qreal scale);
    void paintBody(QPainter& painter, qreal scale);

    bool recording_ = false;
    bool disabledLook_ = false;
    bool hovering_ = false;
    bool keyboardFocus_ = false;
    qreal morph_ = 0.0; // 0 circle (idle) .. 1 rounded square (recording)
    qreal hoverScale_ = 1.0;
    qreal haloPhase_ = 0.0;
    QVariantAnimation morph_animation_;
    QVariantAnimation hover_animation_;
    AnimationSubscription halo_;
    QElapsedTimer haloClock_;
    int haloFrames_ = 0;
    // What the cached body was drawn for.
    struct BodyLook {
        qreal morph = -1, scale = 0, ratio = 0;
        bool disabled = false, focusRing = false;
        QRgb text = 0, highlight = 0;
        bool operator==(const BodyLook&) const = default;
    };
    QPixmap body_;
    BodyLook bodyLook_;
    std::map<int, QPixmap> haloRings_; // by radius in device pixels
    qreal haloRatio_ = 0;
    qreal haloScale_ = 0;
};

} // namespace talvoro
