/*
 * Builds the Record tab as one centred column in a scroll area. The column holds notice banners
 * and dismissible messages, a title field, the input rows, the record button with its status,
 * pause button and caption, and two level meters. The view keeps no recording state of its own:
 * each model signal goes to a refresh method that rewrites one slice of the widgets from the
 * model. The constructor runs all of these once so the first paint matches the model. User actions
 * go straight back to the model: title edits, device choice, record, pause, dismiss and refresh. A
 * window-level shortcut stands in for a refused global one and is enabled only while the tab is
 * shown.
 */
#include "app/recording/RecordingView.h"

#include "app/common/Dot.h"
#include "app/recording/ElapsedTimeLabel.h"
#include "app/recording/LevelBars.h"
#include "app/common/NoticeBanner.h"
#include "app/common/PulsingDot.h"
#include "app/recording/RecordButton.h"
#include "app/recording/RecordingViewModel.h"
#include "app/common/SecondaryText.h"
#include "app/common/TextSize.h"
#include "core/DisplayText.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace talvoro {

namespace {

const QColor red(255, 59, 48);
const QColor orange(255, 149, 0);
const QColor indigo(88, 86, 214);
const QColor teal(48, 176, 199);

// The width of the banners, the input rows and the meters, grown with the
// text they hold.
int columnWidth() { return TextSize::pixels(456); }

QFont timerFont() { return TextSize::monospaced(30, QFont::Medium); }

// A symbol beside text, as large as the text makes it.
QLabel* iconLabel(const QString& icon, int side, QWidget* parent)
{
    // The symbol is rendered once, at the scaled size, when the label is made.
    const int pixels = TextSize::pixels(side);
    auto* label = new QLabel(parent);
    label->setPixmap(QIcon(icon).pixmap(pixels, pixels));
    return label;
}

} // namespace

