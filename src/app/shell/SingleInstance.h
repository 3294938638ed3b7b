#pragma once
// One application per user session and data folder. The first process holds
// a lock file and listens on a local socket beside it; a later launch finds
// the lock taken, asks the first one to show its main window, and ends. Both
// sit in the session's runtime folder, named after the data folder, so a
// second data folder (a test, another account) has its own application.
#include <QObject>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>

class QLocalServer;

namespace talvoro {

class FileLock;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the application: it then listens for later
    // launches. False when another process already is; that one has been
    // asked to show its main window.
    bool claim();

    // The socket's path (its lock file is this plus ".lock").
    static std::filesystem::path socketPath();

signals:
    // A later launch asked for the main window.
    void activationRequested();

private:
    bool askRunningInstance();

    std::unique_ptr<FileLock> lock_;
    QLocalServer* server_ = nullptr;
};

} // namespace talvoro
