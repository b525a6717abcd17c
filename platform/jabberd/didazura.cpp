// didazura: loads the configured modules into the core and serves xdb packets
// on a Unix socket, one XML document per request, one line of XML per answer.
#include "host.h"
#include "stop_bound.h"
#include "jabberd.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <malloc.h>
#include <pth.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace host = jabberd::host;

constexpr size_t kMaxQueued = 64u << 20;  // unread answers kept for one client
constexpr int kDrainSeconds = 10;         // reading past bad input before closing
// The longest a stop (SIGTERM, SIGINT) takes, from the signal to the end of
// the process: the modules' clean-up (their pools' close included) and the
// writing out of what listeners hold.  What is not done then is left undone,
// as if the process had been killed.  A service host waits this long, and a
// margin, before it kills the server.
constexpr int kStopSeconds = kImServerStopSeconds;  // stop_bound.h
constexpr int kFlushSeconds = 5;  // writing out what listeners hold, within the stop

void usage(FILE* to) {
    std::fputs("usage: didazura [--config FILE | FILE] [--socket PATH] [--debug]\n"
               "  --config FILE  configuration (default: config.xml beside the program)\n"
               "  --socket PATH  Unix socket for xdb packets (default: the configuration's\n"
               "                 <socket> element, else didazura.sock beside the configuration)\n"
               "  --debug        write the core's debug log to standard error\n"
               "SIGUSR1 sent with a value (kill -s USR1 -q PRIORITY PID) asks the modules to\n"
               "deliver the messages outside programs left with that priority.\n",
               to);
}

std::string dir_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string program_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    return dir_of(buf);
}

std::string error_line(const std::string& text) {
    xmlnode e = xmlnode_new_tag("error");
    xmlnode_insert_cdata(e, text.c_str(), static_cast<int>(text.size()));
    std::string line = host::one_line(e);
    xmlnode_free(e);
    return line;
}

struct Client;
std::vector<std::shared_ptr<Client>> g_listeners;
// Listeners that went lately: what they wrote before they went still counts
// for the deliveries that wait to hear whether their lines left the process.
std::deque<std::shared_ptr<Client>> g_gone_listeners;
constexpr size_t kGoneListenersKept = 32;
void* writer_main(void* arg);

// A line waiting to be written, with its number among the lines delivered
// outside any request (0 for an answer to a request).
struct OutLine {
    std::string text;
    unsigned long long number;
};

// One connection.  A reader thread parses and dispatches.  An answer is sent
// at once when the socket takes it whole; what it does not take waits in
// `out` for a writer thread, which lives only while lines wait (an idle
// thread would cost every scheduling round of the core).  The reader closes
// the connection once the client ended its input, every request is over and
// no line waits.
struct Client : host::ReplyTo, std::enable_shared_from_this<Client> {
    int fd;
    std::deque<OutLine> out;      // empty while no writer runs
    size_t out_bytes = 0;
    int pending = 0;              // requests not yet finished
    bool writer_running = false;
    bool dead = false;            // writing failed: drop everything
    bool gone = false;            // the connection is closed
    // As a listener: the number of the last unsolicited line delivered before
    // it attached (it receives the later ones), of the last one handed to it
    // (sent or queued for its writer; those after it never were: it was dead
    // by then), and of the last one its socket took whole.  Lines go out in
    // their numbers' order, so it was handed first_number+1..handed_number
    // and has written each up to written_number.
    unsigned long long first_number = 0;
    unsigned long long handed_number = 0;
    unsigned long long written_number = 0;
    pth_mutex_t mu;
    pth_cond_t cond;              // a request finished, or the writer ended

    explicit Client(int f) : fd(f) {
        pth_mutex_init(&mu);
        pth_cond_init(&cond);
    }

    void wake() { pth_cond_notify(&cond, TRUE); }

    void kill() {
        dead = true;
        out.clear();
        out_bytes = 0;
        ::shutdown(fd, SHUT_RDWR);  // wakes the reader, fails the writer's write
        wake();
        host::outlet_changed();
    }

