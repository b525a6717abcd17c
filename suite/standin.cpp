// quillon-standin: takes the place of one outside server of the suite (web
// application, configuration server, file cabinet, offline files, P2P, file
// transfer, SMS sender, push service).  It reads the port(s) that server's
// settings file names and listens there, so that port probes and service
// control meet a real process; it does none of the server's work.  The web
// application's stand-in answers every HTTP request with a small page that
// shows the path and query it was asked for.
//
//   quillon-standin SERVICE [SETTINGS-FILE]
//
// A settings file that is missing or broken, or a port that cannot be taken,
// ends it with one line on standard error and exit code 1.  SIGTERM or SIGINT
// ends it with exit code 0.
//
// One thread serves every connection from one event loop: a connection has a
// few seconds for its request and answer, and when no descriptor is left for a
// new connection the oldest one gives way.  A flood of idle connections costs
// a descriptor each and never stops the stand-in.
#include <arpa/inet.h>
#include <expat.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "win_profile.h"

namespace {

enum class Source {
    FileServerXml, // <FileZillaServer><Settings><Item name="...">PORT</Item>
    WebServerConf, // "Listen [ADDRESS:]PORT" lines
    ClientConfig,  // one key of the console's ClientConfig.db
    SmsSettings,   // SMSSend/App.ini: must hold its appSettings section
    Nothing,       // no settings: runs until told to stop
};

struct Service {
    const char *name;
    const char *role;
    Source source;
    const char *key = nullptr;      // ClientConfig.db [appservice] key
    const char *fallback = nullptr; // its value when the key is absent or empty
};

const Service kServices[] = {
    {"QuillonApache", "the web application", Source::WebServerConf},
    {"QuillonConfigServer", "the configuration server", Source::ClientConfig, "configserver_port", "5526"},
    {"QuillonFileArkServer", "the file-cabinet server", Source::FileServerXml},
    {"QuillonOfflineServer", "the offline-file server", Source::FileServerXml},
    {"QuillonP2PServer", "the P2P server", Source::ClientConfig, "p2p_port", "7800"},
    {"QuillonTransferServer", "the file-transfer server", Source::ClientConfig, "transfer_port", "7801"},
    {"quillonsmsserver", "the SMS sender", Source::SmsSettings},
    {"RI_DidaVurOredoza", "the push-message service", Source::Nothing},
};

// Items of the file servers' XML that name a port to listen on.
const char *const kFileServerPortItems[] = {"Serverports", "Admin port"};

struct Endpoint {
    std::string address; // dotted IPv4; empty for every address
    int port = 0;
};

struct Failure {
    std::string text;
};

std::string trim(const std::string &s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

int parse_port(const std::string &text, const std::string &where) {
    std::string t = trim(text);
    bool digits = !t.empty() && t.size() <= 5 && t.find_first_not_of("0123456789") == std::string::npos;
    int port = digits ? std::stoi(t) : 0;
    if (port < 1 || port > 65535)
        throw Failure{where + " is not a port: \"" + t + "\""};
    return port;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Failure{"cannot read the settings file " + path + ": " + std::strerror(errno)};
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ------------------------------------------------------------ file servers

struct XmlScan {
    std::vector<std::string> path;  // open elements
    const char *item = nullptr;     // the port item being read
    std::map<std::string, std::string> values;
};

void XMLCALL xml_start(void *data, const XML_Char *name, const XML_Char **attrs) {
    auto *scan = static_cast<XmlScan *>(data);
    scan->path.push_back(name);
    scan->item = nullptr;
    if (scan->path.size() != 3 || scan->path[0] != "FileZillaServer" || scan->path[1] != "Settings" ||
        scan->path[2] != "Item")
        return;
    for (int i = 0; attrs[i]; i += 2) {
        if (std::strcmp(attrs[i], "name") != 0)
            continue;
        for (const char *wanted : kFileServerPortItems)
            if (std::strcmp(attrs[i + 1], wanted) == 0 && !scan->values.count(wanted)) {
                scan->item = wanted;
                scan->values[wanted];
            }
    }
}

void XMLCALL xml_end(void *data, const XML_Char *) {
    auto *scan = static_cast<XmlScan *>(data);
    scan->path.pop_back();
    scan->item = nullptr;
}

void XMLCALL xml_text(void *data, const XML_Char *s, int len) {
    auto *scan = static_cast<XmlScan *>(data);
    if (scan->item)
        scan->values[scan->item].append(s, static_cast<std::size_t>(len));
}

std::vector<Endpoint> file_server_ports(const std::string &file) {
    std::string text = read_file(file);
    XmlScan scan;
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &scan);
    XML_SetElementHandler(p, xml_start, xml_end);
    XML_SetCharacterDataHandler(p, xml_text);
    bool ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    std::string error = ok ? "" : std::string(XML_ErrorString(XML_GetErrorCode(p))) + " at line " +
                                      std::to_string(XML_GetCurrentLineNumber(p));
    XML_ParserFree(p);
    if (!ok)
        throw Failure{file + " is not well-formed XML: " + error};
    std::vector<Endpoint> ends;
    for (const char *item : kFileServerPortItems) {
        auto v = scan.values.find(item);
        if (v == scan.values.end())
            throw Failure{file + " has no Settings item \"" + item + "\""};
        // Serverports may list several ports, separated by blanks or commas.
        std::string list = v->second;
        for (char &c : list)
            if (c == ',')
                c = ' ';
        std::istringstream words(list);
        std::string word;
        std::size_t before = ends.size();
        while (words >> word)
            ends.push_back({"", parse_port(word, std::string("Settings item \"") + item + "\" of " + file)});
        if (ends.size() == before)
            throw Failure{"Settings item \"" + std::string(item) + "\" of " + file + " names no port"};
    }
    return ends;
}

// ------------------------------------------------------------- web server

std::vector<Endpoint> web_server_ports(const std::string &file) {
    std::istringstream lines(read_file(file));
    std::vector<Endpoint> ends;
    std::string line;
    for (int n = 1; std::getline(lines, line); ++n) {
        std::istringstream words(line);
        std::string directive, value, extra;
        if (!(words >> directive) || directive[0] == '#' || strcasecmp(directive.c_str(), "Listen") != 0)
            continue;
        std::string where = file + " line " + std::to_string(n);
        if (!(words >> value))
            throw Failure{where + ": Listen without a port"};
        Endpoint e;
        std::size_t colon = value.rfind(':');
        if (colon != std::string::npos) {
            e.address = value.substr(0, colon);
            in_addr a;
            if (!e.address.empty() && inet_pton(AF_INET, e.address.c_str(), &a) != 1)
                throw Failure{where + ": \"" + e.address + "\" is not an IPv4 address"};
            value = value.substr(colon + 1);
        }
        e.port = parse_port(value, where);
        ends.push_back(e);
    }
    if (ends.empty())
        throw Failure{file + " has no Listen line"};
    return ends;
}

// ------------------------------------------------------- INI settings files

void require_file(const std::string &file) {
    if (::access(file.c_str(), R_OK) != 0)
        throw Failure{"cannot read the settings file " + file + ": " + std::strerror(errno)};
}

std::vector<Endpoint> client_config_port(const std::string &file, const Service &s) {
    require_file(file);
    char value[64] = "";
    GetPrivateProfileStringA("appservice", s.key, "", value, sizeof value, file.c_str());
    std::string v = trim(value);
    if (v.empty())
        v = s.fallback;
    return {{"", parse_port(v, std::string("[appservice] ") + s.key + " of " + file)}};
}

void check_sms_settings(const std::string &file) {
    require_file(file);
    char names[4096] = "";
    DWORD n = GetPrivateProfileSectionNamesA(names, sizeof names, file.c_str());
    for (const char *p = names; p < names + n && *p; p += std::strlen(p) + 1)
        if (strcasecmp(p, "appSettings") == 0)
            return;
    throw Failure{file + " has no [appSettings] section"};
}

// -------------------------------------------------------------- listening

int listen_on(const Endpoint &e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(e.port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!e.address.empty())
        inet_pton(AF_INET, e.address.c_str(), &a.sin_addr);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int on = 1;
    if (fd >= 0)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 511) != 0) {
        std::string why = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        throw Failure{"cannot listen on " + (e.address.empty() ? std::string("port ") : e.address + ":") +
                      std::to_string(e.port) + ": " + why};
    }
    return fd;
}

