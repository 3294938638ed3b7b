#include "app/shell/MainWindow.h"
#include "app/settings/ClaudeIntegration.h"

#include "app/common/Accent.h"
#include "app/common/AppState.h"
#include "app/common/KeyboardMenus.h"
#include "app/common/ScreenRoom.h"
#include "app/common/TextSize.h"
#include "app/shortcut/HotkeyManager.h"
#include "app/recording/RecChip.h"
#include "app/recording/RecordingView.h"
#include "app/recording/RecordingViewModel.h"
#include "app/transcripts/TranscriptView.h"
#include "app/transcripts/TranscriptModels.h"
#include "core/DisplayText.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>

namespace talvoro {

namespace {

QString label(ModelChoice choice)
{
    switch (choice) {
    case ModelChoice::fast: return QStringLiteral("Fast");
    case ModelChoice::balanced: return QStringLiteral("Balanced");
    case ModelChoice::best: return QStringLiteral("Best");
    }
    return {};
}

QString label(LanguageChoice choice)
{
    switch (choice) {
    case LanguageChoice::auto_: return QStringLiteral("Auto");
    case LanguageChoice::german: return QStringLiteral("Deutsch");
    case LanguageChoice::english: return QStringLiteral("English");
    }
    return {};
}

QWidget* flexibleSpace(QWidget* parent)
{
    auto* space = new QWidget(parent);
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return space;
}

} // namespace

MainWindow::MainWindow(AppState& appState, RecordingViewModel& recording, TranscriptModels& transcripts,
                       QWidget* parent)
    : QMainWindow(parent), appState_(appState), recording_(recording), transcripts_(transcripts)
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Talvoro"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/talvoro.svg")));
    setAccessibleName(QStringLiteral("Talvoro"));
    applyAccent(*this);

    screens_ = new QStackedWidget(this);
    recordingView_ = new RecordingView(recording_, screens_);
    screens_->addWidget(recordingView_);
    transcriptsView_ = makeTranscriptView();
    screens_->addWidget(transcriptsView_);
    setCentralWidget(screens_);

    settingsAction_ = new QAction(tr("Settings…"), this);
    settingsAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settingsAction_->setShortcutContext(Qt::WindowShortcut);
    connect(settingsAction_, &QAction::triggered, this, &MainWindow::settingsRequested);
    addAction(settingsAction_);
    quitAction_ = new QAction(tr("Quit Talvoro"), this);
    quitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitAction_->setShortcutContext(Qt::WindowShortcut);
    connect(quitAction_, &QAction::triggered, this, &MainWindow::quitRequested);
    addAction(quitAction_);

    buildToolbar();
    buildKeys();
    connect(&appState_, &AppState::tabChanged, this, &MainWindow::showTab);
    connect(&recording_, &RecordingViewModel::isRecordingChanged, this,
            [this](bool on) { recChip_->setVisible(on); });
    connect(&transcripts_.library(), &TranscriptLibrary::recordingsChanged, this, [this] {
        // The recent rows show a cut title: a stored one may be megabytes
        // long, and a second whole copy is memory for nothing.
        std::vector<RecordingManifest> newest;
        for (const auto& recording : transcripts_.library().recordings()) {
            if (newest.size() == 3) break;
            const RecordingManifest& m = recording.manifest;
            newest.push_back({m.id, DisplayText::cut(m.title), m.createdAt, m.micFileName, m.systemFileName,
                              m.importedFileName});
        }
        recording_.showRecents(std::move(newest));
    });
    showTab();
    // The window opens with the keyboard on the screen's main action.
    currentMainControl()->setFocus(Qt::OtherFocusReason);
    // Its sizes grow with the desktop's font, as far as the screen allows;
    // a screen too small for them leaves the pages to scroll. Never below
    // what the pages need: the sidebar and the detail side by side do not
    // scroll.
    // The pages' room: the tool bar takes its own.
    const QSize room = (roomOnScreen(*this) - QSize(0, toolbarHeight())).expandedTo(QSize(1, 1));
    screens_->setMinimumSize(QSize(TextSize::pixels(860), TextSize::pixels(560))
                                 .boundedTo(room)
                                 .expandedTo(screens_->minimumSizeHint()));
    resize(QSize(TextSize::pixels(1080), TextSize::pixels(660)).boundedTo(room + QSize(0, toolbarHeight())));
}

QWidget* MainWindow::transcriptsView() const { return transcriptsView_; }

int MainWindow::toolbarHeight() const
{
    int height = 0;
    for (const QToolBar* bar : findChildren<QToolBar*>())
        height += bar->sizeHint().height();
    return height;
}

