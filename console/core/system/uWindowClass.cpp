/*
 * Lets the user's processes find each other's windows by class name and send them numbered
 * messages over a local socket in a folder private to that user. Register opens the socket under a
 * lock, FindWindowClass tests whether something listens there, and SendWindowMessage and
 * PostWindowMessage write a number that OnConnection turns into the Message signal. A start lock
 * taken with AcquireStartLock is let go by Register once the class can be found. PostFormMessage
 * is separate: it posts an event to a widget of the same process from any thread.
 */
#include "uWindowClass.h"

#include <QDir>
#include <QCoreApplication>
#include <QWidget>
#include <QLocalSocket>
#include <QPointer>

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// True when `path` is a real directory of `uid` that nobody else may enter.
bool IsPrivateFolder(const QString& path, uid_t uid)
{
    // lstat does not follow a symbolic link, so a link fails the directory test. The mask 077
    // covers all rights of group and others: mode 0700 passes, 0750 does not.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == uid && (st.st_mode & 077) == 0;
}

// The user's first private folder PREFIX?????? below `parent`, which an earlier
// console made, so that the user's consoles still find each other; else a new one.
QString OwnFolderBeside(const QString& parent, const QString& prefix, uid_t uid)
{
    // Sorted by name, so that consoles looking at the same folders settle on the same one. The six
    // '?' match the six characters that mkdtemp fills in.
    const QStringList names = QDir(parent).entryList({prefix + "??????"},
        QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
    for (const QString& name : names) {
        if (IsPrivateFolder(parent + "/" + name, uid))
            return parent + "/" + name;
    }
    // mkdtemp writes the chosen name into this buffer and creates the folder with mode 0700.
    QByteArray made = QFile::encodeName(parent + "/" + prefix + "XXXXXX");
    if (!::mkdtemp(made.data()))
        return QString();
    return QFile::decodeName(made);
}

}  // namespace

QString PrivateRuntimeFolder(const QString& parent, uid_t uid)
{
    // Gives "/tmp/quillon-1000" for user 1000 below /tmp. The result of mkdir is not tested, since
    // the folder usually exists already; the check after it decides.
    const QString preferred = QString("%1/quillon-%2").arg(parent).arg(uid);
    ::mkdir(QFile::encodeName(preferred).constData(), 0700);
    if (IsPrivateFolder(preferred, uid))
        return preferred;

    static QMutex lock;
    static QHash<QString, QString> kept;  // refused folder -> the one used instead
    QMutexLocker hold(&lock);
    // A reference into the hash, so the assignment below also stores the choice. A kept folder is
    // checked again on each call because it may have been removed; a failure stays empty and is
    // tried anew next time.
    QString& folder = kept[preferred];
    if (!folder.isEmpty() && IsPrivateFolder(folder, uid))
        return folder;
    folder = OwnFolderBeside(parent, QString("quillon-%1-").arg(uid), uid);
    if (folder.isEmpty())
        qWarning().noquote() << "window classes:" << preferred
                             << "is not this user's private folder, and no other can be made";
    else
        qWarning().noquote() << "window classes:" << preferred
                             << "is not this user's private folder (another owner, open to others"
                                " or a symbolic link); using" << folder;
    return folder;
}

QString WindowClassFolder(const QString& fallbackParent)
{
    // The session's folder only when it is as private as the one below /tmp:
    // a console run with another user's environment keeps to its own.
    const QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!dir.isEmpty() && IsPrivateFolder(dir, getuid()))
        return dir;
    return PrivateRuntimeFolder(fallbackParent, getuid());
}

QString WindowClassSocket(const QString& className)
{
    const QString folder = WindowClassFolder();
    return folder.isEmpty() ? QString() : folder + "/quillon-wnd-" + className;
}

namespace {

constexpr int kConnectTimeoutMs = 1000;

bool Deliver(const QString& className, int message, bool wait, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(WindowClassSocket(className));
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    // One message is one line: 1025 travels as "1025" and a newline.
    socket.write(QByteArray::number(message) + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    if (!wait) {
        socket.disconnectFromServer();
        return true;
    }
    // Waits for a complete line, whose text does not matter. The time limit applies to each read,
    // not to the whole wait.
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
    const QString folder = WindowClassFolder();
    if (folder.isEmpty())
        return -1;
    const QByteArray path = QFile::encodeName(folder + "/" + name);
    // O_CLOEXEC keeps programs started by the console from inheriting the descriptor, which would
    // hold the lock after the console let go. O_NOFOLLOW refuses a symbolic link in place of the
    // file.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    QElapsedTimer waited;
    waited.start();
    // flock has no time limit of its own, hence the non-blocking attempts every 10 ms. With
    // `timeoutMs` 0 there is a single attempt.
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
    // Makes a second call do nothing instead of closing a number that may belong to another file
    // by then.
    fd = -1;
}

}  // namespace

bool AcquireStartLock(int timeoutMs)
{
    // Not counted: however often it is acquired, one ReleaseStartLock frees it.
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
    // A socket file left by an ended process refuses the connection and so does not count as a
    // window. No line is sent, so the window found emits no Message.
    bool found = socket.waitForConnected(kConnectTimeoutMs);
    socket.abort();
    return found;
}

// Must not be called on the thread that serves the receiving window: the wait runs no event loop,
// so the answer could not be written.
bool SendWindowMessage(const QString& className, int message, int timeoutMs)
{
    return Deliver(className, message, true, timeoutMs);
}

bool PostWindowMessage(const QString& className, int message)
{
    // True says that the number was written, not that it was handled.
    return Deliver(className, message, false, kConnectTimeoutMs);
}

TWindowClass::TWindowClass(const QString& className, QObject* parent)
    : QObject(parent), className_(className)
{
    // Set before listening, because the access rights are applied when the socket is created.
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
    const QString path = WindowClassSocket(className_);
    if (!path.isEmpty() && !FindWindowClass(className_)) {
        // Clears a socket left by a console that ended without closing it; the search above found
        // nobody listening.
        QLocalServer::removeServer(path);
        registered = server_.listen(path);
    }
    Unlock(lock);
    // Only now can a second console find this one, so the start lock must last until here.
    if (registered)
        ReleaseStartLock();
    return registered;
}

void TWindowClass::OnConnection()
{
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // A handler of Message may run events in which the socket disconnects and is deleted;
            // the guard then turns null and ends the loop.
            QPointer<QLocalSocket> guard(socket);
            // An incomplete line stays in the buffer until the next readyRead brings the rest.
            while (guard && guard->canReadLine()) {
                bool ok = false;
                int message = guard->readLine().trimmed().toInt(&ok);
                if (!ok)
                    continue;
                emit Message(message);
                if (guard) {
                    // Written after the emit, so a sender waits until directly connected handlers
                    // have returned. A line that is no number gets no answer.
                    guard->write("1\n");
                    guard->flush();
                }
            }
        });
    }
}

QEvent::Type TWindowMessage::EventType()
{
    // Registered once and kept, so that senders and receivers compare the same number.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void PostFormMessage(const std::function<QWidget*()>& target, int message, int wParam)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // The target is asked on the user-interface thread just before posting, not when the message
    // is requested, so a form that has gone by then can be answered with null and is skipped.
    auto post = [target, message, wParam] {
        // The event must come from new, because the queue takes ownership and deletes it after
        // delivery.
        if (QWidget* form = target())
            QCoreApplication::postEvent(form, new TWindowMessage(message, wParam));
    };
    if (QThread::currentThread() == app->thread())
        post();
    else
        QMetaObject::invokeMethod(app, post, Qt::QueuedConnection);
}
