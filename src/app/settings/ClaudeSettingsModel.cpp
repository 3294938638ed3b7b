/*
 * Keeps the Claude tab's state: three flags that refresh() reads from disk, and an optional status
 * message and error message that the actions set. Each action first clears both messages and
 * returns early with an error message when a step fails. On success it stores its status message
 * and then calls refresh(), whose single changed signal carries both the new flags and the
 * message. The application folder given at construction supplies both the bundled agent and the
 * skill archive.
 */
#include "app/settings/ClaudeSettingsModel.h"

#include "app/common/ApplicationFolder.h"
#include "app/settings/ClaudeDesktopConfig.h"
#include "app/settings/ClaudeIntegration.h"
#include "app/updater/SafeArchive.h"
#include "core/AtomicFile.h"
#include "core/Paths.h"

#include <QClipboard>
#include <QGuiApplication>

#include <cstdio>
#include <cstring>
#include <system_error>

namespace talvoro {
namespace {

namespace fs = std::filesystem;

QString text(const std::string& s) { return QString::fromStdString(s); }

QString agentPath() { return text(ClaudeIntegration::stableAgentPath().string()); }

} // namespace

ClaudeSettingsModel::ClaudeSettingsModel(QObject* parent)
    : ClaudeSettingsModel(runningApplicationFolder(), parent)
{
}

ClaudeSettingsModel::ClaudeSettingsModel(fs::path applicationFolder, QObject* parent)
    : QObject(parent), applicationFolder_(std::move(applicationFolder))
{
}

fs::path ClaudeSettingsModel::skillsFolder() const { return Paths::homeDirectory() / ".claude" / "skills"; }

// Any error while checking, such as a missing folder, counts as no archive.
std::optional<fs::path> ClaudeSettingsModel::bundledSkill() const
{
    const fs::path file = applicationFolder_ / skillFileName().toStdString();
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    return file;
}

void ClaudeSettingsModel::setMessages(std::optional<QString> status, std::optional<QString> error)
{
    statusMessage_ = std::move(status);
    errorMessage_ = std::move(error);
    emit changed();
}

// With a stable path P the result is {"mcpServers": {"talvoro": {"command": "P"}}}, spread over
// seven lines.
QString ClaudeSettingsModel::mcpSnippet() const
{
    return QStringLiteral("{\n  \"mcpServers\": {\n    \"talvoro\": {\n      \"command\": \"") + agentPath()
        + QStringLiteral("\"\n    }\n  }\n}");
}

void ClaudeSettingsModel::refresh()
{
    ClaudeIntegration::refreshStableAgentCopy(applicationFolder_);
    const auto command = ClaudeDesktopConfig::registeredCommand();
    const std::string path = ClaudeIntegration::stableAgentPath().string();
    // With no registered command both flags stay false; the same path means registered, and any
    // other path means an outdated entry.
    mcpConfigured_ = command && *command == path;
    mcpEntryOutdated_ = command && *command != path;
    std::error_code error;
    skillInstalled_ = fs::exists(skillsFolder() / "tamblewick" / "SKILL.md", error);
    emit changed();
}

void ClaudeSettingsModel::addToClaudeDesktop()
{
    setMessages(std::nullopt, std::nullopt);
    // Fails when the application folder holds no agent, or when the copy failed and no earlier
    // copy exists.
    if (!ClaudeIntegration::refreshStableAgentCopy(applicationFolder_)) {
        setMessages(std::nullopt, tr("The bundled TalvoroAgent is missing from the app."));
        return;
    }
    try {
        ClaudeDesktopConfig::registerAgent(ClaudeIntegration::stableAgentPath().string());
    } catch (const ClaudeDesktopConfig::ConfigError& failure) {
        // The refresh() below keeps this error, since it only recomputes the flags.
        setMessages(std::nullopt, tr("Could not update Claude Desktop config: ") + text(failure.what()));
        // The status row shows what the file says now, not what it said
        // before the attempt.
        refresh();
        return;
    }
    // Set directly rather than through setMessages, so only refresh() emits changed, and only
    // once.
    statusMessage_ = tr("Added to Claude Desktop config — fully quit and restart Claude Desktop to activate.");
    refresh();
}

void ClaudeSettingsModel::copySnippet()
{
    // The status message is set even when there is no clipboard; an earlier error message stays as
    // it was.
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(mcpSnippet());
    }
    statusMessage_ = tr("Config snippet copied to clipboard.");
    emit changed();
}

void ClaudeSettingsModel::installSkillForClaudeCode()
{
    setMessages(std::nullopt, std::nullopt);
    const auto archive = bundledSkill();
    if (!archive) {
        setMessages(std::nullopt, tr("Bundled skill file is missing from the app."));
        return;
    }
    try {
        createPrivateDirectories(skillsFolder());
    } catch (const FileError& failure) {
        // The reason is the failed directory creation's error code, put into words by strerror.
        setMessages(std::nullopt, tr("Could not install skill: ") + text(std::strerror(failure.errorCode())));
        return;
    }
    try {
        extractArchiveSafely(*archive, skillsFolder());
    } catch (const ArchiveError& failure) {
        setMessages(std::nullopt, tr("Could not extract the skill (%1).").arg(text(failure.what())));
        return;
    }
    statusMessage_ = tr("Skill installed to ~/.claude/skills/tamblewick — available in Claude Code right away.");
    refresh();
}

bool ClaudeSettingsModel::beginSkillExport()
{
    setMessages(std::nullopt, std::nullopt);
    if (!bundledSkill()) {
        setMessages(std::nullopt, tr("Bundled skill file is missing from the app."));
        return false;
    }
    return true;
}

void ClaudeSettingsModel::saveSkillFile(const QString& destination)
{
    // An empty destination returns without a message. The archive is checked again because it can
    // vanish while the dialog is open.
    const auto archive = bundledSkill();
    if (destination.isEmpty()) return;
    if (!archive) {
        setMessages(std::nullopt, tr("Bundled skill file is missing from the app."));
        return;
    }
    const fs::path target = destination.toStdString();
    std::error_code error;
    // copy_file without options fails on an existing file, so any file at the destination is
    // removed first; a failed removal shows up as the copy's error.
    fs::remove(target, error);
    error.clear();
    fs::copy_file(*archive, target, error);
    if (error) {
        setMessages(std::nullopt, tr("Could not save skill file: ") + text(error.message()));
        return;
    }
    setMessages(tr("Saved. In Claude (Desktop/Cowork): Settings → Capabilities → Skills → upload this file."),
                std::nullopt);
}

} // namespace talvoro
