#pragma once
// The Claude tab's model: whether the agent is registered in Claude Desktop,
// registering it, the snippet for manual setup, and the skill archive that
// the application carries (installed for Claude Code or saved elsewhere).
// Main thread only.
#include <QObject>
#include <QString>

#include <filesystem>
#include <optional>

namespace talvoro {

class ClaudeSettingsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool mcpConfigured READ mcpConfigured NOTIFY changed)
    Q_PROPERTY(bool skillInstalledForClaudeCode READ skillInstalledForClaudeCode NOTIFY changed)
    Q_PROPERTY(bool mcpEntryOutdated READ mcpEntryOutdated NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessageText NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY changed)
public:
    // Reads nothing until refresh().
    explicit ClaudeSettingsModel(QObject* parent = nullptr);
    // For tests: the application folder that holds TalvoroAgent and the skill.
    ClaudeSettingsModel(std::filesystem::path applicationFolder, QObject* parent = nullptr);

    bool mcpConfigured() const { return mcpConfigured_; }
    bool skillInstalledForClaudeCode() const { return skillInstalled_; }
    bool mcpEntryOutdated() const { return mcpEntryOutdated_; }
    const std::optional<QString>& statusMessage() const { return statusMessage_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }

    // The entry as seven lines of JSON, the agent's path inserted unescaped.
    QString mcpSnippet() const;

    void refresh();
    void addToClaudeDesktop();
    void copySnippet();
    void installSkillForClaudeCode();
    // Clears both messages; returns whether there is a skill archive to save
    // (the view then asks where, and hands the answer to saveSkillFile).
    bool beginSkillExport();
    void saveSkillFile(const QString& destination);

    static QString skillFileName() { return QStringLiteral("tamblewick.skill"); }
    static QString skillDialogTitle() { return tr("Save Tamblewick Skill"); }
    std::filesystem::path skillsFolder() const;

signals:
    void changed();

private:
    QString statusMessageText() const { return statusMessage_.value_or(QString()); }
    QString errorMessageText() const { return errorMessage_.value_or(QString()); }
    std::optional<std::filesystem::path> bundledSkill() const;
    void setMessages(std::optional<QString> status, std::optional<QString> error);

    std::filesystem::path applicationFolder_;
    bool mcpConfigured_ = false;
    bool skillInstalled_ = false;
    bool mcpEntryOutdated_ = false;
    std::optional<QString> statusMessage_;
    std::optional<QString> errorMessage_;
};

} // namespace talvoro
