#include "uWindowClass.h"

#include <QDir>
#include <QLocalSocket>
#include <QPointer>

#include <unistd.h>

QString WindowClassFolder()
{
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!dir.isEmpty() && QDir(dir).exists())
        return dir;
    dir = QString("/tmp/quillon-%1").arg(getuid());
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return dir;
}

QString WindowClassSocket(const QString& className)
{
    return WindowClassFolder() + "/quillon-wnd-" + className;
}

namespace {

constexpr int kConnectTimeoutMs = 1000;

bool Deliver(const QString& className, int message, bool wait, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(WindowClassSocket(className));
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    socket.write(QByteArray::number(message) + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    if (!wait) {
        socket.disconnectFromServer();
        return true;
    }
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return true;
}

}  // namespace

bool FindWindowClass(const QString& className)
{
    QLocalSocket socket;
    socket.connectToServer(WindowClassSocket(className));
    bool found = socket.waitForConnected(kConnectTimeoutMs);
    socket.abort();
    return found;
}

bool SendWindowMessage(const QString& className, int message, int timeoutMs)
{
    return Deliver(className, message, true, timeoutMs);
}

bool PostWindowMessage(const QString& className, int message)
{
    return Deliver(className, message, false, kConnectTimeoutMs);
}

TWindowClass::TWindowClass(const QString& className, QObject* parent)
    : QObject(parent), className_(className)
{
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &TWindowClass::OnConnection);
}

TWindowClass::~TWindowClass()
{
    server_.close();
}

bool TWindowClass::Register()
{
    // Listening replaces whatever lies at the path, so look for a live window first.
    if (FindWindowClass(className_))
        return false;
    const QString path = WindowClassSocket(className_);
    QLocalServer::removeServer(path);
    return server_.listen(path);
}

void TWindowClass::OnConnection()
{
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            QPointer<QLocalSocket> guard(socket);
            while (guard && guard->canReadLine()) {
                bool ok = false;
                int message = guard->readLine().trimmed().toInt(&ok);
                if (!ok)
                    continue;
                emit Message(message);
                if (guard) {
                    guard->write("1\n");
                    guard->flush();
                }
            }
        });
    }
}