std::string html_escape(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// ------------------------------------------------------------ HTTP answers

constexpr std::size_t kMaxHead = 65536; // a request head is read no further

bool head_complete(const std::string &head) {
    return head.find("\r\n\r\n") != std::string::npos || head.find("\n\n") != std::string::npos ||
           head.size() >= kMaxHead;
}

// The answer to a request head (cut short when the client stopped sending): a
// page that shows its path and query.
std::string http_answer(const std::string &head) {
    std::istringstream first(head.substr(0, head.find('\n')));
    std::string method, target, version;
    first >> method >> target >> version;
    std::string status = "200 OK", body;
    if (method.empty() || target.empty() || target[0] != '/' || version.rfind("HTTP/", 0) != 0) {
        status = "400 Bad Request";
        body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Bad request</title></head>"
               "<body><p>Not an HTTP request.</p></body></html>\n";
    } else {
        std::size_t q = target.find('?');
        std::string path = target.substr(0, q), query = q == std::string::npos ? "" : target.substr(q + 1);
        body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Quillon web application "
               "stand-in</title></head>\n<body>\n<h1>Quillon web application stand-in</h1>\n"
               "<p>The web application is not installed on this server; this stand-in only shows what "
               "it was asked for.</p>\n<p>Path: <code id=\"path\">" +
               html_escape(path) + "</code></p>\n<p>Query: <code id=\"query\">" + html_escape(query) +
               "</code></p>\n</body></html>\n";
    }
    std::string answer = "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (method != "HEAD")
        answer += body;
    return answer;
}

// ----------------------------------------------------------------- serving

using Clock = std::chrono::steady_clock;

constexpr auto kConnectionTime = std::chrono::seconds(10); // for the request and its answer
constexpr std::size_t kMaxConnections = 16384;              // held at once, fewer with fewer descriptors
constexpr int kAcceptsPerTurn = 256;                        // then the held connections get their turn

// Every descriptor the process may open: a flood should meet the hard limit,
// not a low soft one.  Connections are held up to that, less a reserve.
std::size_t connection_limit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0)
        return 256;
    if (r.rlim_cur < r.rlim_max) {
        rlimit raised = r;
        raised.rlim_cur = r.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            r = raised;
    }
    const rlim_t reserve = 32; // listeners, standard files, the spare descriptor
    if (r.rlim_cur <= 2 * reserve)
        return 16;
    return static_cast<std::size_t>(std::min<rlim_t>(r.rlim_cur - reserve, kMaxConnections));
}