    // A line has left the process.
    void written(unsigned long long number) {
        if (number == 0) return;
        written_number = number;
        host::outlet_changed();
    }

    void answer(const std::string& line) override { send_line(line, 0); }

    // Writes a line (unsolicited line `number`, or 0 for an answer).
    void send_line(const std::string& line, unsigned long long number) {
        if (dead) return;
        if (out_bytes + line.size() > kMaxQueued) {  // a client that never reads
            kill();
            return;
        }
        std::string text = line + "\n";
        if (number != 0) handed_number = number;
        if (!writer_running) {  // nothing before it: try to send it right away
            ssize_t w = ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (w == static_cast<ssize_t>(text.size())) {
                written(number);
                return;
            }
            if (w > 0) text.erase(0, static_cast<size_t>(w));
        }
        out_bytes += text.size();
        out.push_back(OutLine{std::move(text), number});
        if (writer_running) return;
        writer_running = true;
        host::spawn("client-writer", writer_main, new std::shared_ptr<Client>(shared_from_this()));
    }

    void finished() override {
        --pending;
        wake();
    }

    // Waits (the reader, at its end) until `done` holds.
    template <class Done>
    void await(Done done) {
        pth_mutex_acquire(&mu, FALSE, nullptr);
        while (!done()) pth_cond_await(&cond, &mu, nullptr);
        pth_mutex_release(&mu);
    }
};

// Client descriptors are non-blocking: a read or write that would block
// waits here, through Pth, until the descriptor is ready for `goal`
// (PTH_UNTIL_FD_READABLE or _WRITEABLE) or `limit` occurs.  False when the
// limit came first, or the descriptor cannot be watched (errno EBADF).
bool await_fd(int fd, unsigned long goal, pth_event_t limit = nullptr) {
    pth_event_t ready = pth_event(PTH_EVENT_FD | goal, fd);
    if (!ready) {
        errno = EBADF;
        return false;
    }
    if (limit) pth_event_concat(ready, limit, nullptr);
    pth_wait(ready);
    if (limit) pth_event_isolate(ready);
    const bool occurred = pth_event_status(ready) != PTH_STATUS_PENDING;
    pth_event_free(ready, PTH_FREE_THIS);
    return occurred;
}

