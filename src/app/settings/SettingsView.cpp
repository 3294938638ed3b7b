#include "app/settings/SettingsView.h"

#include "app/common/ScreenRoom.h"
#include "app/common/ScrollingPage.h"
#include "app/settings/ClaudePane.h"
#include "app/settings/GeneralPane.h"
#include "app/settings/UpdatesPane.h"
#include "app/settings/WhisperPane.h"
#include "app/shortcut/HotkeyManager.h"

#include <QEvent>
#include <QFontInfo>
#include <QIcon>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QShowEvent>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace talvoro {

namespace {

// 560 wide at the desktop's usual 11-point font, wider in proportion to a
// larger one, never narrower.
constexpr int usualWidth = 560;
constexpr qreal usualPoints = 11;

} // namespace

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
    general_ = new GeneralPane(hotkeys, tabs_);
    struct Tab {
        QWidget* pane;
        QString icon;
        QString name;
    };
    const std::array<Tab, 4> tabs{{
        {general_, QStringLiteral(":/icons/settings-general.svg"), tr("General")},
        {new WhisperPane(choices_, tabs_), QStringLiteral(":/icons/settings-whisper.svg"), tr("Whisper")},
        {new ClaudePane(tabs_), QStringLiteral(":/icons/settings-claude.svg"), tr("Claude")},
        {new UpdatesPane(tabs_), QStringLiteral(":/icons/settings-updates.svg"), tr("Updates")},
    }};
    for (const auto& [pane, icon, name] : tabs) {
        // A tab's page scrolls where the screen is too small for its pane.
        auto* page = new ScrollingPage(pane, tabs_);
        page->setAccessibleName(pane->accessibleName());
        tabs_->addTab(page, QIcon(icon), name);
        // A pane that shows or hides rows asks for a new layout: the window
        // follows its size then too.
        pane->installEventFilter(this);
        panes_.push_back(pane);
    }
    layout->addWidget(tabs_);
    // The tab's symbols grow with the names beside them.
    const int icon = style()->pixelMetric(QStyle::PM_TabBarIconSize, nullptr, tabs_);
    tabs_->setIconSize(QSize(icon, icon) * std::max(1.0, qreal(preferredWidth()) / usualWidth));
    connect(tabs_, &QTabWidget::currentChanged, this, &SettingsView::fitToCurrentTab);
    fitToCurrentTab();
    // Escape closes it like any dialog (a shortcut being recorded takes the
    // key for itself first).
    auto* close = new QShortcut(QKeySequence::Cancel, this);
    close->setContext(Qt::WindowShortcut);
    connect(close, &QShortcut::activated, this, &QWidget::close);
}

QWidget* SettingsView::pane(int index) const
{
    return index >= 0 && index < int(panes_.size()) ? panes_[size_t(index)] : nullptr;
}

bool SettingsView::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) &&
        watched == pane(tabs_->currentIndex()))
        QMetaObject::invokeMethod(this, &SettingsView::fitToCurrentTab, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}

void SettingsView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        QMetaObject::invokeMethod(this, &SettingsView::fitToCurrentTab, Qt::QueuedConnection);
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Laid out now but not yet on screen: the size from the real layout
    // before the first frame, rather than a jump after it.
    if (!event->spontaneous()) fitToCurrentTab();
}

int SettingsView::preferredWidth() const
{
    // The size the desktop asked for, not the one the pixel grid rounds it
    // to; a font set in pixels has only the latter.
    const qreal points = font().pointSizeF() > 0 ? font().pointSizeF() : QFontInfo(font()).pointSizeF();
    return std::max(usualWidth, int(std::lround(usualWidth * points / usualPoints)));
}

void SettingsView::fitToCurrentTab()
{
    // Only the tab on show counts towards the size; the hidden ones are
    // ignored by the tab widget's size hint.
    for (int i = 0; i < tabs_->count(); ++i) {
        const auto policy = i == tabs_->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
        tabs_->widget(i)->setSizePolicy(policy, policy);
    }
    tabs_->updateGeometry();
    const QSize room = roomOnScreen(*this);
    auto* page = qobject_cast<QScrollArea*>(tabs_->currentWidget());
    QWidget* shown = pane(tabs_->currentIndex());
    if (!page || !shown) return;

    // What the tab widget takes around its page (the tab bar, the frame):
    // once laid out, as it is; before, as its size hint adds it.
    const bool laidOut = tabs_->isVisible() && page->width() > 0;
    const QSize chrome = laidOut ? tabs_->size() - page->size() : tabs_->sizeHint() - page->sizeHint();
    const QMargins margins = page->contentsMargins();
    const int frame = margins.left() + margins.right();
    // As wide as the font asks, and wider when the pane's controls need it.
    int width = std::max(preferredWidth(), chrome.width() + frame + shown->minimumSizeHint().width());
    // Wrapped texts need the height for this width, not their default size.
    const int paneWidth = width - chrome.width() - frame;
    const int wanted = shown->hasHeightForWidth() ? shown->heightForWidth(paneWidth) : shown->sizeHint().height();
    int height = std::max(wanted, shown->minimumSizeHint().height()) + chrome.height() + margins.top() +
                 margins.bottom();
    if (height > room.height()) {
        // The page scrolls: its bar takes room beside the pane.
        height = room.height();
        width += page->verticalScrollBar()->sizeHint().width();
    }
    setFixedSize(std::min(width, room.width()), height);
}

} // namespace talvoro
