/*
 * Carries out what the console asks of the operating system: services, processes, scripts, ports,
 * echo requests, addresses and disk space. The free functions at the end check names, unpack the
 * "EXE:" form and refuse overlapping commands, then hand over to the TSystem that System()
 * answers. TLinuxSystem does the work there with service-manager calls, QProcess and sockets. Its
 * longer waits let events run and are counted through TWaitScope, so a service or script command
 * raised by such an event finds IsWaitRunning() true and is refused. A direct call on System()
 * bypasses that refusal.
 */
#include "uSystem.h"

#include "uConfig.h"
#include "win_process.h"
#include "win_service.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// A count, not a flag, because waits nest: a timer that calls IsRemotePortOpen while RunAndWait is
// waiting raises it from 1 to 2, and the inner end must leave 1.
std::atomic<int> g_waitsRunning{0};

TSystem& RealSystem()
{
    static TLinuxSystem real;
    return real;
}


bool OnUserInterfaceThread()
{
    // Before the application object exists the answer is false, so Pause then sleeps plainly and
    // no wait is counted.
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Lets pending events run, user input excepted, when called on the user-interface thread.
void ProcessUserInterfaceEvents()
{
    // Input held back here is not lost; Qt delivers it once events are processed without this
    // restriction.
    if (OnUserInterfaceThread())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// Refuses a second command while a wait runs on the user-interface thread.
bool WaitRefused(const char* what, const QString& name)
{
    // Only the user-interface thread can be refused. A worker thread passes even while the user
    // interface waits, since its call is not nested inside that wait.
    if (!OnUserInterfaceThread() || !IsWaitRunning())
        return false;
    qWarning().noquote() << "refused while another wait runs:" << what << name;
    return true;
}

// Closes the handle on every return path, so the callers below can leave early at any check.
struct ScHandleCloser {
    void operator()(SC_HANDLE__* h) const { CloseServiceHandle(h); }
};
using TScHandle = std::unique_ptr<SC_HANDLE__, ScHandleCloser>;

TScHandle OpenNamedService(const TScHandle& manager, const QString& name, DWORD access)
{
    return TScHandle(OpenServiceW(manager.get(), name.toStdWString().c_str(), access));
}

// The service's current state, or 0 when it cannot be opened or read.
DWORD QueryState(const QString& name)
{
    // Reading a state asks only for the right to connect, not for the full access that
    // SwitchService needs.
    TScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return 0;
    // Declared after the manager, so it is closed before it.
    const TScHandle service = OpenNamedService(manager, name, SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    // 0 is none of the service states, which begin at SERVICE_STOPPED (1), so a comparison with
    // SERVICE_RUNNING fails as it should.
    if (!service || !QueryServiceStatus(service.get(), &status))
        return 0;
    return status.dwCurrentState;
}

bool ExecutableMatches(const QString& exeFile, const QString& wanted)
{
    // A bare name matches the last part of a path, so "didazura" matches "/opt/x/Didazura"; a
    // wanted name that holds a path must equal the whole text.
    return QFileInfo(exeFile).fileName().compare(wanted, Qt::CaseInsensitive) == 0 ||
           exeFile.compare(wanted, Qt::CaseInsensitive) == 0;
}

// Process id of the first running process of that name, 0 when none.
// The first process of that program name; with `root`, the first whose program
// file lies below that folder.
DWORD FirstProcessOf(const QString& executable, const QString& root = {})
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    DWORD pid = 0;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !pid;
         more = Process32NextW(snapshot, &entry)) {
        // The link in /proc is resolved to the real program file. When it cannot be read the path
        // comes out empty, so with a root given that process is passed over.
        if (ExecutableMatches(QString::fromWCharArray(entry.szExeFile), executable) &&
            (root.isEmpty() ||
             QFileInfo(QString("/proc/%1/exe").arg(entry.th32ProcessID)).canonicalFilePath().startsWith(root)))
            pid = entry.th32ProcessID;
    }
    CloseHandle(snapshot);
    return pid;
}

// Sole owner of one descriptor. Copying is barred because two owners would close the same number
// twice, the second time perhaps another file's; a negative value is held and never closed.
class TFd {
public:
    explicit TFd(int fd) : fd_(fd) {}
    ~TFd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Takes the first IPv4 address found and leaves `address` untouched on failure. The lookup blocks
// the calling thread and runs no events.
bool ResolveIPv4(const QString& host, in_addr& address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type keeps the lookup from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0 || !found)
        return false;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

QString Dotted(const in_addr& address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return QString::fromLatin1(text);
}

// The Internet checksum: the bytes are added as big-endian 16-bit words and the sum is
// complemented. The bytes 08 00 00 01 give 0x0800 + 0x0001 = 0x0801, hence 0xF7FE, answered in
// network order. The checksum field inside the data must be zero during the sum.
unsigned short IcmpChecksum(const unsigned char* data, std::size_t size)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    // A last odd byte counts as the high half of a word whose low half is zero.
    if (size % 2)
        sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    // Adds the carries back in until none is left: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return htons(static_cast<unsigned short>(~sum));
}

constexpr char kEchoPayload[] = "Quillon echo request";  // 20 bytes
constexpr int kEchoTimeoutMs = 500;
constexpr int kEchoTtl = 64;
constexpr int kConnectTimeoutMs = 5000;
// The ideographic space of the echo answer (GBK A1 A1).
constexpr char16_t kIdeographicSpace = u'\u3000';

}  // namespace