bool write_all(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t w = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (w > 0) {
            done += static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!await_fd(fd, PTH_UNTIL_FD_WRITEABLE)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Sends the lines that wait, oldest first, and ends when none is left.
void* writer_main(void* arg) {
    auto* holder = static_cast<std::shared_ptr<Client>*>(arg);
    std::shared_ptr<Client> c = *holder;
    delete holder;
    while (!c->dead && !c->out.empty()) {
        OutLine line = std::move(c->out.front());
        c->out.pop_front();
        c->out_bytes -= line.text.size();
        if (write_all(c->fd, line.text))
            c->written(line.number);
        else
            c->kill();
    }
    c->writer_running = false;
    c->wake();
    return nullptr;
}

// Reads what the client sent, waiting until there is something (or `limit`
// occurs, when given: then -1).
ssize_t read_some(int fd, char* buf, size_t size, pth_event_t limit = nullptr) {
    for (;;) {
        ssize_t n = ::read(fd, buf, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return n;
        if (!await_fd(fd, PTH_UNTIL_FD_READABLE, limit)) return -1;
    }
}

void drain(int fd) {
    char buf[65536];
    pth_event_t limit = pth_event(PTH_EVENT_TIME, pth_timeout(kDrainSeconds, 0));
    for (;;) {
        ssize_t n = read_some(fd, buf, sizeof buf, limit);
        if (n <= 0 || pth_event_status(limit) == PTH_STATUS_OCCURRED) break;
    }
    pth_event_free(limit, PTH_FREE_THIS);
}

void handle(const std::shared_ptr<Client>& c, xmlnode doc) {
    const char* name = xmlnode_get_name(doc);
    if (std::strcmp(name, "listen") == 0) {
        xmlnode_free(doc);
        if (std::find(g_listeners.begin(), g_listeners.end(), c) != g_listeners.end()) {
            c->answer("<listening/>");
            return;
        }
        c->first_number = c->handed_number = c->written_number = host::unsolicited_count();
        g_listeners.push_back(c);
        c->answer("<listening/>");
        // Deliveries that waited for a listener go now, after its answer.
        host::listener_attached();
        return;
    }
    if (std::strcmp(name, "xdb") != 0) {
        std::string what = std::string("not an xdb packet: <") + name + ">";
        xmlnode_free(doc);
        c->answer(error_line(what));
        return;
    }
    if (!host::running()) {
        xmlnode_free(doc);
        c->answer(error_line("the server is shutting down"));
        return;
    }
    ++c->pending;
    host::dispatch(doc, c);
}

void* reader_main(void* arg) {
    auto* holder = static_cast<std::shared_ptr<Client>*>(arg);
    std::shared_ptr<Client> c = *holder;
    delete holder;
    host::DocumentReader reader;
    std::vector<xmlnode> docs;
    std::string err;
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = read_some(c->fd, buf, sizeof buf);
        if (n <= 0) {
            if (n == 0 && !reader.finish(&err)) ok = false;
            break;
        }
        docs.clear();
        ok = reader.feed(buf, static_cast<size_t>(n), docs, &err);
        for (xmlnode d : docs) handle(c, d);
        if (!ok) break;
        if (c->dead) break;
    }
    if (!ok && !c->dead) {
        log_debug(ZONE, "bad input from a client: %s", err.c_str());
        c->answer(error_line(err));
        drain(c->fd);
    }
    // Answers still owed go out before the connection closes.
    c->await([&] { return (c->dead || c->pending <= 0) && !c->writer_running; });
    auto listed = std::find(g_listeners.begin(), g_listeners.end(), c);
    if (listed != g_listeners.end()) {
        g_listeners.erase(listed);
        g_gone_listeners.push_back(c);
        if (g_gone_listeners.size() > kGoneListenersKept) g_gone_listeners.pop_front();
    }
    c->gone = true;
    ::close(c->fd);
    host::outlet_changed();
    return nullptr;
}

// The listeners as the modules see them (listeners_attached, deliver_await).
struct ListenerOutlet : host::Outlet {
    int attached() override {
        int n = 0;
        for (auto& c : g_listeners)
            if (!c->dead) ++n;
        return n;
    }
    // A line has left once every listener it was handed to wrote it; one
    // handed to none (nothing attached, or only dead listeners) never leaves.
    // A listener that went or was cut off wrote what it wrote: the rest of
    // what it was handed never leaves, whatever the others wrote.
    unsigned long long left_through(unsigned long long first, unsigned long long last, bool* settled) override {
        unsigned long long n = first;
        for (; n <= last; ++n) {
            bool handed = false, written = true;
            each([&](const Client& c) {
                if (n <= c.first_number || n > c.handed_number) return;
                handed = true;
                written = written && c.written_number >= n;
            });
            if (!handed || !written) break;
        }
        // Line n, the first that has not left, may still leave while a
        // listener that was handed it can write it.
        *settled = true;
        if (n <= last)
            each([&](const Client& c) {
                if (n > c.first_number && n <= c.handed_number && c.written_number < n && !c.dead && !c.gone)
                    *settled = false;
            });
        return n - 1;
    }

private:
    template <class F>
    static void each(F f) {
        for (auto& c : g_listeners) f(*c);
        for (auto& c : g_gone_listeners) f(*c);
    }
};

// Cuts off, at a stop, every listener once flush_listeners is over: what it
// had not written by then never leaves (the modules' waits learn so at once,
// and count it as not delivered), and nothing is written after they counted.
void cut_off_listeners() {
    std::vector<std::shared_ptr<Client>> now = g_listeners;
    for (auto& c : now)
        if (!c->dead) c->kill();
}

// Writes out, at a stop, what the listeners' connections still hold: waits
// for their writers up to kFlushSeconds in all, then gives up on the rest.
void flush_listeners() {
    std::vector<std::shared_ptr<Client>> now = g_listeners;
    pth_event_t limit = pth_event(PTH_EVENT_TIME, pth_timeout(kFlushSeconds, 0));
    size_t left = 0;
    for (auto& c : now) {
        pth_mutex_acquire(&c->mu, FALSE, nullptr);
        while (!c->dead && c->writer_running && pth_event_status(limit) != PTH_STATUS_OCCURRED)
            pth_cond_await(&c->cond, &c->mu, limit);
        pth_mutex_release(&c->mu);
        if (!c->dead && c->writer_running) left += c->out_bytes;
    }
    pth_event_free(limit, PTH_FREE_THIS);
    if (left > 0)
        log_warn("didazura", "listeners did not read %zu bytes within %d s: not sent", left, kFlushSeconds);
}

void* accept_main(void* arg) {
    int lfd = *static_cast<int*>(arg);
    for (;;) {
        int fd = pth_accept(lfd, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EBADF || errno == EINVAL) break;  // closed at shut-down
            log_warn("didazura", "accept failed: %s", std::strerror(errno));
            pth_nap(pth_time(0, 100000));
            continue;
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);  // programs a module starts inherit no client
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        auto c = std::make_shared<Client>(fd);
        host::spawn("client-reader", reader_main, new std::shared_ptr<Client>(c));
    }
    return nullptr;
}

// Outside programs signal the server when they have left messages for its
// users: SIGUSR1 with a queued value (the priority of the messages).  The
// handler only writes the signal to a pipe; a core thread reads it and calls
// the modules' export ThirdPartMsg with an information record whose si_code
// is that value, as the modules expect.
struct OutsideSignal {
    int signo;
    int value;
};
int g_signal_pipe[2] = {-1, -1};

// Writes a signal's record to the pipe its thread reads: all a handler does.
void pass_on(int fd, const void* record, size_t size) {
    const int saved = errno;
    ssize_t w = ::write(fd, record, size);
    (void)w;
    errno = saved;
}

void on_outside_signal(int signo, siginfo_t* info, void*) {
    OutsideSignal s{signo, info && info->si_code == SI_QUEUE ? info->si_value.sival_int : 0};
    pass_on(g_signal_pipe[1], &s, sizeof s);
}

void* outside_signal_main(void*) {
    using Handler = void (*)(int, siginfo_t*, void*);
    for (;;) {
        OutsideSignal s;
        ssize_t n = pth_read(g_signal_pipe[0], &s, sizeof s);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof s)) break;
        auto f = reinterpret_cast<Handler>(dlsym(RTLD_DEFAULT, "ThirdPartMsg"));
        if (!f) {
            log_notice("didazura", "signal %d: no module takes messages of outside programs", s.signo);
            continue;
        }
        siginfo_t info{};
        info.si_signo = s.signo;
        info.si_code = s.value;
        f(s.signo, &info, nullptr);
        host::reap();
    }
    return nullptr;
}