void MainWindow::buildKeys()
{
    // The keys desktop applications switch tabs with.
    auto* next = new QAction(tr("Next Tab"), this);
    next->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)});
    connect(next, &QAction::triggered, this, [this] { switchTab(+1); });
    auto* previous = new QAction(tr("Previous Tab"), this);
    previous->setShortcuts({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
                            QKeySequence(Qt::CTRL | Qt::Key_PageUp)});
    connect(previous, &QAction::triggered, this, [this] { switchTab(-1); });
    // F10 goes to the toolbar, as it goes to the menu bar elsewhere.
    auto* toolbar = new QAction(tr("Toolbar"), this);
    toolbar->setShortcut(QKeySequence(Qt::Key_F10));
    connect(toolbar, &QAction::triggered, this, &MainWindow::openToolbarByKeyboard);
    for (QAction* action : {next, previous, toolbar}) {
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
}

void MainWindow::switchTab(int step)
{
    const int count = tabs_->count();
    // The keyboard arrives by a key: the new screen shows where it is.
    switchingByKey_ = true;
    appState_.setTab(AppTab((int(appState_.tab()) + step + count) % count));
    switchingByKey_ = false;
}

void MainWindow::openToolbarByKeyboard()
{
    // The Transcripts tab's toolbar holds a menu: it opens, on its first
    // entry. Elsewhere the keyboard goes to the tab switcher.
    if (optionsButton_->isVisible()) {
        optionsButton_->setFocus(Qt::ShortcutFocusReason);
        const QPoint below = optionsButton_->mapToGlobal(QPoint(0, optionsButton_->height()));
        KeyboardMenus::open(*optionsMenu_, below, true);
        return;
    }
    tabs_->setFocus(Qt::ShortcutFocusReason);
}

QWidget* MainWindow::currentMainControl() const
{
    if (appState_.tab() == AppTab::transcripts) return transcriptsView_->mainControl();
    return recordingView_->mainControl();
}

void MainWindow::buildToolbar()
{
    auto* bar = new QToolBar(tr("Toolbar"), this);
    bar->setObjectName(QStringLiteral("toolbar"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->setContextMenuPolicy(Qt::PreventContextMenu);
    bar->setAccessibleName(tr("Toolbar"));
    addToolBar(Qt::TopToolBarArea, bar);

    // One row across the whole bar: the tab switcher in the middle, the
    // other items at the right edge. The two sides share the room beside
    // the switcher equally, so the tabs stay put (under the pointer) when
    // the recording chip or the options come and go.
    auto* row = new QWidget(bar);
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(style()->pixelMetric(QStyle::PM_ToolBarItemSpacing, nullptr, bar));
    layout->addWidget(flexibleSpace(row), 1);

    // The tab switcher, held at its natural size. A tab bar, so keyboards
    // and screen readers meet it as the tabs it is.
    auto* switcher = new QTabBar(row);
    switcher->setObjectName(QStringLiteral("viewSwitcher"));
    switcher->setAccessibleName(tr("View"));
    switcher->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    switcher->setDrawBase(false);
    switcher->setExpanding(false);
    switcher->setDocumentMode(true);
    switcher->addTab(tr("Record"));      // index = AppTab::record
    switcher->addTab(tr("Transcripts")); // index = AppTab::transcripts
    tabs_ = switcher;
    connect(tabs_, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0) appState_.setTab(AppTab(index));
    });
    layout->addWidget(switcher, 0, Qt::AlignVCenter);

    auto* trailing = new QWidget(row);
    trailing->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* items = new QHBoxLayout(trailing);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(layout->spacing());
    items->addStretch(1);
    layout->addWidget(trailing, 1);
    // Inside the row the bar no longer styles its buttons: do as it would.
    const auto toolbarButton = [bar](QToolButton* button) {
        button->setAutoRaise(true);
        // Tab reaches them; a click leaves the focus where it was, as a
        // toolbar's buttons do.
        button->setFocusPolicy(Qt::TabFocus);
        button->setIconSize(bar->iconSize());
        button->setToolButtonStyle(bar->toolButtonStyle());
        connect(bar, &QToolBar::iconSizeChanged, button, &QToolButton::setIconSize);
        connect(bar, &QToolBar::toolButtonStyleChanged, button, &QToolButton::setToolButtonStyle);
    };

    optionsMenu_ = new QMenu(tr("Transcription Options"), this);
    optionsMenu_->setAccessibleName(tr("Transcription Options"));
    connect(optionsMenu_, &QMenu::aboutToShow, this, &MainWindow::rebuildOptionsMenu);
    rebuildOptionsMenu();
    optionsButton_ = new QToolButton(trailing);
    toolbarButton(optionsButton_);
    optionsButton_->setIcon(QIcon(QStringLiteral(":/icons/sliders.svg")));
    optionsButton_->setText(tr("Transcription Options"));
    optionsButton_->setAccessibleName(tr("Transcription Options"));
    optionsButton_->setToolTip(tr("Whisper model, language and batch transcription"));
    optionsButton_->setMenu(optionsMenu_);
    optionsButton_->setPopupMode(QToolButton::InstantPopup);
    items->addWidget(optionsButton_, 0, Qt::AlignVCenter);

    recChip_ = new RecChip(recording_, trailing);
    recChip_->setVisible(recording_.isRecording());
    items->addWidget(recChip_, 0, Qt::AlignVCenter);

    settingsButton_ = new QToolButton(trailing);
    toolbarButton(settingsButton_);
    settingsButton_->setDefaultAction(settingsAction_);
    settingsButton_->setAccessibleName(tr("Settings…"));
    items->addWidget(settingsButton_, 0, Qt::AlignVCenter);

    bar->addWidget(row);
}

