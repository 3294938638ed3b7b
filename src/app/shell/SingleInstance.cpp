#include "app/shell/SingleInstance.h"

#include "core/AtomicFile.h"
#include "core/FileLock.h"
#include "core/TalvoroStore.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cstdlib>
#include <functional>
#include <sstream>

namespace talvoro {

namespace {

constexpr char activateRequest[] = "activate\n";
// A first instance still starting up may not listen yet.
constexpr int answerTimeoutMs = 5000;

} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() = default;

std::filesystem::path SingleInstance::socketPath()
{
    // The session's own folder when the desktop gives one (it goes with the
    // session), else the data folder itself.
    std::filesystem::path folder;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        folder = runtime;
    else
        folder = TalvoroStore::appSupportDirectory();
    // Named after the data folder as the kernel resolves it: two spellings
    // of one folder (through a link, or with "..") are one application.
    const auto data = TalvoroStore::appSupportDirectory();
    std::error_code unresolved;
    auto resolved = std::filesystem::weakly_canonical(data, unresolved);
    if (unresolved) resolved = data;
    std::ostringstream name;
    name << "talvoro-" << std::hex << std::hash<std::string>{}(resolved.string()) << ".socket";
    return folder / name.str();
}

bool SingleInstance::claim()
{
    const auto path = socketPath();
    std::optional<FileLock> lock;
    try {
        // Without a session folder this is the data folder: private, as
        // wherever else it is made first.
        createPrivateDirectories(path.parent_path());
        lock = FileLock::tryLock(path.string() + ".lock");
    } catch (const std::exception&) {
        // No lock can be had in this folder: run rather than refuse to start.
        return true;
    }
    if (!lock) {
        if (!askRunningInstance()) qWarning("Talvoro is already running but does not answer.");
        return false;
    }

    lock_ = std::make_unique<FileLock>(std::move(*lock));
    const QString name = QString::fromStdString(path.string());
    QLocalServer::removeServer(name); // left by a process that died
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            auto read = [this, socket] {
                while (socket->canReadLine()) {
                    if (socket->readLine() == activateRequest) emit activationRequested();
                }
            };
            connect(socket, &QLocalSocket::readyRead, this, read);
            connect(socket, &QLocalSocket::disconnected, this, [socket, read] {
                read();
                socket->deleteLater();
            });
            read();
        }
    });
    server_->listen(name); // without it a later launch only finds the lock taken
    return true;
}

bool SingleInstance::askRunningInstance()
{
    const QString name = QString::fromStdString(socketPath().string());
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < answerTimeoutMs) {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(500)) {
            socket.write(activateRequest);
            socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return true;
        }
        QThread::msleep(100);
    }
    return false;
}

} // namespace talvoro
