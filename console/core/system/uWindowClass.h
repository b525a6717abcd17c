// Window classes and window messages between console processes of one user.
//
// A window registers its class by listening on a local socket named after the
// class in the user's runtime folder; another process finds the window by
// connecting to it and sends it a message number, one line of decimal text.
// The receiver answers each message with one line once it has handled it, which
// makes a sent message synchronous.
#pragma once

#include <QEvent>
#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>

#include <sys/types.h>

class QWidget;

inline constexpr int WM_SHOWFORMRESTORE = 2034;
inline constexpr int WM_CLOSEMAINFORM = 2035;
inline constexpr int WM_CONSOLE_RESTORE = 2037;

// Messages inside the console, posted to a form as a TWindowMessage event. They
// carry no data but the guide step: the receiver reads what it needs from the
// console-wide state or its manager.
inline constexpr int WM_REFRESH_BACKUP_LOGS = 2037;  // the backup overview page
inline constexpr int WM_ENTINFO_FOCUS = 2040;        // the enterprise page
inline constexpr int WM_REFRESH_ENTINFO = 5024;      // the main window and the enterprise page
inline constexpr int WM_GUIDE_STEP = 5025;           // the main window; WParam: step 1-4

// Folder of the sockets and lock files: $XDG_RUNTIME_DIR when it is a real
// directory of the user that nobody else may enter, else the user's private
// folder below `fallbackParent`, /tmp (PrivateRuntimeFolder). Empty when there
// is none: then no window class is found or registered.
QString WindowClassFolder(const QString& fallbackParent = QStringLiteral("/tmp"));
QString WindowClassSocket(const QString& className);

// The user's private folder below `parent`: parent/quillon-<uid>, made with mode
// 0700 when missing, and used only when it is a real directory (not a symbolic
// link) of that user that nobody else may enter. Whoever else could reach it
// could take over the user's window classes. Otherwise a folder
// parent/quillon-<uid>-XXXXXX of the user, the first private one there or a new
// one, kept for the rest of the process; empty when none can be had.
QString PrivateRuntimeFolder(const QString& parent, uid_t uid);

// True when a window of the class exists (its socket answers).
bool FindWindowClass(const QString& className);
// Sends `message` to the window of the class and waits until it is handled (at
// most `timeoutMs`). False when no such window exists or it did not answer.
bool SendWindowMessage(const QString& className, int message, int timeoutMs = 5000);
// Hands `message` to the window of the class without waiting for it to be handled.
bool PostWindowMessage(const QString& className, int message);

// The start lock of the user's consoles: a starting console holds it from its
// single-instance check until it has registered its first window class (or
// ends), so that two consoles started at the same moment cannot both pass the
// check. Waits at most `timeoutMs` for another start; false when it gave up
// waiting or the lock file cannot be opened (the start goes on without it).
bool AcquireStartLock(int timeoutMs = 10000);
void ReleaseStartLock();

class TWindowClass : public QObject {
    Q_OBJECT
public:
    explicit TWindowClass(const QString& className, QObject* parent = nullptr);
    ~TWindowClass() override;

    // Registers the class. A socket left behind by a process that ended is taken
    // over; a live window of the same class makes this fail, also when both
    // register at the same moment. Releases this process's start lock.
    bool Register();
    QString ClassName() const { return className_; }

signals:
    // A message arrived; the sender waits until the connected slots have returned.
    void Message(int message);

private:
    void OnConnection();

    QString className_;
    QLocalServer server_;
};

// A window message inside the console, delivered through the receiver's event().
class TWindowMessage : public QEvent {
public:
    static QEvent::Type EventType();
    explicit TWindowMessage(int message, int wParam = 0)
        : QEvent(EventType()), Message(message), WParam(wParam)
    {
    }
    const int Message;
    const int WParam;
};

// Posts the message to the form that `target` names when it is asked, on the
// user-interface thread; nothing when there is no form then. Safe from any thread.
void PostFormMessage(const std::function<QWidget*()>& target, int message, int wParam = 0);