// ---------------------------------------------------------------- waits

TWaitScope::TWaitScope() : counted_(OnUserInterfaceThread())
{
    // The decision is kept from construction, so the destructor takes back exactly what was added
    // here even if the application object has gone meanwhile.
    if (counted_)
        ++g_waitsRunning;
}

TWaitScope::~TWaitScope()
{
    if (counted_)
        --g_waitsRunning;
}

bool IsWaitRunning()
{
    return g_waitsRunning.load() > 0;
}

TSystem& System()
{
    return TInUse<TSystem>::Or(RealSystem());
}

// ---------------------------------------------------------------- the machine

TSwitchResult TLinuxSystem::SwitchService(const QString& name, bool start, int tries)
{
    TScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager)
        return TSwitchResult::Failed;
    const TScHandle service = OpenNamedService(manager, name, SERVICE_ALL_ACCESS);
    SERVICE_STATUS status{};
    if (!service || !QueryServiceStatus(service.get(), &status))
        return TSwitchResult::Failed;

    // A service already in the wanted state gets no request and ends as Done without a pause.
    const DWORD wanted = start ? SERVICE_RUNNING : SERVICE_STOPPED;
    DWORD state = status.dwCurrentState;
    // Requests go out only from the two settled states. A service that is still starting or
    // stopping gets none and is merely polled until it arrives or the tries run out.
    if (start && state == SERVICE_STOPPED) {
        if (!StartServiceW(service.get(), 0, nullptr))
            return TSwitchResult::Failed;
    } else if (!start && state == SERVICE_RUNNING) {
        if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status))
            return TSwitchResult::Failed;
    }
    // One reading before the first pause, so a service that switches at once costs no waiting.
    // With `tries` 0 this reading alone decides between Done and TimedOut.
    if (state != wanted && QueryServiceStatus(service.get(), &status))
        state = status.dwCurrentState;

    // Must stand before the loop: Pause runs events, and a timer's service command has to find
    // this wait counted.
    TWaitScope wait;
    // With 30 tries and the default interval of 1000 ms this gives up after about 30 seconds. A
    // failed query keeps the last known state and still uses up a try.
    for (int polls = 0; polls < tries && state != wanted; ++polls) {
        Pause(pollIntervalMs_);
        if (QueryServiceStatus(service.get(), &status))
            state = status.dwCurrentState;
    }
    return state == wanted ? TSwitchResult::Done : TSwitchResult::TimedOut;
}