bool watch_outside_signal(std::string* error) {
    // The handler never waits on a full pipe; the reading thread waits in Pth.
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0 ||
        ::fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    struct sigaction sa {};
    sa.sa_sigaction = on_outside_signal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(SIGUSR1, &sa, nullptr) != 0) {
        *error = std::string("sigaction: ") + std::strerror(errno);
        return false;
    }
    host::spawn("outside-signal", outside_signal_main, nullptr);
    return true;
}

int g_stop_pipe[2] = {-1, -1};

// The stop took kStopSeconds: the process ends now, leaving undone what is
// left (like a kill).
void on_stop_overdue(int) {
    static const char text[] = "didazura: the stop did not end within its bound; ending now\n";
    ssize_t w = ::write(2, text, sizeof text - 1);
    (void)w;
    _exit(1);
}

void on_stop_signal(int signo) {
    const unsigned char c = static_cast<unsigned char>(signo);
    pass_on(g_stop_pipe[1], &c, 1);
}

bool watch_stop_signals(std::string* error) {
    if (::pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT}) {
        if (::sigaction(sig, &sa, nullptr) != 0) {
            *error = std::string("sigaction: ") + std::strerror(errno);
            return false;
        }
    }
    return true;
}

int listen_on(const std::string& path, std::string* error) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) {
        *error = "socket path too long: " + path;
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        ::close(fd);
        *error = "another server already listens on " + path;
        return -1;
    }
    ::close(fd);
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {  // never remove a file that is no socket
            *error = "cannot listen on " + path + ": a file that is not a socket is in the way";
            return -1;
        }
        ::unlink(path.c_str());  // a stale socket of an ended server
    }
    // Whoever reaches the socket reads and sets every user's data: it is made
    // with mode 0600, whatever umask the server was started with.  Linux gives
    // the bound file the socket's own mode less the umask; no other thread
    // runs yet, so the umask is changed for the bind alone.
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    mode_t umask_before = ::umask(077);
    bool bound = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
                 ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    int bind_errno = errno;
    ::umask(umask_before);
    errno = bind_errno;
    if (!bound || ::listen(fd, 128) != 0) {
        *error = "cannot listen on " + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// Client listeners: the entries of the configuration's client connector
// (jabber/service[@id="c2s"]/pthcsock), an `ssl` element per address (its text)
// with the secure client port, and an `ip` element with the plain client port
// (an empty text: every address).  Connections are accepted and closed again at
// once: this server speaks no XMPP, but a probe of the IM server's client port
// meets a real listener.
struct ClientEndpoint {
    std::string address;  // dotted IPv4, empty for every address
    std::string port;     // as written
};

std::vector<ClientEndpoint> client_endpoints(xmlnode config) {
    std::vector<ClientEndpoint> ends;
    xmlnode connector = xmlnode_get_tag(config, "service?id=c2s/pthcsock");
    for (xmlnode n = xmlnode_get_firstchild(connector); n; n = xmlnode_get_nextsibling(n)) {
        if (xmlnode_get_type(n) != NTYPE_TAG) continue;
        std::string name = xmlnode_get_name(n);
        if (name != "ssl" && name != "ip") continue;
        const char* text = xmlnode_get_data(n);
        const char* port = xmlnode_get_attrib(n, "port");
        std::string address = text ? text : "";
        size_t a = address.find_first_not_of(" \t\r\n"), b = address.find_last_not_of(" \t\r\n");
        address = a == std::string::npos ? "" : address.substr(a, b - a + 1);
        ends.push_back({address, port ? port : ""});
    }
    return ends;
}

void* client_accept_main(void* arg) {
    int lfd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    for (;;) {
        int fd = pth_accept(lfd, nullptr, nullptr);
        if (fd >= 0) {
            ::close(fd);
            continue;
        }
        if (errno == EBADF || errno == EINVAL) break;
        pth_nap(pth_time(0, 100000));
    }
    return nullptr;
}

// Opens each client listener; one that cannot be opened is logged and left out,
// so the storage service goes on.
void open_client_listeners(const std::vector<ClientEndpoint>& ends) {
    for (const ClientEndpoint& e : ends) {
        std::string where = (e.address.empty() ? std::string("*") : e.address) + ":" + e.port;
        char* end = nullptr;
        long port = std::strtol(e.port.c_str(), &end, 10);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        if (e.port.empty() || *end || port < 1 || port > 65535 ||
            (!e.address.empty() && inet_pton(AF_INET, e.address.c_str(), &sa.sin_addr) != 1)) {
            log_warn("didazura", "client listener %s left out: not an IPv4 address and port", where.c_str());
            continue;
        }
        sa.sin_port = htons(static_cast<uint16_t>(port));
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0) {
            log_warn("didazura", "cannot listen for clients on %s: %s", where.c_str(), std::strerror(errno));
            if (fd >= 0) ::close(fd);
            continue;
        }
        log_notice("didazura", "client listener on %s (it speaks no XMPP)", where.c_str());
        host::spawn("client-accept", client_accept_main, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // An outside program's signal that comes before its handler is installed
    // (while the modules load) is let go rather than ending the server: the
    // rows it announces are taken up once a listener attaches.
    signal(SIGUSR1, SIG_IGN);
    // Large answers are built and freed one after another: keep the freed
    // memory for the next one instead of returning it to the system each time.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    std::string config_file, socket_path;
    bool debug = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--config" || a == "-c") && i + 1 < argc) config_file = argv[++i];
        else if (a == "--socket" && i + 1 < argc) socket_path = argv[++i];
        else if (a == "--debug" || a == "-D") debug = true;
        else if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (!a.empty() && a[0] != '-' && config_file.empty()) config_file = a;
        else {
            std::fprintf(stderr, "didazura: unknown argument %s\n", a.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (config_file.empty()) config_file = program_dir() + "/config.xml";
    set_debug_flag(debug ? 1 : 0);

    std::string err;
    xmlnode config = host::parse_file(config_file, &err);
    if (!config) {
        std::fprintf(stderr, "didazura: cannot read configuration %s: %s\n", config_file.c_str(), err.c_str());
        return 1;
    }
    std::string base = dir_of(config_file);
    if (socket_path.empty()) {
        const char* s = xmlnode_get_tag_data(config, "socket");
        socket_path = s ? s : "didazura.sock";
        size_t a = socket_path.find_first_not_of(" \t\r\n"), b = socket_path.find_last_not_of(" \t\r\n");
        socket_path = a == std::string::npos ? "didazura.sock" : socket_path.substr(a, b - a + 1);
        if (socket_path[0] != '/') socket_path = base + "/" + socket_path;
    }

    pth_init();
    signal(SIGPIPE, SIG_IGN);
    // SIGTERM and SIGINT end the server: their handler writes them to a pipe
    // that the main thread waits on like any other descriptor (a Pth signal
    // wait would cost every scheduling round).
    if (!watch_stop_signals(&err)) {
        std::fprintf(stderr, "didazura: %s\n", err.c_str());
        xmlnode_free(config);
        return 1;
    }

    int lfd = listen_on(socket_path, &err);
    if (lfd < 0) {
        std::fprintf(stderr, "didazura: %s\n", err.c_str());
        xmlnode_free(config);
        return 1;
    }
    std::vector<ClientEndpoint> clients = client_endpoints(config);
    if (!host::start(config, base, host::Options{}, &err)) {
        std::fprintf(stderr, "didazura: %s\n", err.c_str());
        std::fflush(stderr);
        ::close(lfd);
        ::unlink(socket_path.c_str());
        _exit(1);  // a half-loaded module may have left threads and handlers behind
    }
    host::set_unsolicited_sink([](const std::string& line) {
        const unsigned long long number = host::unsolicited_count();
        std::vector<std::shared_ptr<Client>> now = g_listeners;
        for (auto& l : now) l->send_line(line, number);
    });
    host::set_outlet(std::make_shared<ListenerOutlet>());
    if (!watch_outside_signal(&err)) log_warn("didazura", "SIGUSR1 not taken: %s", err.c_str());
    log_notice("didazura", "serving xdb packets on %s", socket_path.c_str());
    host::spawn("accept", accept_main, &lfd);
    open_client_listeners(clients);

    unsigned char sig = 0;
    if (read_some(g_stop_pipe[0], reinterpret_cast<char*>(&sig), 1) != 1)
        log_warn("didazura", "stop signals cannot be read: %s", std::strerror(errno));
    log_notice("didazura", "signal %d: shutting down", sig);
    // The stop ends within kStopSeconds, whatever it waits for.
    struct sigaction alarm_action {};
    alarm_action.sa_handler = on_stop_overdue;
    sigemptyset(&alarm_action.sa_mask);
    ::sigaction(SIGALRM, &alarm_action, nullptr);
    ::alarm(kStopSeconds);
    ::shutdown(lfd, SHUT_RDWR);
    ::close(lfd);
    ::unlink(socket_path.c_str());
    // The modules hand out nothing more; what they handed out is written out
    // (up to kFlushSeconds) or cut off before their clean-ups count it.
    host::begin_stop();
    flush_listeners();
    cut_off_listeners();
    host::shutdown();
    std::fflush(nullptr);
    _exit(0);
}