RecordingView::RecordingView(RecordingViewModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setObjectName(QStringLiteral("recordingView"));
    setAccessibleName(tr("Record"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Only a frame for the column: the keyboard stops at the controls in it,
    // and the focus keeps them in view as it moves.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);

    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    // Side margins are zero because each row is centred by its own alignment in the column.
    column->setContentsMargins(0, 30, 0, 30);
    column->setSpacing(0);
    column->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    buildBanners(column);

    title_ = new QLineEdit(content);
    title_->setPlaceholderText(tr("Recording title (optional)"));
    title_->setAccessibleName(tr("Recording title"));
    title_->setFixedWidth(TextSize::pixels(432));
    title_->setMaxLength(int(DisplayText::titleLimit)); // the recorder refuses longer titles
    title_->setText(model_.title());
    // Any change of the text counts, not only typing: an input method or a
    // screen reader may set it.
    connect(title_, &QLineEdit::textChanged, &model_, &RecordingViewModel::setTitle);
    connect(&model_, &RecordingViewModel::titleChanged, this, [this] {
        // Only a differing title is written back, so the echo of the user's own edit does not
        // reset the field's cursor and the two signals cannot bounce.
        if (title_->text() != model_.title()) title_->setText(model_.title());
    });
    column->addWidget(title_, 0, Qt::AlignHCenter);

    column->addSpacing(16);
    column->addWidget(buildInputRows(), 0, Qt::AlignHCenter);
    column->addSpacing(28);
    column->addWidget(buildRecordControl(), 0, Qt::AlignHCenter);
    column->addSpacing(14);
    column->addWidget(buildMeters(), 0, Qt::AlignHCenter);
    // The stretch takes the spare height so the column stays at the top.
    column->addStretch(1);
    scroll->setWidget(content);

    // The in-window substitute for a refused global shortcut: the same keys,
    // only while this tab shows and the window is active. Holding the keys
    // down never repeats the toggle.
    fallback_ = new QShortcut(this);
    fallback_->setContext(Qt::WindowShortcut);
    fallback_->setAutoRepeat(false);
    connect(fallback_, &QShortcut::activated, &model_, &RecordingViewModel::toggleRecording);

    // A device or server change can alter the picker, the banners and the button together, so all
    // three are refreshed, in that order.
    const auto devicesChanged = [this] {
        refreshDevices();
        refreshNotice();
        refreshState();
    };
    connect(&model_, &RecordingViewModel::devicesChanged, this, devicesChanged);
    connect(&model_, &RecordingViewModel::soundServerReachableChanged, this, devicesChanged);
    connect(&model_, &RecordingViewModel::selectedDeviceIDChanged, this, &RecordingView::refreshDevices);
    connect(&model_, &RecordingViewModel::micAccessDeniedChanged, this, [this] {
        refreshNotice();
        refreshState();
    });
    connect(&model_, &RecordingViewModel::messagesChanged, this, &RecordingView::refreshMessages);
    connect(&model_, &RecordingViewModel::isRecordingChanged, this, &RecordingView::refreshState);
    connect(&model_, &RecordingViewModel::isPausedChanged, this, &RecordingView::refreshState);
    // A toggle in flight changes only the caption text.
    connect(&model_, &RecordingViewModel::toggleInFlightChanged, this, &RecordingView::refreshCaption);

    refreshDevices();
    refreshNotice();
    refreshMessages();
    refreshState();
    // The fallback is refreshed last; it reads isVisible, which is false during construction, so
    // it starts disabled until showEvent.
    refreshFallback();
}

void RecordingView::buildBanners(QVBoxLayout* column)
{
    // A notice whose button lists the devices again.
    const auto checkAgainBanner = [this](const NoticeBanner::Style& style, const QString& text, const QString& name) {
        auto* banner = new NoticeBanner(style, text, this);
        banner->button()->setIcon(QIcon(QStringLiteral(":/icons/refresh.svg")));
        banner->button()->setToolTip(name);
        banner->button()->setAccessibleName(name);
        connect(banner->button(), &QPushButton::clicked, &model_, &RecordingViewModel::refreshDevices);
        return banner;
    };
    noServerBanner_ = checkAgainBanner(
        {QStringLiteral(":/icons/warning.svg"), QColor(255, 204, 0), 0.13, 0.28},
        tr("<b>No sound server.</b> PulseAudio or PipeWire is not running or cannot be reached, so Talvoro can "
           "record neither your microphone nor system audio. Start it, then check again."),
        tr("Check again for the sound server"));
    noMicBanner_ = checkAgainBanner(
        {QStringLiteral(":/icons/mic-slash.svg"), palette().color(QPalette::WindowText), 0.05, 0.1},
        tr("<b>No microphone found.</b> This computer has no microphone — connect a headset, a USB mic, or a "
           "Bluetooth headset. Recording will capture <b>system audio only</b> (the participants’ side) until then."),
        tr("Check again for microphones"));

    // This banner's button opens the desktop sound settings instead of checking again.
    permissionBanner_ = new NoticeBanner(
        {QStringLiteral(":/icons/warning.svg"), QColor(255, 204, 0), 0.13, 0.28},
        tr("<b>Microphone access is off.</b> Talvoro can’t record your side until access is granted."), this);
    permissionBanner_->button()->setText(tr("Open Settings…"));
    permissionBanner_->button()->setAccessibleName(tr("Open Settings…"));
    connect(permissionBanner_->button(), &QPushButton::clicked, this, [] {
        // The desktop's sound settings, where input devices are allowed.
        QDesktopServices::openUrl(QUrl(QStringLiteral("settings://sound")));
    });

    column->addWidget(noServerBanner_, 0, Qt::AlignHCenter);
    column->addWidget(noMicBanner_, 0, Qt::AlignHCenter);
    column->addWidget(permissionBanner_, 0, Qt::AlignHCenter);
    // This zero-height spacer right after the permission banner is the gap that refreshNotice
    // grows to 16 when any banner shows; it must stay directly after that banner.
    column->addSpacing(0);

    // Messages live in their own box so refreshMessages can rebuild them without touching the
    // fixed banners.
    messageBox_ = new QWidget(this);
    messageLayout_ = new QVBoxLayout(messageBox_);
    messageLayout_->setContentsMargins(0, 0, 0, 0);
    messageLayout_->setSpacing(16);
    column->addWidget(messageBox_, 0, Qt::AlignHCenter);
}

QWidget* RecordingView::buildInputRows()
{
    inputRows_ = new QWidget(this);
    // As wide as the column, wider only where the desktop's font needs more
    // room.
    inputRows_->setMinimumWidth(columnWidth());
    auto* grid = new QGridLayout(inputRows_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(11);
    const QFont base = TextSize::font(13);

    auto* micLabel = new QLabel(tr("Microphone"), inputRows_);
    micLabel->setFont(base);
    setSecondary(micLabel);
    grid->addWidget(micLabel, 0, 0, Qt::AlignRight | Qt::AlignVCenter);

    // Page 0 is the picker with its refresh button and page 1 the no-microphone row;
    // refreshDevices picks one.
    micCell_ = new QStackedWidget(inputRows_);
    auto* pickerRow = new QWidget(micCell_);
    auto* pickerLayout = new QHBoxLayout(pickerRow);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(8);
    micPicker_ = new QComboBox(pickerRow);
    micPicker_->setFont(base);
    micPicker_->setAccessibleName(tr("Microphone"));
    micPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated fires only on a user's choice, so refreshDevices filling and selecting items never
    // writes back to the model.
    connect(micPicker_, &QComboBox::activated, this, [this](int index) {
        const QString id = micPicker_->itemData(index).toString();
        model_.setSelectedDeviceID(id.toStdString());
    });
    pickerLayout->addWidget(micPicker_);
    auto* refresh = new QPushButton(pickerRow);
    refresh->setIcon(QIcon(QStringLiteral(":/icons/refresh.svg")));
    refresh->setToolTip(tr("Refresh devices"));
    refresh->setAccessibleName(tr("Refresh devices"));
    refresh->setAutoDefault(false);
    connect(refresh, &QPushButton::clicked, &model_, &RecordingViewModel::refreshDevices);
    pickerLayout->addWidget(refresh);
    pickerLayout->addStretch(1);
    micCell_->addWidget(pickerRow);

    auto* noneRow = new QWidget(micCell_);
    auto* noneLayout = new QHBoxLayout(noneRow);
    noneLayout->setContentsMargins(0, 0, 0, 0);
    noneLayout->setSpacing(7);
    noneLayout->addWidget(iconLabel(QStringLiteral(":/icons/mic-slash.svg"), 14, noneRow));
    noMicText_ = new QLabel(tr("None connected"), noneRow);
    noMicText_->setFont(base);
    setSecondary(noMicText_);
    noneLayout->addWidget(noMicText_);
    noneLayout->addStretch(1);
    micCell_->addWidget(noneRow);
    grid->addWidget(micCell_, 0, 1, Qt::AlignLeft | Qt::AlignVCenter);

    auto* systemLabel = new QLabel(tr("System audio"), inputRows_);
    systemLabel->setFont(base);
    setSecondary(systemLabel);
    // Level with the text's line, also when the side note goes under it.
    grid->addWidget(systemLabel, 1, 0, Qt::AlignRight | Qt::AlignTop);
    auto* systemRow = new QWidget(inputRows_);
    auto* systemLayout = new QGridLayout(systemRow);
    systemLayout->setContentsMargins(0, 0, 0, 0);
    systemLayout->setHorizontalSpacing(7);
    systemLayout->setVerticalSpacing(1);
    systemDot_ = dotLabel(Qt::transparent, 8, systemRow);
    systemDot_->setObjectName(QStringLiteral("systemAudioDot"));
    systemLayout->addWidget(systemDot_, 0, 0);
    systemText_ = new QLabel(systemRow);
    systemText_->setFont(base);
    // As wide as the longest of its texts, so the rows keep their place
    // when a recording starts.
    int widest = 0;
    // Every combination of recording and reachability is measured, so the widest possible text
    // sets the width.
    for (bool recording : {true, false}) {
        for (bool reachable : {true, false}) {
            systemText_->setText(systemAudioText(recording, reachable));
            widest = std::max(widest, systemText_->sizeHint().width());
        }
    }
    systemText_->setMinimumWidth(widest);
    systemLayout->addWidget(systemText_, 0, 1);
    systemSide_ = new QLabel(tr("(participants’ side)"), systemRow);
    systemSide_->setFont(TextSize::font(11));
    setSecondary(systemSide_);
    // Beside the text where the row fits the column on one line, else under
    // it: the desktop's font may be wider than the row was drawn for.
    const int labelColumn = std::max(micLabel->sizeHint().width(), systemLabel->sizeHint().width());
    const int oneLine = labelColumn + grid->horizontalSpacing() + systemDot_->sizeHint().width() + widest +
                        systemSide_->sizeHint().width() + 2 * systemLayout->horizontalSpacing();
    if (oneLine <= columnWidth())
        systemLayout->addWidget(systemSide_, 0, 2, Qt::AlignVCenter);
    else
        systemLayout->addWidget(systemSide_, 1, 1);
    // Column 3 stays empty and takes the spare width, keeping dot, text and note packed to the
    // left.
    systemLayout->setColumnStretch(3, 1);
    grid->addWidget(systemRow, 1, 1, Qt::AlignLeft | Qt::AlignTop);
    grid->setColumnStretch(1, 1);

    // The effect dims the whole block; refreshState sets 0.55 while recording.
    inputOpacity_ = new QGraphicsOpacityEffect(inputRows_);
    inputOpacity_->setOpacity(1.0);
    inputRows_->setGraphicsEffect(inputOpacity_);
    return inputRows_;
}

QWidget* RecordingView::buildRecordControl()
{
    auto* control = new QWidget(this);
    auto* stack = new QVBoxLayout(control);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(9);

    recordButton_ = new RecordButton(control);
    connect(recordButton_, &RecordButton::clicked, &model_, &RecordingViewModel::toggleRecording);
    stack->addWidget(recordButton_, 0, Qt::AlignHCenter);

    // Pages: 0 idle, 1 recording, 2 paused, the indices refreshState chooses by.
    status_ = new QStackedWidget(control);
    status_->setAccessibleName(tr("Recording status"));
    // 0: idle "00:00"
    auto* idle = new QLabel(tr("00:00"), status_);
    idle->setFont(timerFont());
    idle->setAlignment(Qt::AlignCenter);
    {
        QPalette palette = idle->palette();
        QColor faint = palette.color(QPalette::WindowText);
        // The idle time uses the window text colour at a quarter alpha, taken from the label's
        // palette at construction.
        faint.setAlphaF(0.25);
        palette.setColor(QPalette::WindowText, faint);
        idle->setPalette(palette);
    }
    status_->addWidget(idle);
    // 1: recording: red dot and the running time
    auto* running = new QWidget(status_);
    auto* runningLayout = new QHBoxLayout(running);
    runningLayout->setContentsMargins(0, 0, 0, 0);
    runningLayout->setSpacing(9);
    runningLayout->addStretch(1);
    auto* dot = new PulsingDot(red, 9, running);
    dot->setOpaque(true);
    runningLayout->addWidget(dot, 0, Qt::AlignVCenter);
    elapsed_ = new ElapsedTimeLabel(model_, running);
    elapsed_->setFont(timerFont());
    runningLayout->addWidget(elapsed_);
    runningLayout->addStretch(1);
    status_->addWidget(running);
    // 2: paused
    auto* paused = new QWidget(status_);
    auto* pausedLayout = new QHBoxLayout(paused);
    pausedLayout->setContentsMargins(0, 0, 0, 0);
    pausedLayout->setSpacing(9);
    pausedLayout->addStretch(1);
    pausedLayout->addWidget(iconLabel(QStringLiteral(":/icons/pause-circle.svg"), 22, paused), 0, Qt::AlignVCenter);
    auto* pausedText = new QLabel(tr("Paused"), paused);
    pausedText->setFont(timerFont());
    // The paused text is orange through a style sheet, matching the chip.
    pausedText->setStyleSheet(QStringLiteral("color:%1;").arg(orange.name()));
    pausedLayout->addWidget(pausedText);
    pausedLayout->addStretch(1);
    status_->addWidget(paused);
    stack->addWidget(status_, 0, Qt::AlignHCenter);

    pauseButton_ = new QPushButton(tr("Pause"), control);
    pauseButton_->setAutoDefault(false);
    pauseButton_->setAccessibleName(tr("Pause"));
    connect(pauseButton_, &QPushButton::clicked, &model_, &RecordingViewModel::togglePause);
    stack->addWidget(pauseButton_, 0, Qt::AlignHCenter);

    caption_ = new QLabel(control);
    caption_->setFont(TextSize::font(12));
    setSecondary(caption_);
    caption_->setAlignment(Qt::AlignCenter);
    // A negative spacing pulls the caption 4 pixels closer than the stack's 9 pixel gap.
    stack->addSpacing(-4);
    stack->addWidget(caption_, 0, Qt::AlignHCenter);
    return control;
}

QWidget* RecordingView::buildMeters()
{
    auto* meters = new QWidget(this);
    meters->setFixedWidth(columnWidth());
    auto* stack = new QVBoxLayout(meters);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(9);
    // The meters keep raw pointers into the model's LevelStore, read on every frame, so the model
    // must outlive this view.
    LevelStore* levels = &model_.levels();
    auto row = [&](const QString& label, QColor colour, MeterLevel* level) {
        auto* line = new QWidget(meters);
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        auto* name = new QLabel(label, line);
        name->setFont(TextSize::font(12));
        setSecondary(name);
        // Both names get at least the scaled 90 pixels, so the two bar rows start at the same x
        // unless a name is wider.
        name->setFixedWidth(std::max(TextSize::pixels(90), name->sizeHint().width()));
        name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        layout->addWidget(name);
        // The meter has 52 bars, 3 wide and up to 22 high; each read takes the decayed level
        // through meterFraction, so a level of 0.25 gives sqrt 0.5 × 1.8 = 0.9.
        auto* bars = new LevelBars(colour, [level] { return meterFraction(level->read()); }, 52, 3, 22, line);
        bars->setAccessibleName(label + QStringLiteral(" level"));
        layout->addWidget(bars, 1);
        stack->addWidget(line);
        return bars;
    };
    micMeter_ = row(QStringLiteral("You"), indigo, &levels->mic);
    systemMeter_ = row(QStringLiteral("Participants"), teal, &levels->system);
    return meters;
}

void RecordingView::refreshNotice()
{
    // Without a server the device list says nothing about microphones.
    const bool noServer = !model_.soundServerReachable();
    const bool noDevices = model_.devices().empty();
    noServerBanner_->setVisible(noServer);
    // At most one banner shows: no server wins over no microphone, which wins over denied access.
    noMicBanner_->setVisible(!noServer && noDevices);
    permissionBanner_->setVisible(!noServer && !noDevices && model_.micAccessDenied());
    // 16 below whichever banner shows.
    auto* column = static_cast<QVBoxLayout*>(noMicBanner_->parentWidget()->layout());
    if (column) {
        // The item after the permission banner is the spacer added in buildBanners.
        const int index = column->indexOf(permissionBanner_) + 1;
        if (auto* spacer = column->itemAt(index)->spacerItem()) {
            // isVisibleTo(this) reads the flags just set even while the tab itself is hidden,
            // where isVisible would be false.
            const bool shown = noServerBanner_->isVisibleTo(this) || noMicBanner_->isVisibleTo(this) ||
                               permissionBanner_->isVisibleTo(this);
            spacer->changeSize(0, shown ? 16 : 0);
            // The layout caches sizes, so it is invalidated for the new spacer height to take
            // effect.
            column->invalidate();
        }
    }
}

void RecordingView::refreshMessages()
{
    // A keyboard user who dismissed a message stays on this screen: on the
    // next message's Dismiss, else on the record button.
    QWidget* focus = QApplication::focusWidget();
    // Checked before the rebuild, since the focused Dismiss button is about to be deleted.
    const bool hadFocus = focus && messageBox_->isAncestorOf(focus);
    // Every message banner is deleted and rebuilt from the model's list, in its order.
    while (auto* item = messageLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& message : model_.messages()) {
        auto* banner = new NoticeBanner({QStringLiteral(":/icons/error.svg"), QColor(255, 59, 48), 0.1, 0.25},
                                        message.text.toHtmlEscaped(), messageBox_);
        banner->setAccessibleName(message.text);
        banner->button()->setText(tr("Dismiss"));
        banner->button()->setAccessibleName(tr("Dismiss"));
        const quint64 id = message.id;
        // The message is captured by id, which stays right even when other messages are dismissed
        // and the list shifts.
        connect(banner->button(), &QPushButton::clicked, this, [this, id] { model_.dismissMessage(id); });
        messageLayout_->addWidget(banner);
        // Reached where it shows, before the title, not after everything
        // that was there before it.
        QWidget::setTabOrder(banner->button(), title_);
    }
    // A 16 pixel bottom margin separates the messages from the title, only when there are any.
    messageLayout_->setContentsMargins(0, 0, 0, model_.messages().empty() ? 0 : 16);
    messageBox_->setVisible(!model_.messages().empty());
    if (hadFocus) {
        QWidget* next = recordButton_;
        if (QLayoutItem* first = messageLayout_->itemAt(0))
            next = static_cast<NoticeBanner*>(first->widget())->button();
        next->setFocus(Qt::OtherFocusReason);
    }
}

void RecordingView::refreshDevices()
{
    // The list is rebuilt from scratch; without a selected id, the combo box keeps the first item
    // that addItem made current.
    micPicker_->clear();
    for (const auto& device : model_.devices())
        micPicker_->addItem(QString::fromStdString(device.name), QString::fromStdString(device.id));
    if (const auto& selected = model_.selectedDeviceID())
        micPicker_->setCurrentIndex(micPicker_->findData(QString::fromStdString(*selected)));
    // An empty list shows the no-microphone page instead of an empty picker.
    micCell_->setCurrentIndex(model_.devices().empty() ? 1 : 0);
    // The same page says Unavailable when the server is down, since the empty list then says
    // nothing about the hardware.
    noMicText_->setText(model_.soundServerReachable() ? tr("None connected") : tr("Unavailable"));
}

void RecordingView::refreshState()
{
    const bool recording = model_.isRecording();
    const bool paused = model_.isPaused();
    const bool hasDevices = !model_.devices().empty();
    // Title and inputs cannot be changed while recording; the input rows are also dimmed to 0.55.
    title_->setEnabled(!recording);
    inputRows_->setEnabled(!recording);
    inputOpacity_->setOpacity(recording ? 0.55 : 1.0);
    const bool reachable = model_.soundServerReachable();
    systemText_->setText(systemAudioText(recording, reachable));
    QColor dot(52, 199, 89); // green: system audio is (being) captured
    if (!reachable) {
        dot = palette().color(QPalette::WindowText);
        dot.setAlphaF(0.35);
    }
    systemDot_->setPixmap(dotPixmap(dot, 8, devicePixelRatioF()));
    // Greyed like the microphone's "Unavailable" while nothing is captured.
    systemText_->setPalette(systemText_->parentWidget()->palette());
    if (!reachable) setSecondary(systemText_);
    systemSide_->setVisible(reachable);
    recordButton_->setRecording(recording);
    // Grey and unclickable only when microphones exist but access is denied; with no microphones a
    // recording can still capture system audio.
    recordButton_->setDisabledLook(hasDevices && model_.micAccessDenied());
    // Example: recording and paused gives page 2; not recording gives 0 whatever the paused flag.
    status_->setCurrentIndex(!recording ? 0 : paused ? 2 : 1);
    pauseButton_->setVisible(recording);
    pauseButton_->setText(paused ? tr("Resume") : tr("Pause"));
    pauseButton_->setAccessibleName(pauseButton_->text());
    const bool active = recording && !paused;
    // The microphone meter stays flat without devices; the system meter runs whenever recording is
    // not paused.
    micMeter_->setActive(active && hasDevices);
    systemMeter_->setActive(active);
    // The caption depends on the same state, so it is refreshed with it.
    refreshCaption();
}

QString RecordingView::systemAudioText(bool recording, bool serverReachable)
{
    if (!serverReachable) return tr("Unavailable");
    return recording ? tr("Capturing Zoom, Teams & system audio") : tr("Zoom, Teams & system audio are captured");
}

QString RecordingView::captionText() const
{
    const QString hint = shortcut_.captionHint();
    const bool hasDevices = !model_.devices().empty();
    // The checks run in priority order (starting, no server, denied access, then the normal
    // texts), and the first match wins.
    if (model_.isStarting()) return RecordingViewModel::startingText();
    // A click still records once the server runs: the start looks again.
    if (!model_.soundServerReachable()) return tr("Start the sound server, then click to record") + hint;
    if (hasDevices && model_.micAccessDenied()) return tr("Grant microphone access to record");
    if (hasDevices) return (model_.isRecording() ? tr("Click to stop") : tr("Click to record")) + hint;
    // Without microphones, the texts say that only system audio is recorded.
    return (model_.isRecording() ? tr("Recording system audio only") : tr("Click to record (system audio only)")) +
           hint;
}

void RecordingView::refreshCaption()
{
    caption_->setText(captionText());
    caption_->setAccessibleName(caption_->text());
}

QWidget* RecordingView::mainControl() const { return recordButton_; }

void RecordingView::setShortcutStatus(const ShortcutStatus& status)
{
    // An unchanged status is ignored, so repeated reports do not rewrite the caption or the
    // shortcut.
    if (status == shortcut_) return;
    shortcut_ = status;
    refreshCaption();
    refreshFallback();
}

void RecordingView::refreshFallback()
{
    // Wanted only when the global registration failed and a key sequence is known.
    const bool wanted = shortcut_.registrationFailed && !shortcut_.fallback.isEmpty();
    fallback_->setKey(wanted ? shortcut_.fallback : QKeySequence());
    // Enabled only while the view is visible; hideEvent turns it off again.
    fallback_->setEnabled(wanted && isVisible());
}

void RecordingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each time the tab is shown, the model lists the devices again, so a microphone plugged in
    // meanwhile appears.
    model_.refreshDevices();
    refreshFallback();
}

void RecordingView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    fallback_->setEnabled(false);
}

} // namespace talvoro
