#include "uScriptPipe.h"

#include <QFile>

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

TScriptPipe::TScriptPipe(const QString& path) : path_(path)
{
    const QByteArray name = QFile::encodeName(path_);
    unlink(name.constData());
    ready_ = mkfifo(name.constData(), 0600) == 0;
}

TScriptPipe::~TScriptPipe()
{
    Finish();
    if (ready_)
        unlink(QFile::encodeName(path_).constData());
}

void TScriptPipe::Start(TSide side, std::function<bool(QIODevice*)> routine)
{
    succeeded_ = false;
    thread_ = std::jthread([this, side, routine = std::move(routine)](std::stop_token stop) {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);  // writes to a reader gone fail with EPIPE
        const int fd = side == TSide::Writing ? OpenWriting(stop) : OpenReading(stop);
        if (fd >= 0) {
            QFile end;
            const auto mode = side == TSide::Writing ? QIODevice::WriteOnly : QIODevice::ReadOnly;
            if (end.open(fd, mode | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
                succeeded_ = routine(&end);
            else
                close(fd);
        }
    });
}

bool TScriptPipe::Finish()
{
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    return succeeded_;
}

// A reader opened without waiting hears of the script's side only once it has
// written (bytes to read) or has come and gone (hang-up); until then it looks
// again now and then, and gives up when the script has ended.
int TScriptPipe::OpenReading(const std::stop_token& stop) const
{
    const int fd = open(QFile::encodeName(path_).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    pollfd wait{fd, POLLIN, 0};
    while (true) {
        const int n = poll(&wait, 1, 10);
        if (n > 0)
            break;
        if ((n < 0 && errno != EINTR) || stop.stop_requested()) {
            close(fd);
            return -1;
        }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    return fd;
}

// Opening a pipe for writing without a reader fails at once (ENXIO), so the
// writer asks again until the script has opened it or has ended.
int TScriptPipe::OpenWriting(const std::stop_token& stop) const
{
    const QByteArray name = QFile::encodeName(path_);
    while (!stop.stop_requested()) {
        const int fd = open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            fcntl(fd, F_SETPIPE_SZ, 1 << 20);
            return fd;
        }
        if (errno != ENXIO)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}
