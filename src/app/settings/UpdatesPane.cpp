/*
 * Builds the Updates tab around an UpdateChecker, which it takes ownership of, and redraws the tab
 * from the checker's state each time stateChanged fires. One button serves both actions: it
 * installs when a release is available and checks in every other phase. A separate Cancel button
 * appears only while installing. Each non-spontaneous show starts a check. When the build has no
 * release feed, update hides every control and explains why instead.
 */
#include "app/settings/UpdatesPane.h"

#include "app/settings/SettingsFormParts.h"
#include "app/updater/UpdateChecker.h"
#include "app/common/ActivityBar.h"

#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace talvoro {

using namespace settingsform;

// The default checker is created here and reparented in the delegated constructor, so the pane
// owns it either way.
UpdatesPane::UpdatesPane(QWidget* parent) : UpdatesPane(new UpdateChecker, parent) {}

UpdatesPane::UpdatesPane(UpdateChecker* checker, QWidget* parent) : QWidget(parent), model_(checker)
{
    // Parenting ties the checker's lifetime to the pane's; a checker passed in for tests is taken
    // over the same way.
    model_->setParent(this);
    setAccessibleName(tr("Updates"));
    auto* pane = new QVBoxLayout(this);
    auto* form = addSection(
        pane, QString(),
        tr("Updates are downloaded from %1 — a public feed that only contains the app itself. The running app is "
           "replaced in place and relaunched.")
            .arg(model_->feedLocation()));

    // The version is read once, at construction; later state changes do not refresh this label.
    version_ = new QLabel(model_->currentVersion());
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Takes the system's monospace family but the pane's own point size, so the version matches
    // the surrounding text in size.
    mono.setPointSizeF(font().pointSizeF());
    version_->setFont(mono);
    version_->setAccessibleName(tr("Installed version %1").arg(version_->text()));
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(tr("Installed version"), version_);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    spinner_ = new ActivityBar(indigo());
    spinner_->setRange(0, 0); // indeterminate
    spinner_->setMaximumSize(60, 6);
    spinner_->setAccessibleName(tr("Busy"));
    status_ = new StatusLabel;
    button_ = new QPushButton;
    cancel_ = new QPushButton(tr("Cancel"));
    cancel_->setAccessibleName(tr("Cancel the update"));
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    row->addWidget(status_, 1);
    row->addWidget(button_, 0, Qt::AlignTop);
    row->addWidget(cancel_, 0, Qt::AlignTop);
    form->addRow(row);
    pane->addStretch(1);

    // The action follows the phase at click time, not the label. Available installs; idle,
    // upToDate and failed all check.
    connect(button_, &QPushButton::clicked, this, [this] {
        if (model_->state().phase == UpdateChecker::Phase::available)
            model_->installAndRelaunch();
        else
            model_->check();
    });
    connect(cancel_, &QPushButton::clicked, model_, &UpdateChecker::cancelInstall);
    connect(model_, &UpdateChecker::stateChanged, this, &UpdatesPane::update);
    // Paints the pane once before any stateChanged arrives.
    update();
}

void UpdatesPane::update()
{
    if (!model_->hasReleaseFeed()) {
        // Not a failure a retry could mend: this build has nowhere to look.
        spinner_->hide();
        button_->hide();
        cancel_->hide();
        // The text and accessible name are still set while hidden, so the button is in a defined
        // state.
        button_->setText(tr("Check for Updates"));
        button_->setAccessibleName(button_->text());
        status_->set(QString(), tr("This build of Talvoro has no release feed, so it does not check for updates."),
                     secondary(this));
        return;
    }
    const auto& state = model_->state();
    using Phase = UpdateChecker::Phase;
    // While checking or installing, the button is hidden and the spinner takes its place, so no
    // second action can be clicked meanwhile.
    const bool busy = state.phase == Phase::checking || state.phase == Phase::installing;
    spinner_->setVisible(busy);
    button_->setVisible(!busy);
    cancel_->setVisible(state.phase == Phase::installing);
    // Only an available release makes the button the default, so Enter installs it.
    button_->setDefault(state.phase == Phase::available);
    // The checking and installing cases leave the button text as it was; the button is hidden in
    // both.
    switch (state.phase) {
    case Phase::idle:
        status_->set(QString(), QString(), secondary(this));
        button_->setText(tr("Check for Updates"));
        break;
    case Phase::checking:
        status_->set(QString(), tr("Checking for updates…"), secondary(this));
        break;
    case Phase::upToDate:
        status_->set(QStringLiteral("checkmark.circle.fill"), tr("You're up to date"), green());
        button_->setText(tr("Check Again"));
        break;
    case Phase::available:
        status_->set(QStringLiteral("arrow.down.circle.fill"), tr("Version %1 is available").arg(state.text), indigo(), 1.0, true);
        // The doubled ampersand shows a literal "&" in the label instead of marking a mnemonic.
        button_->setText(tr("Install && Relaunch"));
        break;
    case Phase::installing:
        status_->set(QString(), tr("Downloading and installing — the app will relaunch…"), secondary(this));
        break;
    case Phase::failed:
        status_->set(QString(), state.text, red());
        button_->setText(tr("Retry"));
        break;
    }
    // Undoes the doubling for screen readers, e.g. "Install && Relaunch" becomes "Install &
    // Relaunch"; the other labels pass through unchanged.
    button_->setAccessibleName(button_->text().replace(QStringLiteral("&&"), QStringLiteral("&")));
}

void UpdatesPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only when the tab comes on screen, not when the window is restored.
    if (event->spontaneous() || !model_->hasReleaseFeed()) return;
    model_->check();
}

} // namespace talvoro
