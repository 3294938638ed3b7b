/*
 * The tray icon's panel: two pages are built once into a stacked widget, one for idle and one for
 * recording, and refresh() picks the page and rewrites their texts and icons from the recording
 * model whenever it signals a change. rebuildRecents() deletes and recreates the recent-recording
 * rows each time the model's list changes, and setShortcutStatus() supplies the hint shown on the
 * start row and the Stop button. popupAt() places the panel beside an anchor rectangle, keeps it
 * on the screen and activates it, and losing activation hides it again. Opening a recording or the
 * main window only sets shared model state, hides the panel and emits openMainWindowRequested,
 * leaving the window itself to whoever listens.
 */
#include "app/shell/TrayPanel.h"

#include "app/common/Accent.h"
#include "app/common/AppState.h"
#include "app/common/Dot.h"
#include "app/recording/ElapsedTimeLabel.h"
#include "app/recording/LevelBars.h"
#include "app/shell/MenuRow.h"
#include "app/common/PulsingDot.h"
#include "app/recording/RecordingViewModel.h"
#include "app/common/SecondaryText.h"
#include "app/common/ShownTitle.h"
#include "app/common/TextSize.h"
#include "app/transcripts/TranscriptModels.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace talvoro {

namespace {

// Red marks every recording cue on the panel (start dot, pulsing dot, header text, meter, Stop
// button background); orange marks only the Paused label.
const QColor red(255, 59, 48);
const QColor orange(255, 149, 0);

// Creates a label owned by parent, sized through TextSize in points with the given weight; the
// caller still has to place it in a layout.
QLabel* text(const QString& content, qreal points, QWidget* parent, QFont::Weight weight = QFont::Normal)
{
    auto* label = new QLabel(content, parent);
    label->setFont(TextSize::font(points, weight));
    return label;
}

// A symbol beside text, as large as the text makes it.
QLabel* icon(const QString& path, int points, QWidget* parent)
{
    const int side = TextSize::pixels(points);
    auto* label = new QLabel(parent);
    label->setPixmap(QIcon(path).pixmap(side, side));
    // Transparent to the mouse so a press on the symbol falls through to the row under it, which
    // is what reacts to clicks.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

QDateTime createdAt(const RecordingManifest& manifest)
{
    // Converts the manifest's time point to a millisecond count, which QDateTime reads as
    // milliseconds since the Unix epoch.
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(manifest.createdAt.time_since_epoch()).count());
}

} // namespace

TrayPanel::TrayPanel(AppState& appState, RecordingViewModel& recording, TranscriptModels& transcripts,
                     QWidget* parent)
    // A tool window rather than a popup: a popup grabs the keyboard, which
    // would swallow the global shortcut while the panel is open, and
    // popups are left out of the accessibility tree. It closes when it
    // loses the focus, as a popup would.
    : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), appState_(appState),
      recording_(recording), transcripts_(transcripts)
{
    setObjectName(QStringLiteral("trayPanel"));
    setAccessibleName(QStringLiteral("Talvoro"));
    applyAccent(*this);
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(TextSize::pixels(296));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 6, 6, 6);
    outer->setSpacing(0);
    // A fixed-size constraint makes the frame follow its layout's size hint, so the panel grows or
    // shrinks when refresh() switches pages.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    pages_ = new QStackedWidget(this);
    // The order of these two calls fixes the page indices, 0 for idle and 1 for recording, which
    // refresh() and showsRecordingContent() depend on.
    pages_->addWidget(buildIdle());
    pages_->addWidget(buildRecording());
    pages_->setFixedWidth(TextSize::pixels(284));
    outer->addWidget(pages_);

    // QShortcut defaults to a window context, so these keys act only while the panel's own window
    // is active.
    auto* openKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this);
    connect(openKey, &QShortcut::activated, this, &TrayPanel::open);
    auto* closeKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(closeKey, &QShortcut::activated, this, &QWidget::hide);
    auto* quitKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quitKey, &QShortcut::activated, this, [this] {
        // The Quit row exists only while nothing records.
        if (!recording_.isRecording()) emit quitRequested();
    });

    // Each model change that alters a label, icon or page runs refresh(); the recent list has its
    // own handler because it recreates widgets rather than updating them.
    connect(&recording_, &RecordingViewModel::isRecordingChanged, this, &TrayPanel::refresh);
    connect(&recording_, &RecordingViewModel::isPausedChanged, this, &TrayPanel::refresh);
    connect(&recording_, &RecordingViewModel::toggleInFlightChanged, this, &TrayPanel::refresh);
    connect(&recording_, &RecordingViewModel::titleChanged, this, &TrayPanel::refresh);
    connect(&recording_, &RecordingViewModel::recentRecordingsChanged, this, &TrayPanel::rebuildRecents);
    // Filled before the first show; until setShortcutStatus() is called, the hints come from a
    // default-constructed ShortcutStatus.
    rebuildRecents();
    refresh();
    refreshHints();
}

