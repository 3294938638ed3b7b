/*
 * Builds the General tab's shortcut section and keeps it in step with a HotkeyManager. Clicks on
 * the switch, the capture button and Reset go straight to the manager or to the pane's
 * ShortcutRecorder. The change signals of the manager and the recorder all lead to refresh(),
 * which rereads the enabled state, the combination, the capture state and the refusal, and sets
 * every widget from them. Fonts are scaled from the pane's body size, so the section follows the
 * desktop's text size.
 */
#include "app/settings/GeneralPane.h"

#include "app/settings/ShortcutRecorder.h"
#include "app/shortcut/HotkeyManager.h"
#include "app/common/WrappingLabel.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace talvoro {

namespace {

// The advice differs: another combination may be free, but where the desktop
// lets no application hold one, none is.
QString refusalNote(ShortcutRefusal refusal)
{
    // Only noGlobalShortcuts gets the desktop-wide note; any other refusal gets the
    // taken-combination note.
    if (refusal == ShortcutRefusal::noGlobalShortcuts)
        return GeneralPane::tr("This desktop lets no app set a global shortcut. Inside Talvoro it still works.");
    return GeneralPane::tr("This combination is already taken by another app \u2014 pick a different one. "
                           "Inside Talvoro it still works.");
}

} // namespace