class EventLoop {
  public:
    EventLoop(const Service &service, int sigfd, const std::vector<int> &listeners, bool http)
        : service_(service), sigfd_(sigfd), listeners_(listeners), http_(http), limit_(connection_limit()) {}

    // Serves until SIGTERM or SIGINT; the exit code.
    int run() {
        epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
        spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (epfd_ < 0 || !watch(sigfd_, EPOLLIN))
            return fail("epoll");
        for (int fd : listeners_)
            if (!watch(fd, EPOLLIN))
                return fail("epoll");
        std::vector<epoll_event> events(64);
        for (;;) {
            int n = ::epoll_wait(epfd_, events.data(), static_cast<int>(events.size()), wait_ms());
            if (n < 0 && errno != EINTR)
                return fail("epoll_wait");
            for (int i = 0; i < n; ++i) {
                int fd = events[i].data.fd;
                if (fd == sigfd_) {
                    signalfd_siginfo si;
                    if (::read(sigfd_, &si, sizeof si) == sizeof si) {
                        std::fprintf(stderr, "quillon-standin: %s: signal %u, ending\n", service_.name, si.ssi_signo);
                        return 0;
                    }
                } else if (std::find(listeners_.begin(), listeners_.end(), fd) != listeners_.end()) {
                    accept_from(fd);
                } else if (auto c = by_fd_.find(fd); c != by_fd_.end()) {
                    serve(c->second);
                }
            }
            expire();
        }
    }

  private:
    struct Connection {
        int fd;
        Clock::time_point deadline;
        std::string head;   // the request as read so far
        std::string answer; // its answer, once known
        std::size_t sent = 0;
    };
    using Held = std::list<Connection>; // oldest first, so also by deadline

    int fail(const char *what) {
        std::fprintf(stderr, "quillon-standin: %s: %s: %s\n", service_.name, what, std::strerror(errno));
        return 1;
    }

