/*
 * Builds the Claude tab: two form sections, Claude Desktop registration and the skill, followed by
 * a status line and an error line. Every button forwards to the ClaudeSettingsModel that the pane
 * owns. The model's changed signal drives update(), which rewrites each label, the Add button's
 * caption and the snippet from the model's current state. The model reads the disk only in
 * refresh(), which showEvent calls each time the application shows the tab, so the first update()
 * shows the model's defaults until then.
 */
#include "app/settings/ClaudePane.h"

#include "app/settings/ClaudeSettingsModel.h"
#include "app/settings/SettingsFormParts.h"
#include "app/settings/SnippetBox.h"
#include "app/common/WrappingLabel.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace talvoro {

using namespace settingsform;

// Delegates with a fresh model on the running application folder.
ClaudePane::ClaudePane(QWidget* parent) : ClaudePane(new ClaudeSettingsModel, parent) {}

ClaudePane::ClaudePane(ClaudeSettingsModel* model, QWidget* parent) : QWidget(parent), model_(model)
{
    // The pane becomes the model's Qt parent, so the model is deleted with the pane, including one
    // handed in by a test.
    model_->setParent(this);
    build();
    connect(model_, &ClaudeSettingsModel::changed, this, &ClaudePane::update);
    update();
}

void ClaudePane::build()
{
    setAccessibleName(tr("Claude"));
    auto* pane = new QVBoxLayout(this);

    auto* mcp = addSection(
        pane, tr("MCP Server (Claude Desktop)"),
        tr("Lets Claude start/stop recordings and transcribe on request (\"I'm about to start a customer call, please "
           "record it\"). \"Add to Claude Desktop\" writes the entry into claude_desktop_config.json (a backup is "
           "kept); for manual setup copy the snippet into the file's mcpServers section. Restart Claude Desktop "
           "afterwards."));
    mcpStatus_ = new StatusLabel;
    mcp->addRow(tr("Status"), mcpStatus_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    addButton_ = new QPushButton;
    // The caption stays empty here; update() sets it, since it depends on whether the entry is
    // outdated.
    connect(addButton_, &QPushButton::clicked, model_, &ClaudeSettingsModel::addToClaudeDesktop);
    auto* copy = new QPushButton(tr("Copy Config"));
    copy->setAccessibleName(copy->text());
    connect(copy, &QPushButton::clicked, model_, &ClaudeSettingsModel::copySnippet);
    buttons->addWidget(addButton_);
    buttons->addWidget(copy);
    buttons->addStretch(1);
    mcp->addRow(buttons);
    // A long agent path must not widen the window: the box wraps it and
    // grows instead.
    snippet_ = new SnippetBox;
    snippet_->setAccessibleName(tr("Config snippet"));
    snippet_->setFrameShape(QFrame::NoFrame);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // 0.9 of the pane's font: a 13-point body gives an 11.7-point snippet.
    mono.setPointSizeF(font().pointSizeF() * 0.9);
    snippet_->setFont(mono);
    snippet_->document()->setDocumentMargin(8);
    // An alpha of 10 out of 255 leaves only a faint tint behind the text, which takes the
    // secondary colour.
    snippet_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(0,0,0,10); border-radius: 6px; color: %1; }")
                                .arg(secondary(this).name(QColor::HexArgb)));
    mcp->addRow(snippet_);

    auto* skill = addSection(
        pane, tr("Tamblewick Skill"),
        tr("The skill turns an exported transcript into a structured meeting summary. \"Install for Claude Code\" "
           "makes it available as /tamblewick in the terminal. For Claude Desktop/Cowork, save the .skill file and "
           "upload it under Settings → Capabilities → Skills."));
    skillStatus_ = new StatusLabel;
    skill->addRow(tr("Claude Code"), skillStatus_);
    auto* skillButtons = new QHBoxLayout;
    skillButtons->setSpacing(8);
    auto* install = new QPushButton(tr("Install for Claude Code"));
    install->setAccessibleName(install->text());
    connect(install, &QPushButton::clicked, model_, &ClaudeSettingsModel::installSkillForClaudeCode);
    auto* save = new QPushButton(tr("Save .skill File…"));
    save->setAccessibleName(save->text());
    connect(save, &QPushButton::clicked, this, &ClaudePane::exportSkill);
    skillButtons->addWidget(install);
    skillButtons->addWidget(save);
    skillButtons->addStretch(1);
    skill->addRow(skillButtons);

    statusLine_ = new StatusLabel;
    pane->addWidget(statusLine_);
    errorLine_ = new WrappingLabel;
    errorLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pane->addWidget(errorLine_);
    pane->addStretch(1);
}

void ClaudePane::update()
{
    // Registered is checked first; refresh() sets at most one of the two flags, as one needs the
    // registered command to equal the agent path and the other needs it to differ.
    if (model_->mcpConfigured())
        mcpStatus_->set(QStringLiteral("checkmark.circle.fill"), tr("Registered in Claude Desktop"), green());
    else if (model_->mcpEntryOutdated())
        mcpStatus_->set(QStringLiteral("exclamationmark.triangle.fill"), tr("Entry points to an old path — click Update"),
                        yellow());
    else
        mcpStatus_->set(QString(), tr("Not registered yet"), secondary(this));
    // Both captions trigger the same addToClaudeDesktop(), which writes the entry with the current
    // stable path either way.
    addButton_->setText(model_->mcpEntryOutdated() ? tr("Update Claude Desktop Entry") : tr("Add to Claude Desktop"));
    addButton_->setAccessibleName(addButton_->text());
    snippet_->setSnippet(model_->mcpSnippet());
    if (model_->skillInstalledForClaudeCode())
        skillStatus_->set(QStringLiteral("checkmark.circle.fill"), tr("Installed in ~/.claude/skills"), green());
    else
        skillStatus_->set(QString(), tr("Not installed"), secondary(this));
    // The line always gets the current text, empty when there is no message, and is shown only
    // while a status message exists.
    statusLine_->set(QStringLiteral("checkmark.circle"), model_->statusMessage().value_or(QString()), green());
    statusLine_->setVisible(model_->statusMessage().has_value());
    setMessage(errorLine_, model_->errorMessage().value_or(QString()), red());
}

void ClaudePane::exportSkill()
{
    // beginSkillExport() clears both messages and reports a missing archive itself, so no dialog
    // opens then.
    if (!model_->beginSkillExport()) return;
    auto* dialog = new QFileDialog(this, ClaudeSettingsModel::skillDialogTitle());
    dialog->setObjectName(QStringLiteral("saveSkillDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(ClaudeSettingsModel::skillFileName());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The QPointer skips the save if the model is gone by the time a file is picked.
    QPointer<ClaudeSettingsModel> model = model_;
    connect(dialog, &QFileDialog::fileSelected, this, [model](const QString& file) {
        if (model) model->saveSkillFile(file);
    });
    // open() returns at once; the dialog deletes itself when closed and hands a chosen file on
    // through fileSelected.
    dialog->open();
}

void ClaudePane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only when the tab comes on screen, not when the window is restored.
    if (event->spontaneous()) return;
    // refresh() renews the stable agent copy, rereads the Claude Desktop config and the skill
    // folder, then emits changed, which runs update().
    model_->refresh();
}

} // namespace talvoro