bool TLinuxSystem::IsServiceRunning(const QString& name)
{
    return QueryState(name) == SERVICE_RUNNING;
}

bool TLinuxSystem::ServiceExists(const QString& name)
{
    TScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return false;
    // False also covers a service that exists but could not be opened.
    return OpenNamedService(manager, name, SERVICE_QUERY_STATUS) != nullptr;
}

bool TLinuxSystem::IsProcessRunning(const QString& executable)
{
    // No root is given, so a process of another installation counts here, although
    // KillProcessByName would leave it alone.
    return FirstProcessOf(executable) != 0;
}

// Only a process of this installation (its program below the folder that holds
// the console folder) is ended: another installation's server of the same name
// on this machine is not this console's to end.
bool TLinuxSystem::KillProcessByName(const QString& executable)
{
    QString root;
    // For the console folder "/opt/q/console/" the root is "/opt/q/". The closing '/' matters for
    // the prefix test: without it a program below "/opt/q2" would match too.
    if (!ConsoleFolder.isEmpty())
        root = QDir(ConsoleFolder + "..").canonicalPath() + '/';
    const DWORD pid = FirstProcessOf(executable, root);
    if (!pid)
        return false;
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (!process)
        return false;
    const bool ended = TerminateProcess(process, 0);
    CloseHandle(process);
    return ended;
}

void TLinuxSystem::RunProgram(const QString& commandLine)
{
    // Words are split at spaces and double quotes hold a word together, so "/a b/run" must be
    // quoted to stay one program. No shell is involved: variables, wildcards and redirections are
    // passed on as plain text.
    QStringList words = QProcess::splitCommand(commandLine);
    if (words.isEmpty())
        return;
    const QString program = words.takeFirst();
    if (!QProcess::startDetached(program, words))
        qWarning().noquote() << "cannot start" << program;
}

TRunResult TLinuxSystem::RunAndWait(const QString& file, const QString& folder,
                                    const QString& parameters)
{
    TRunResult result;
    // A relative file is resolved against the folder; an absolute one stays as it is.
    const QString path = QDir(folder).absoluteFilePath(file);
    QStringList arguments = QProcess::splitCommand(parameters);
    QProcess process;
    // Scripts are shell scripts; anything else runs as the program it is.
    if (file.endsWith(".sh", Qt::CaseInsensitive) || !QFileInfo(path).isExecutable()) {
        // The script's path becomes the shell's first argument, ahead of the parameters, so a
        // script needs no execute permission.
        arguments.prepend(path);
        process.setProgram("/bin/sh");
    } else {
        process.setProgram(path);
    }
    process.setArguments(arguments);
    process.setWorkingDirectory(folder);
    // A script that tries to read input meets the end of file at once instead of waiting for
    // somebody to type.
    process.setStandardInputFile(QProcess::nullDevice());
    // Output goes straight to the console's own output streams, so nothing has to be collected
    // here.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    // -1 sets no time limit, so false means that the start itself failed; the result then still
    // says not started, with exit code -1.
    if (!process.waitForStarted(-1)) {
        qWarning().noquote() << "cannot run" << path << "in" << folder << ":"
                             << process.errorString();
        return result;
    }
    result.started = true;

    TWaitScope wait;
    // Returns in steps of 100 ms so that events can run in between.
    while (!process.waitForFinished(100)) {
        // waitForFinished also answers false for a process that has already ended, as it may while
        // events run below. Without this test the loop would never end.
        if (process.state() == QProcess::NotRunning)
            break;
        // Leaves with exit code -1, which Ok() counts as failure; destroying the QProcess kills
        // the script if it still runs.
        if (QCoreApplication::closingDown())
            return result;
        ProcessUserInterfaceEvents();
    }
    // After a crash the exit code stays -1, so it cannot pass for success.
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    if (!result.Ok())
        qWarning().noquote() << path << "ended with" << result.exitCode;
    return result;
}

