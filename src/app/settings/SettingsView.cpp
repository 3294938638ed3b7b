#include "app/settings/SettingsView.h"

#include "app/settings/ClaudePane.h"
#include "app/settings/GeneralPane.h"
#include "app/settings/UpdatesPane.h"
#include "app/settings/WhisperPane.h"
#include "app/shortcut/HotkeyManager.h"

#include <QEvent>
#include <QIcon>
#include <QLayout>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace talvoro {

namespace {
constexpr int windowWidth = 560;
}

SettingsView::SettingsView(TranscriptionQueue& choices, QWidget* parent)
    : SettingsView(choices, HotkeyManager::shared(), parent)
{
}

SettingsView::SettingsView(TranscriptionQueue& choices, HotkeyManager& hotkeys, QWidget* parent)
    : QWidget(parent, Qt::Window), choices_(choices)
{
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(tr("Settings"));
    // The settings wear the application's indigo accent.
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, QColor(0x58, 0x56, 0xd6));
    setPalette(tinted);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget(this);
    tabs_->setAccessibleName(tr("Settings"));
    tabs_->setFixedWidth(windowWidth);
    general_ = new GeneralPane(hotkeys, tabs_);
    tabs_->addTab(general_, QIcon(QStringLiteral(":/icons/settings-general.svg")), tr("General"));
    tabs_->addTab(new WhisperPane(choices_, tabs_), QIcon(QStringLiteral(":/icons/settings-whisper.svg")), tr("Whisper"));
    tabs_->addTab(new ClaudePane(tabs_), QIcon(QStringLiteral(":/icons/settings-claude.svg")), tr("Claude"));
    tabs_->addTab(new UpdatesPane(tabs_), QIcon(QStringLiteral(":/icons/settings-updates.svg")), tr("Updates"));
    layout->addWidget(tabs_);
    // A pane that shows or hides rows asks for a new layout: the window
    // follows its height then too.
    for (int i = 0; i < tabs_->count(); ++i)
        tabs_->widget(i)->installEventFilter(this);
    connect(tabs_, &QTabWidget::currentChanged, this, &SettingsView::fitHeightToCurrentTab);
    fitHeightToCurrentTab();
    // Escape closes it like any dialog (a shortcut being recorded takes the
    // key for itself first).
    auto* close = new QShortcut(QKeySequence::Cancel, this);
    close->setContext(Qt::WindowShortcut);
    connect(close, &QShortcut::activated, this, &QWidget::close);
}

bool SettingsView::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) && watched == tabs_->currentWidget())
        QMetaObject::invokeMethod(this, &SettingsView::fitHeightToCurrentTab, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void SettingsView::fitHeightToCurrentTab()
{
    // Only the tab on show counts towards the height; the hidden ones are
    // ignored by the tab widget's size hint.
    for (int i = 0; i < tabs_->count(); ++i) {
        QWidget* page = tabs_->widget(i);
        const auto policy = i == tabs_->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        page->setSizePolicy(policy, policy);
    }
    tabs_->updateGeometry();
    // Wrapped texts need the height for this width, not their default size.
    layout()->invalidate();
    int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(windowWidth)
                                               : layout()->totalSizeHint().height();
    // The tab widget asks every page for its height for a width, hidden ones
    // too; once laid out, the page on show alone decides.
    QWidget* page = tabs_->currentWidget();
    if (page && tabs_->isVisible() && page->width() > 0) {
        const int chrome = tabs_->height() - page->height();
        const int pageHeight = page->hasHeightForWidth() ? page->heightForWidth(page->width())
                                                         : page->sizeHint().height();
        height = chrome + std::max(pageHeight, page->minimumSizeHint().height());
    }
    setFixedSize(windowWidth, height);
}

} // namespace talvoro