GeneralPane::GeneralPane(HotkeyManager& hotkeys, QWidget* parent)
    : QWidget(parent), hotkeys_(hotkeys), recorder_(new ShortcutRecorder(hotkeys, this))
{
    setObjectName(QStringLiteral("generalPane"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 16, 20, 16);
    outer->setSpacing(6);

    auto* header = new QLabel(tr("Recording Shortcut"), this);
    QFont headerFont = header->font();
    headerFont.setBold(true);
    header->setFont(headerFont);
    outer->addWidget(header);

    // One grouped section: the rows sit on a panel of their own.
    auto* section = new QFrame(this);
    section->setObjectName(QStringLiteral("shortcutSection"));
    section->setFrameShape(QFrame::StyledPanel);
    section->setAutoFillBackground(true);
    section->setBackgroundRole(QPalette::Base);
    auto* rows = new QVBoxLayout(section);
    rows->setContentsMargins(12, 10, 12, 10);
    rows->setSpacing(10);
    outer->addWidget(section);

    enabledSwitch_ = new QCheckBox(tr("Global recording shortcut"), section);
    enabledSwitch_->setAccessibleName(tr("Global recording shortcut"));
    rows->addWidget(enabledSwitch_);

    shortcutRow_ = new QWidget(section);
    auto* shortcutLayout = new QHBoxLayout(shortcutRow_);
    shortcutLayout->setContentsMargins(0, 0, 0, 0);
    shortcutLayout->setSpacing(8);
    shortcutLabel_ = new QLabel(tr("Shortcut"), shortcutRow_);
    shortcutLayout->addWidget(shortcutLabel_);
    shortcutLayout->addStretch(1);
    captureButton_ = new QPushButton(shortcutRow_);
    captureButton_->setObjectName(QStringLiteral("captureShortcut"));
    captureButton_->setAccessibleName(tr("Shortcut"));
    // Sizes relative to the desktop's body text (a 13-point body here would
    // give 12 for the combination and 11 for the note).
    const qreal body = font().pointSizeF() > 0 ? font().pointSizeF() : 10.0;
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(body * 12.0 / 13.0);
    captureButton_->setFont(mono);
    // Wide enough for the capture prompt, so the button keeps its width.
    captureButton_->setMinimumWidth(
        std::max(130, QFontMetrics(mono).horizontalAdvance(tr("Press keys\u2026 (Esc cancels)")) + 24));
    // The label becomes the button's buddy, so it names the button and passes focus to it.
    shortcutLabel_->setBuddy(captureButton_);
    shortcutLayout->addWidget(captureButton_, 0, Qt::AlignVCenter);
    resetButton_ = new QPushButton(tr("Reset"), shortcutRow_);
    resetButton_->setObjectName(QStringLiteral("resetShortcut"));
    resetButton_->setAccessibleName(tr("Reset"));
    QFont small = resetButton_->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    resetButton_->setFont(small);
    shortcutLayout->addWidget(resetButton_, 0, Qt::AlignVCenter);
    rows->addWidget(shortcutRow_);

    conflictNote_ = new QWidget(section);
    conflictNote_->setObjectName(QStringLiteral("shortcutConflict"));
    auto* noteLayout = new QHBoxLayout(conflictNote_);
    noteLayout->setContentsMargins(0, 0, 0, 0);
    noteLayout->setSpacing(6);
    auto* noteIcon = new QLabel(conflictNote_);
    noteIcon->setPixmap(QIcon(QStringLiteral(":/icons/shortcut-conflict.svg")).pixmap(14, 14));
    noteIcon->setAlignment(Qt::AlignTop);
    noteLayout->addWidget(noteIcon);
    // This first text is replaced on every refresh(), since the refusal can change.
    auto* noteLabel = conflictText_ = new WrappingLabel(refusalNote(hotkeys_.refusal()), conflictNote_);
    QFont noteFont = noteLabel->font();
    noteFont.setPointSizeF(body * 11.0 / 13.0);
    noteLabel->setFont(noteFont);
    // A dark yellow that stays readable on a light background.
    noteLabel->setStyleSheet(QStringLiteral("color: #b58900;"));
    noteLayout->addWidget(noteLabel, 1);
    rows->addWidget(conflictNote_);

    auto* footer = new WrappingLabel(
        tr("Starts/stops recording system-wide \u2014 even while Zoom, Teams or Chrome is in front. Click the "
           "shortcut, then press your combination (at least one of Super, Alt, Ctrl required). Default is "
           "Ctrl+Shift+Super+R to avoid Chrome's hard-reload Ctrl+Shift+R."),
        this);
    footer->setObjectName(QStringLiteral("shortcutFooter"));
    footer->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = footer->font();
    // The footer is 0.85 of its own font, unlike the body-relative sizes above.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    footer->setFont(caption);
    outer->addWidget(footer);
    outer->addStretch(1);

    connect(enabledSwitch_, &QCheckBox::toggled, this, [this](bool on) {
        // Only an actual change is passed on, so the manager gets no redundant assignment.
        if (on != hotkeys_.isEnabled())
            hotkeys_.setEnabled(on);
    });
    connect(captureButton_, &QPushButton::clicked, this, [this] {
        // The one button both starts and ends a capture.
        if (recorder_->isCapturing())
            recorder_->stopCapture();
        else
            recorder_->startCapture();
    });
    connect(resetButton_, &QPushButton::clicked, this,
            [this] { hotkeys_.setShortcut(RecordingShortcut::defaultShortcut()); });
    connect(&hotkeys_, &HotkeyManager::isEnabledChanged, this, &GeneralPane::refresh);
    connect(&hotkeys_, &HotkeyManager::shortcutChanged, this, &GeneralPane::refresh);
    connect(&hotkeys_, &HotkeyManager::refusalChanged, this, &GeneralPane::refresh);
    connect(recorder_, &ShortcutRecorder::isCapturingChanged, this, &GeneralPane::refresh);
    // Runs once here so the widgets show the manager's state from the start.
    refresh();
}

void GeneralPane::refresh()
{
    const bool enabled = hotkeys_.isEnabled();
    {
        // Blocks toggled while the box is set, so showing the state does not feed back into the
        // manager.
        const QSignalBlocker blocker(enabledSwitch_);
        enabledSwitch_->setChecked(enabled);
    }
    // With the shortcut off, the combination row is hidden.
    shortcutRow_->setVisible(enabled);
    const RecordingShortcut shortcut = hotkeys_.shortcut();
    // While capturing, the button shows the prompt in place of the combination.
    captureButton_->setText(recorder_->isCapturing() ? tr("Press keys\u2026 (Esc cancels)")
                                                     : shortcut.displayString());
    captureButton_->setAccessibleDescription(captureButton_->text());
    resetButton_->setEnabled(!shortcut.isDefault());
    conflictText_->setText(refusalNote(hotkeys_.refusal()));
    // The note shows only while the shortcut is on and its registration failed.
    conflictNote_->setVisible(enabled && hotkeys_.registrationFailed());
}

void GeneralPane::hideEvent(QHideEvent* event)
{
    // Ends any capture before the pane goes out of view.
    recorder_->stopCapture();
    QWidget::hideEvent(event);
}

} // namespace talvoro