    bool watch(int fd, uint32_t events) {
        epoll_event e{};
        e.events = events;
        e.data.fd = fd;
        return ::epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &e) == 0;
    }

    int wait_ms() const {
        if (held_.empty())
            return -1;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(held_.front().deadline - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 60000));
    }

    void accept_from(int listener) {
        for (int i = 0; i < kAcceptsPerTurn; ++i) {
            int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    make_room(listener);
                    continue;
                }
                continue; // the client went away (ECONNABORTED and the like)
            }
            if (!http_) {
                ::close(c); // a real server would speak its protocol here
                continue;
            }
            if (held_.size() >= limit_)
                drop(held_.begin()); // the oldest gives way to the newest
            hold(c);
        }
    }

    // No descriptor or memory for a new connection: the oldest held one gives
    // way; with none held, the waiting connection is taken on the spare
    // descriptor and closed, so that it does not wake the loop again and again.
    void make_room(int listener) {
        if (!held_.empty()) {
            drop(held_.begin());
            return;
        }
        if (spare_ >= 0)
            ::close(spare_);
        int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0)
            ::close(c);
        spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }

    void hold(int fd) {
        try {
            held_.push_back({fd, Clock::now() + kConnectionTime, {}, {}, 0});
            auto c = std::prev(held_.end());
            by_fd_.emplace(fd, c);
            if (!watch(fd, EPOLLIN | EPOLLRDHUP))
                drop(c);
        } catch (const std::bad_alloc &) {
            if (!held_.empty() && held_.back().fd == fd)
                held_.pop_back();
            by_fd_.erase(fd);
            ::close(fd);
        }
    }

    void drop(Held::iterator c) {
        ::close(c->fd); // also leaves the epoll set
        by_fd_.erase(c->fd);
        held_.erase(c);
    }

    void expire() {
        Clock::time_point now = Clock::now();
        while (!held_.empty() && held_.front().deadline <= now)
            drop(held_.begin());
    }

    void serve(Held::iterator c) {
        try {
            if (c->answer.empty() && !read_request(*c))
                return;
            if (send_answer(*c))
                drop(c);
        } catch (const std::bad_alloc &) {
            drop(c); // a connection that cannot be served is closed
        }
    }

    // Reads what has come; true when the request head is complete (or the
    // client stopped sending) and its answer is ready.
    bool read_request(Connection &c) {
        char buf[4096];
        bool ended = false;
        while (!head_complete(c.head)) {
            ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (n <= 0) {
                ended = true;
                break;
            }
            c.head.append(buf, static_cast<std::size_t>(n));
        }
        if (!head_complete(c.head) && !ended)
            return false;
        c.answer = http_answer(c.head);
        return true;
    }

    // Sends what the socket takes; true when the connection is done with.
    bool send_answer(Connection &c) {
        while (c.sent < c.answer.size()) {
            ssize_t w = ::send(c.fd, c.answer.data() + c.sent, c.answer.size() - c.sent, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                epoll_event e{};
                e.events = EPOLLOUT;
                e.data.fd = c.fd;
                return ::epoll_ctl(epfd_, EPOLL_CTL_MOD, c.fd, &e) != 0;
            }
            if (w <= 0)
                return true;
            c.sent += static_cast<std::size_t>(w);
        }
        ::shutdown(c.fd, SHUT_WR);
        return true;
    }

    const Service &service_;
    int sigfd_;
    std::vector<int> listeners_;
    bool http_;
    std::size_t limit_;
    int epfd_ = -1;
    int spare_ = -1;
    Held held_;
    std::unordered_map<int, Held::iterator> by_fd_;
};

const Service *find_service(const char *name) {
    for (const Service &s : kServices)
        if (strcasecmp(s.name, name) == 0)
            return &s;
    return nullptr;
}

void usage(FILE *to) {
    std::fputs("usage: quillon-standin SERVICE [SETTINGS-FILE]\n"
               "Listens on the ports the settings file of SERVICE names, until SIGTERM.\n"
               "SERVICE and its settings file:\n",
               to);
    for (const Service &s : kServices) {
        const char *file = "(none)";
        switch (s.source) {
        case Source::FileServerXml: file = "FileZilla Server.xml (items Serverports, Admin port)"; break;
        case Source::WebServerConf: file = "httpd.conf (Listen lines; answers HTTP)"; break;
        case Source::ClientConfig: file = "ClientConfig.db ([appservice] port key)"; break;
        case Source::SmsSettings: file = "App.ini (no port)"; break;
        case Source::Nothing: break;
        }
        std::fprintf(to, "  %-22s %s: %s\n", s.name, s.role, file);
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3 || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help")) {
        usage(argc == 2 ? stdout : stderr);
        return argc == 2 ? 0 : 2;
    }
    const Service *service = find_service(argv[1]);
    if (!service) {
        std::fprintf(stderr, "quillon-standin: no outside server is called %s\n", argv[1]);
        usage(stderr);
        return 2;
    }
    std::string file = argc == 3 ? argv[2] : "";
    if (file.empty() && service->source != Source::Nothing) {
        std::fprintf(stderr, "quillon-standin: %s: the settings file is missing from the command line\n",
                     service->name);
        return 2;
    }

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    int sigfd = signalfd(-1, &stop, SFD_CLOEXEC);

    std::vector<Endpoint> ends;
    std::vector<int> fds;
    try {
        switch (service->source) {
        case Source::FileServerXml: ends = file_server_ports(file); break;
        case Source::WebServerConf: ends = web_server_ports(file); break;
        case Source::ClientConfig: ends = client_config_port(file, *service); break;
        case Source::SmsSettings: check_sms_settings(file); break;
        case Source::Nothing: break;
        }
        for (const Endpoint &e : ends)
            fds.push_back(listen_on(e));
    } catch (const Failure &f) {
        std::fprintf(stderr, "quillon-standin: %s: %s\n", service->name, f.text.c_str());
        return 1;
    }

    std::string where;
    for (const Endpoint &e : ends)
        where += " " + (e.address.empty() ? std::string("*") : e.address) + ":" + std::to_string(e.port);
    std::fprintf(stderr, "quillon-standin: %s stands in for %s (it does none of its work); %s%s\n", service->name,
                 service->role, ends.empty() ? "listening on no port" : "listening on", where.c_str());
    std::fflush(stderr);

    return EventLoop(*service, sigfd, fds, service->source == Source::WebServerConf).run();
}