void MainWindow::rebuildOptionsMenu()
{
    optionsMenu_->clear();
    optionsMenu_->addSection(tr("Model"));
    auto* models = new QActionGroup(optionsMenu_);
    for (ModelChoice choice : allModelChoices) {
        QAction* action = optionsMenu_->addAction(label(choice));
        action->setCheckable(true);
        action->setChecked(transcripts_.queue().modelChoice() == choice);
        models->addAction(action);
        connect(action, &QAction::triggered, this, [this, choice] { transcripts_.queue().setModelChoice(choice); });
    }
    optionsMenu_->addSection(tr("Language"));
    auto* languages = new QActionGroup(optionsMenu_);
    for (LanguageChoice choice : allLanguageChoices) {
        QAction* action = optionsMenu_->addAction(label(choice));
        action->setCheckable(true);
        action->setChecked(transcripts_.queue().languageChoice() == choice);
        languages->addAction(action);
        connect(action, &QAction::triggered, this, [this, choice] { transcripts_.queue().setLanguageChoice(choice); });
    }
    optionsMenu_->addSeparator();
    const int count = transcripts_.library().untranscribedCount();
    QAction* all = optionsMenu_->addAction(tr("Transcribe All Untranscribed (") + QString::number(count) +
                                           QStringLiteral(")"));
    all->setEnabled(count > 0);
    connect(all, &QAction::triggered, &transcripts_.library(), &TranscriptLibrary::transcribeAllUntranscribed);
}

TranscriptView* MainWindow::makeTranscriptView()
{
    auto* view = new TranscriptView(appState_, transcripts_, screens_);
    connect(view, &TranscriptView::settingsRequested, this, &MainWindow::settingsRequested);
    return view;
}

void MainWindow::showTab()
{
    const bool transcripts = appState_.tab() == AppTab::transcripts;
    // The keyboard follows into the screen it was in (a key switched tabs,
    // or the panel did); on the tab switcher or the toolbar it stays. The
    // window's own focus widget counts, so an inactive window comes back
    // with the keyboard on the new screen.
    QWidget* focus = focusWidget();
    const bool focusInScreen = !focus || screens_->isAncestorOf(focus);
    // The Transcripts tab is built anew on every visit, so its dialogs and
    // other passing state start afresh each time.
    if (transcripts && screens_->currentWidget() == recordingView_) {
        QWidget* old = transcriptsView_;
        transcriptsView_ = makeTranscriptView();
        screens_->addWidget(transcriptsView_);
        screens_->removeWidget(old);
        old->deleteLater();
    }
    screens_->setCurrentWidget(transcripts ? static_cast<QWidget*>(transcriptsView_) : recordingView_);
    tabs_->setCurrentIndex(int(appState_.tab()));
    optionsButton_->setVisible(transcripts);
    if (focusInScreen) currentMainControl()->setFocus(switchingByKey_ ? Qt::ShortcutFocusReason : Qt::OtherFocusReason);
}

void MainWindow::setShortcutStatus(const ShortcutStatus& status) { recordingView_->setShortcutStatus(status); }

void MainWindow::installShortcutAction()
{
    // Each call replaces the previous action and registers the shortcut
    // again. A press goes through the recording model's one toggle guard,
    // like the button; the model may be gone when a late press arrives.
    QPointer<RecordingViewModel> model(&recording_);
    HotkeyManager::shared().setAction([model] {
        if (model) model->toggleRecording();
    });
}

void MainWindow::runStartupWork()
{
    ++startupRuns_;
    recording_.refreshDevices();
    // One listing, off the GUI thread, for the Transcripts tab and the
    // recent recordings (which follow every listing of the tab).
    transcripts_.library().reloadRecordings();
    transcripts_.queue().prewarmModels();
    // Claude Desktop starts the agent from its stable copy in the data folder.
    ClaudeIntegration::refreshStableAgentCopy();
    installShortcutAction();
    emit startupWorkDone();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Un-minimising is not a new showing of the window's content.
    if (!event->spontaneous()) runStartupWork();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (closeGuard_ && !closeGuard_()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

} // namespace talvoro
