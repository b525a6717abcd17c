#include "uWindowClass.h"

#include <QDir>
#include <QCoreApplication>
#include <QWidget>
#include <QLocalSocket>
#include <QPointer>

#include <QElapsedTimer>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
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

namespace {

int g_startLock = -1;

// An exclusive lock on a file of the socket folder; -1 when it cannot be had
// within `timeoutMs`.
int LockFile(const QString& name, int timeoutMs)
{
    const QByteArray path = QFile::encodeName(WindowClassFolder() + "/" + name);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    QElapsedTimer waited;
    waited.start();
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (waited.elapsed() >= timeoutMs) {
            ::close(fd);
            return -1;
        }
        QThread::msleep(10);
    }
    return fd;
}

void Unlock(int& fd)
{
    if (fd < 0)
        return;
    ::flock(fd, LOCK_UN);
    ::close(fd);
    fd = -1;
}

}  // namespace

bool AcquireStartLock(int timeoutMs)
{
    if (g_startLock >= 0)
        return true;
    g_startLock = LockFile("quillon-start.lock", timeoutMs);
    return g_startLock >= 0;
}

void ReleaseStartLock()
{
    Unlock(g_startLock);
}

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
    // Listening replaces whatever lies at the path, so look for a live window
    // first, under a lock that keeps another registration of the class out.
    int lock = LockFile("quillon-wnd-" + className_ + ".lock", 5000);
    bool registered = false;
    if (!FindWindowClass(className_)) {
        const QString path = WindowClassSocket(className_);
        QLocalServer::removeServer(path);
        registered = server_.listen(path);
    }
    Unlock(lock);
    if (registered)
        ReleaseStartLock();
    return registered;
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

QEvent::Type TWindowMessage::EventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void PostFormMessage(const std::function<QWidget*()>& target, int message, int wParam)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    auto post = [target, message, wParam] {
        if (QWidget* form = target())
            QCoreApplication::postEvent(form, new TWindowMessage(message, wParam));
    };
    if (QThread::currentThread() == app->thread())
        post();
    else
        QMetaObject::invokeMethod(app, post, Qt::QueuedConnection);
}