QWidget* TrayPanel::divider(QWidget* parent)
{
    // The holder's margins inset the line by 8 pixels on each side; with a plain shadow the line
    // is drawn in the foreground colour, which the style sheet sets.
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(8, 5, 8, 5);
    auto* line = new QFrame(holder);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(128,128,128,0.35);"));
    layout->addWidget(line);
    return holder;
}

// A row of the panel's commands: its title, and the key that does the same
// on the right.
MenuRow* TrayPanel::commandRow(const QString& title, const QString& key, QWidget* parent)
{
    auto* row = new MenuRow(title, parent);
    row->addLabel(title, 13);
    row->row()->addStretch(1);
    row->addLabel(key, 12, true);
    return row;
}

QWidget* TrayPanel::buildIdle()
{
    auto* page = new QWidget(pages_);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(page);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 7, 8, 5);
    headerRow->setSpacing(8);
    auto* wordmark = new QLabel(header);
    wordmark->setPixmap(
        QIcon(QStringLiteral(":/icons/wordmark.svg")).pixmap(QSize(TextSize::pixels(68), TextSize::pixels(13))));
    wordmark->setAccessibleName(QStringLiteral("Talvoro"));
    headerRow->addWidget(wordmark);
    headerRow->addStretch(1);
    headerRow->addWidget(icon(QStringLiteral(":/icons/lock.svg"), 10, header));
    auto* onDevice = text(tr("On-device"), 10.5, header);
    setSecondary(onDevice);
    headerRow->addWidget(onDevice);
    column->addWidget(header);

    // The row and its label are kept so refresh() can swap in the starting text and keep the
    // accessible name in step with it.
    auto* start = startRow_ = new MenuRow(tr("Start Recording"), page);
    start->row()->setSpacing(9);
    start->row()->addWidget(dotLabel(red, 9, start));
    startText_ = start->addLabel(tr("Start Recording"), 13, false, QFont::Medium);
    start->row()->addStretch(1);
    // Left empty here; refreshHints() writes the shortcut hint into it.
    startHint_ = start->addLabel(QString(), 12, true);
    // The device list is refreshed first, then the start is requested, in that order, on every
    // click.
    connect(start, &MenuRow::clicked, this, [this] {
        recording_.refreshDevices();
        recording_.startRecording();
    });
    column->addWidget(start);
    column->addWidget(divider(page));

    // An empty container; rebuildRecents() fills it and hides it when there is nothing to list.
    recentBox_ = new QWidget(page);
    recentLayout_ = new QVBoxLayout(recentBox_);
    recentLayout_->setContentsMargins(0, 0, 0, 0);
    recentLayout_->setSpacing(0);
    column->addWidget(recentBox_);

    auto* openRow = commandRow(tr("Open Talvoro"), QStringLiteral("Ctrl+O"), page);
    connect(openRow, &MenuRow::clicked, this, &TrayPanel::open);
    column->addWidget(openRow);

    auto* quitRow = commandRow(tr("Quit Talvoro"), QStringLiteral("Ctrl+Q"), page);
    // The Quit row is only on the idle page, so quitting from the panel with the mouse is possible
    // only while the recording page is not shown.
    connect(quitRow, &MenuRow::clicked, this, &TrayPanel::quitRequested);
    column->addWidget(quitRow);
    return page;
}