bool TLinuxSystem::IsLocalPortInUse(int port)
{
    // Port 0 passes this test but is answered false, because binding to 0 lets the system choose a
    // free port.
    if (port < 0 || port > 65535)
        return false;
    TFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.get() < 0)
        return false;
    // Connections of an ended server that linger in TIME_WAIT do not make the port busy.
    const int reuse = 1;
    setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Binding to all addresses also finds a server that listens on just one of them.
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // Only EADDRINUSE means busy. Another refusal, such as a low port that needs privileges,
    // answers false.
    return ::bind(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
           errno == EADDRINUSE;
}

bool TLinuxSystem::IsRemotePortOpen(const QString& host, int port)
{
    sockaddr_in address{};
    if (host.isEmpty() || port < 0 || port > 65535 || !ResolveIPv4(host, address.sin_addr))
        return false;
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // Non-blocking, so that connect returns at once and the loop below can serve the user
    // interface and keep its own time limit.
    TFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (s.get() < 0)
        return false;
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
        return true;
    // EINPROGRESS is the normal answer of a connection still being made; any other error is final.
    if (errno != EINPROGRESS)
        return false;

    TWaitScope wait;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const int left = kConnectTimeoutMs - static_cast<int>(clock.elapsed());
        if (left <= 0)
            return false;
        pollfd p{s.get(), POLLOUT, 0};
        // Slices of at most 50 ms keep the window responsive. The last one is cut to the time
        // left: after 4980 ms it lasts 20 ms.
        const int ready = ::poll(&p, 1, std::min(left, 50));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready > 0) {
            // The socket turns writable when the attempt ends, whether it succeeded or not;
            // SO_ERROR tells which, with 0 for an established connection.
            int error = 0;
            socklen_t size = sizeof(error);
            return ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        ProcessUserInterfaceEvents();
    }
}

QString TLinuxSystem::PingHost(const QString& host)
{
    // A new object for each request, so its socket is closed on return and its sequence numbers
    // begin at 1.
    Tping ping;
    return ping.Ping(host);
}

int TLinuxSystem::ReadLocalIPs(QStringList& list)
{
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return -1;
    list = InterfaceIPv4Addresses(interfaces);
    freeifaddrs(interfaces);
    return static_cast<int>(list.size());
}

std::int64_t TLinuxSystem::FreeDiskBytes(const QString& folder)
{
    // Tested first, so that a missing folder gives 0 and not the answer of an invalid
    // QStorageInfo.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return 0;
    return QStorageInfo(folder).bytesAvailable();
}

void TLinuxSystem::Pause(int ms)
{
    if (ms <= 0)
        return;
    // Another thread has no window to keep alive, and a QEventLoop needs the application object,
    // so here a plain sleep serves.
    if (!OnUserInterfaceThread()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    // A nested loop: timers and slots run inside this call, so the caller's data may have changed
    // when it returns.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// ---------------------------------------------------------------- echo

Tping::Tping()
{
    // The datagram kind works without special privileges where the system permits it; the raw kind
    // needs them. Which one was opened decides in Ping whether a reply starts with an IP header
    // and whether its identifier is compared.
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (socket_ < 0) {
        socket_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        raw_ = true;
    }
    if (socket_ >= 0) {
        const int ttl = kEchoTtl;
        setsockopt(socket_, IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl));
    }
}

Tping::~Tping()
{
    if (socket_ >= 0)
        ::close(socket_);
}

// Blocks the caller for up to 500 ms after sending and, unlike IsRemotePortOpen, neither runs
// events nor counts as a wait.
QString Tping::Ping(const QString& host)
{
    const QString noHost = PingNoHostText;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    const QString name = host.trimmed();
    if (name.isEmpty() || socket_ < 0 || !ResolveIPv4(name, target.sin_addr))
        return noHost;

    const std::size_t payloadSize = sizeof(kEchoPayload) - 1;
    // Zeroed because the checksum must be computed over a checksum field of zero. The request is
    // 28 bytes: 8 of header and 20 of payload.
    unsigned char request[sizeof(icmphdr) + payloadSize] = {};
    auto* header = reinterpret_cast<icmphdr*>(request);
    header->type = ICMP_ECHO;
    // Distinguishes this process's replies on a raw socket, which receives the machine's other
    // ICMP traffic too.
    const unsigned short id = static_cast<unsigned short>(getpid() & 0xFFFF);
    header->un.echo.id = htons(id);
    header->un.echo.sequence = htons(++sequence_);
    std::memcpy(request + sizeof(icmphdr), kEchoPayload, payloadSize);
    // Comes last, since any later change to the request would make the checksum wrong.
    header->checksum = IcmpChecksum(request, sizeof(request));

    QElapsedTimer clock;
    clock.start();
    if (::sendto(socket_, request, sizeof(request), 0, reinterpret_cast<const sockaddr*>(&target),
                 sizeof(target)) < 0)
        return noHost;

    // Packets that are not the awaited reply are dropped and the loop goes on. The time left is
    // measured from the sending, so such packets cannot prolong the wait.
    for (;;) {
        const int left = kEchoTimeoutMs - static_cast<int>(clock.elapsed());
        if (left <= 0)
            return noHost;
        pollfd p{socket_, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0)
            continue;
        unsigned char reply[1500];
        sockaddr_in from{};
        socklen_t fromSize = sizeof(from);
        const ssize_t got = ::recvfrom(socket_, reply, sizeof(reply), 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (got <= 0 || from.sin_addr.s_addr != target.sin_addr.s_addr)
            continue;
        std::size_t offset = 0;
        // The header length counts 32-bit words, so the usual 5 makes an offset of 20 bytes.
        if (raw_)
            offset = static_cast<std::size_t>(reinterpret_cast<const iphdr*>(reply)->ihl) * 4;
        // Must precede the reading of the ICMP header, which a shorter packet would not contain.
        if (static_cast<std::size_t>(got) < offset + sizeof(icmphdr))
            continue;
        const auto* answer = reinterpret_cast<const icmphdr*>(reply + offset);
        // A datagram socket's kernel sets the identifier itself and passes only its own replies.
        const bool ours = answer->un.echo.sequence == header->un.echo.sequence &&
                          (!raw_ || answer->un.echo.id == header->un.echo.id);
        // On a raw socket a ping to this machine also receives its own request, with matching
        // numbers; the type tells it from the reply.
        if (answer->type != ICMP_ECHOREPLY || !ours)
            continue;
        // The payload alone: 28 - 8 = 20 on a datagram socket, 48 - (20 + 8) = 20 on a raw one.
        const auto size = static_cast<qint64>(got) - static_cast<qint64>(offset + sizeof(icmphdr));
        const QString space(kIdeographicSpace);
        return Dotted(target.sin_addr) + space + QString::number(size) + space + space + space +
               QString::number(clock.elapsed());
    }
}

// ---------------------------------------------------------------- the routines

TSwitchResult SwitchServiceResult(const QString& name, bool start, int tries)
{
    if (name.isEmpty())
        return TSwitchResult::Done;
    // This branch stands before the busy test because neither call waits. Its Done says only that
    // the call was made; whether the program started or ended is not reported.
    if (name.startsWith(ExeServicePrefix, Qt::CaseSensitive)) {
        const QString program = name.mid(static_cast<int>(std::strlen(ExeServicePrefix)));
        if (start)
            System().RunProgram(ConsoleFolder + program);
        else
            System().KillProcessByName(program);
        return TSwitchResult::Done;
    }
    if (WaitRefused(start ? "start" : "stop", name))
        return TSwitchResult::Busy;
    return System().SwitchService(name, start, tries);
}

bool SwitchService(const QString& name, bool start, int tries)
{
    // False stands for both Failed and Busy.
    const TSwitchResult result = SwitchServiceResult(name, start, tries);
    return result == TSwitchResult::Done || result == TSwitchResult::TimedOut;
}

bool IsServiceRunning(const QString& name)
{
    if (name.isEmpty())
        return false;
    if (name.startsWith(ExeServicePrefix, Qt::CaseSensitive))
        return System().IsProcessRunning(name.mid(static_cast<int>(std::strlen(ExeServicePrefix))));
    return System().IsServiceRunning(name);
}

bool ServiceExists(const QString& name)
{
    return !name.isEmpty() && System().ServiceExists(name);
}

bool IsProcessRunning(const QString& executable)
{
    return System().IsProcessRunning(executable);
}

bool KillProcessByName(const QString& executable)
{
    return System().KillProcessByName(executable);
}

void RunProgram(const QString& commandLine)
{
    System().RunProgram(commandLine);
}

// False has three causes that the caller cannot tell apart: refused because of another wait, not
// started, or ended with a failure.
bool RunAndWait(const QString& file, const QString& folder, const QString& parameters)
{
    if (WaitRefused("run", file))
        return false;
    return System().RunAndWait(file, folder, parameters).Ok();
}

bool RunFileInFolder(const QString& file, const QString& folder)
{
    // The existence test looks at the real disk even when a test's TSystem is in use.
    if (file.isEmpty() || folder.isEmpty() || !QFileInfo::exists(QDir(folder).filePath(file)))
        return false;
    return RunAndWait(file, folder);
}

bool RunFile(const QString& file, const QString& folder)
{
    return RunFileInFolder(file, folder);
}

std::int64_t FreeDiskBytes(const QString& folder)
{
    return System().FreeDiskBytes(folder);
}

bool IsLocalPortInUse(int port)
{
    return System().IsLocalPortInUse(port);
}

bool IsRemotePortOpen(const QString& host, int port)
{
    return System().IsRemotePortOpen(host, port);
}

// Leaves `ip` unchanged on failure. The lookup does not pass through System(), so a substitute
// system has no effect on it.
bool ResolveHostIP(const QString& host, QString& ip)
{
    in_addr address{};
    if (host.isEmpty() || !ResolveIPv4(host, address))
        return false;
    ip = Dotted(address);
    return true;
}

QString PingHost(const QString& host)
{
    return System().PingHost(host);
}

bool CanPingHost(const QString& host)
{
    // Any text other than PingNoHostText counts as an answer, so every TSystem must report failure
    // with exactly that text.
    return PingHost(host) != PingNoHostText;
}

int GetLocalIPs(QStringList& list)
{
    // A separate list, so that the caller's keeps its contents when the reading fails.
    QStringList found;
    const int count = System().ReadLocalIPs(found);
    if (count < 0)
        return 0;
    list = found;
    return static_cast<int>(list.size());
}

int IndexOfLocalIP(const QString& address)
{
    QStringList local;
    GetLocalIPs(local);
    for (int i = 0; i < local.size(); ++i) {
        if (local[i].compare(address, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool IsLocalHostName(const QString& address)
{
    // An exact comparison: "LOCALHOST" is not recognised.
    return address == "localhost" || address == "127.0.0.1";
}

bool IsValidIPv4(const QString& text)
{
    // Empty parts are kept, so "1..2.3" yields four parts and fails on the empty one, while
    // "1.2.3.4." yields five.
    const QStringList parts = text.split('.');
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        // Checked digit by digit because toInt would also accept a sign, as in "+12". Leading
        // zeros pass.
        for (const QChar c : part) {
            if (c < '0' || c > '9')
                return false;
        }
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

QStringList InterfaceIPv4Addresses(const ifaddrs* list)
{
    QStringList addresses;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface may have no address at all, so the null test must come first. One with
        // several IPv4 addresses appears once for each.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
            (i->ifa_flags & IFF_LOOPBACK))
            continue;
        addresses << Dotted(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
    }
    return addresses;
}