QWidget* TrayPanel::buildRecording()
{
    auto* page = new QWidget(pages_);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(page);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(10, 8, 10, 0);
    headerRow->setSpacing(7);
    headerRow->addWidget(new PulsingDot(red, 9, header), 0, Qt::AlignVCenter);
    auto* recordingText = text(tr("Recording"), 13, header, QFont::DemiBold);
    recordingText->setStyleSheet(QStringLiteral("color:%1;").arg(red.name()));
    headerRow->addWidget(recordingText);
    headerRow->addStretch(1);
    title_ = text(QString(), 11.5, header);
    title_->setMaximumWidth(TextSize::pixels(150));
    title_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    headerRow->addWidget(title_);
    column->addWidget(header);

    // Index 0 holds the running time and index 1 the Paused label; refresh() picks between them
    // from isPaused().
    time_ = new QStackedWidget(page);
    // The running time keeps a fixed width (so its ticks lay out nothing);
    // the stack would pin it to its left edge, so a row centres it.
    auto* elapsedRow = new QWidget(time_);
    auto* elapsedLayout = new QHBoxLayout(elapsedRow);
    elapsedLayout->setContentsMargins(0, 0, 0, 0);
    auto* elapsed = new ElapsedTimeLabel(recording_, elapsedRow);
    const QFont big = TextSize::monospaced(30, QFont::Medium);
    elapsed->setFont(big);
    elapsed->setAlignment(Qt::AlignCenter);
    elapsedLayout->addWidget(elapsed, 0, Qt::AlignCenter);
    time_->addWidget(elapsedRow);
    auto* paused = new QLabel(tr("Paused"), time_);
    paused->setFont(big);
    paused->setAlignment(Qt::AlignCenter);
    paused->setStyleSheet(QStringLiteral("color:%1;").arg(orange.name()));
    time_->addWidget(paused);
    column->addSpacing(10);
    column->addWidget(time_);
    column->addSpacing(2);

    // The lambda captures only the level store, not the panel, and reads both tracks on every
    // call; for example, mic 0.2 and system 0.7 show 0.7.
    LevelStore* levels = &recording_.levels();
    // The louder of the two tracks drives the panel's one meter.
    meter_ = new LevelBars(
        red, [levels] { return std::max(meterFraction(levels->mic.read()), meterFraction(levels->system.read())); },
        26, 3, 20, page);
    meter_->setFixedWidth(TextSize::pixels(190));
    meter_->setActive(true);
    column->addSpacing(2);
    column->addWidget(meter_, 0, Qt::AlignHCenter);
    column->addSpacing(10);

    auto* stopHolder = new QWidget(page);
    auto* stopLayout = new QHBoxLayout(stopHolder);
    stopLayout->setContentsMargins(8, 0, 8, 6);
    // The button has no text of its own: a layout of child labels lets the square, the text and
    // the hint each carry their own style.
    stop_ = new QPushButton(stopHolder);
    stop_->setAccessibleName(tr("Stop Recording"));
    stop_->setAutoDefault(false);
    stop_->setStyleSheet(QStringLiteral("QPushButton{background:%1;border-radius:6px;padding:6px;}"
                                        "QPushButton:focus{border:2px solid white;}")
                             .arg(red.name()));
    auto* stopRow = new QHBoxLayout(stop_);
    stopRow->setContentsMargins(4, 4, 4, 4);
    stopRow->setSpacing(7);
    stopRow->addStretch(1);
    auto* square = new QLabel(stop_);
    square->setFixedSize(TextSize::pixels(10), TextSize::pixels(10));
    square->setStyleSheet(QStringLiteral("background:white;border-radius:2px;"));
    stopRow->addWidget(square);
    auto* stopText = text(tr("Stop Recording"), 13, stop_, QFont::DemiBold);
    stopText->setStyleSheet(QStringLiteral("color:white;"));
    stopRow->addWidget(stopText);
    // One point under the start row's hint: at 12 the default shortcut's
    // spelled-out hint (Ctrl+Shift+Super+R) does not fit the button.
    stopHint_ = text(QString(), 11, stop_);
    stopHint_->setStyleSheet(QStringLiteral("color:rgba(255,255,255,0.75);"));
    stopRow->addWidget(stopHint_);
    stopRow->addStretch(1);
    // Makes every child label transparent to the mouse, so a click anywhere on the button still
    // reaches the QPushButton.
    for (auto* child : stop_->findChildren<QLabel*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    stop_->setMinimumHeight(TextSize::pixels(30));
    // Stop goes straight to the model; the panel itself stays open and switches back to idle when
    // isRecordingChanged arrives.
    connect(stop_, &QPushButton::clicked, &recording_, &RecordingViewModel::stopRecording);
    stopLayout->addWidget(stop_);
    column->addWidget(stopHolder);

    // Icon and text are kept so refresh() can swap between pause and play, and between Pause and
    // Resume.
    pauseRow_ = new MenuRow(tr("Pause Recording"), page);
    pauseIcon_ = pauseRow_->addIcon(QStringLiteral(":/icons/pause.svg"), 11);
    pauseText_ = pauseRow_->addLabel(tr("Pause Recording"), 13);
    pauseRow_->row()->addStretch(1);
    connect(pauseRow_, &MenuRow::clicked, &recording_, &RecordingViewModel::togglePause);
    column->addWidget(pauseRow_);
    column->addWidget(divider(page));

    auto* openRow = commandRow(tr("Open Talvoro"), QStringLiteral("Ctrl+O"), page);
    connect(openRow, &MenuRow::clicked, this, &TrayPanel::open);
    column->addWidget(openRow);
    return page;
}

void TrayPanel::rebuildRecents()
{
    // takeAt(0) returns null once the layout is empty; deleting each widget also drops the
    // connections the previous rows made.
    while (auto* item = recentLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto& recents = recording_.recentRecordings();
    // Hidden when empty, so neither the heading nor the divider shows, and the fixed-size panel
    // shrinks accordingly.
    recentBox_->setVisible(!recents.empty());
    if (recents.empty()) return;
    auto* heading = text(tr("Recent Recordings"), 11, recentBox_, QFont::DemiBold);
    heading->setContentsMargins(8, 4, 8, 2);
    setSecondary(heading);
    recentLayout_->addWidget(heading);
    for (const auto& entry : recents) {
        const QString title = shownTitle(entry.manifest.title);
        auto* row = new MenuRow(title, recentBox_);
        // Each entry is two lines: title and duration on top, date beneath, with the column
        // stretching across the row.
        auto* lines = new QVBoxLayout();
        lines->setSpacing(1);
        auto* top = new QHBoxLayout();
        row->row()->addLayout(lines, 1);
        lines->addLayout(top);
        auto* name = row->addLabel(title, 13, false, QFont::Normal, top);
        name->setMaximumWidth(TextSize::pixels(190));
        // Elides to the label's maximum width, so a long title ends in an ellipsis instead of
        // widening the fixed-width panel.
        name->setText(name->fontMetrics().elidedText(title, Qt::ElideRight, name->maximumWidth()));
        top->addStretch(1);
        auto* length = row->addLabel(RecordingFiles::formatDuration(entry.duration), 11.5, true, QFont::Normal, top);
        length->setFont(TextSize::monospaced(11.5));
        row->addLabel(RecordingFiles::formatDate(createdAt(entry.manifest)), 11, true, QFont::Normal, lines);
        // The id is copied into a QString captured by value, so the click handler does not depend
        // on the model's list after a later change.
        const QString id = QString::fromStdString(entry.manifest.id);
        connect(row, &MenuRow::clicked, this, [this, id] { openRecording(id); });
        recentLayout_->addWidget(row);
    }
    recentLayout_->addWidget(divider(recentBox_));
}

void TrayPanel::refresh()
{
    const bool recording = recording_.isRecording();
    const bool paused = recording_.isPaused();
    // The recording page appears only once isRecording() is true; while a start is under way, the
    // idle page stays and its start row shows the starting text.
    pages_->setCurrentIndex(recording ? 1 : 0);
    // The start row stays until the recording runs; meanwhile it says the
    // start is under way, as the Record tab does.
    startText_->setText(recording_.isStarting() ? RecordingViewModel::startingText() : tr("Start Recording"));
    startRow_->setAccessibleName(startText_->text());
    // The stack takes the size of the page on show, not the larger one.
    for (int i = 0; i < pages_->count(); ++i)
        pages_->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                         i == pages_->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    // Resized after the policies change so the stack adopts the new page's size before the panel
    // resizes itself below.
    pages_->adjustSize();
    const QString title = shownTitle(recording_.currentTitle().toStdString());
    // The label is elided to its 150-point maximum; the tooltip keeps the whole title.
    title_->setText(title_->fontMetrics().elidedText(title, Qt::ElideRight, title_->maximumWidth()));
    title_->setToolTip(title);
    time_->setCurrentIndex(paused ? 1 : 0);
    pauseRow_->setIconPath(pauseIcon_, paused ? QStringLiteral(":/icons/play.svg") : QStringLiteral(":/icons/pause.svg"));
    pauseText_->setText(paused ? tr("Resume Recording") : tr("Pause Recording"));
    pauseRow_->setAccessibleName(pauseText_->text());
    adjustSize();
}

bool TrayPanel::showsRecordingContent() const { return pages_->currentIndex() == 1; }

void TrayPanel::setShortcutStatus(const ShortcutStatus& status)
{
    shortcut_ = status;
    refreshHints();
}

void TrayPanel::refreshHints()
{
    // Both the start row and the Stop button show the same panel hint, so one status call updates
    // whichever page is visible.
    startHint_->setText(shortcut_.panelHint());
    stopHint_->setText(shortcut_.panelHint());
}

void TrayPanel::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    recording_.refreshRecents();
    recording_.setMicAccessDenied(recording_.micAccessDenied());
}

bool TrayPanel::event(QEvent* event)
{
    // A click anywhere else closes it.
    if (event->type() == QEvent::WindowDeactivate && isVisible()) hide();
    return QFrame::event(event);
}

void TrayPanel::openRecording(const QString& id)
{
    // The tab is set and the library reloaded before the id is selected, so the recording can be
    // found in the list when the main window appears.
    appState_.setTab(AppTab::transcripts);
    transcripts_.library().refreshRecordings();
    transcripts_.openTranscript().setSelectedRecordingID(id);
    hide();
    emit openMainWindowRequested();
}

void TrayPanel::open()
{
    hide();
    emit openMainWindowRequested();
}

void TrayPanel::popupAt(const QRect& anchor)
{
    refresh();
    adjustSize();
    // Falls back from the anchor's screen to the primary screen, and to a fixed 1920×1080 area
    // only when no screen exists at all.
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    const QSize size = sizeHint();
    // Example: a 300×400 panel, anchor (1800,1056,24,24), available area ending at y 1055. The
    // start is x 1811−150=1661, y 1079+4=1083; it overflows, so y becomes 1056−400−4=652; x is
    // clamped to 1919−300=1619.
    QPoint place(anchor.center().x() - size.width() / 2, anchor.bottom() + 4);
    // A tray at the bottom of the screen opens the panel upwards.
    if (place.y() + size.height() > area.bottom()) place.setY(anchor.top() - size.height() - 4);
    // The upper bound is at least area.left(), so a panel wider than the screen is pinned to its
    // left edge instead of given an inverted clamp range.
    place.setX(std::clamp(place.x(), area.left(), std::max(area.left(), area.right() - size.width())));
    place.setY(std::clamp(place.y(), area.top(), std::max(area.top(), area.bottom() - size.height())));
    move(place);
    show();
    raise();
    // Activation gives the panel focus; without it no WindowDeactivate would arrive later to close
    // it on an outside click.
    activateWindow();
}

} // namespace talvoro
