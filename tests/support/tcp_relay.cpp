/*
 * Relays TCP connections from a loopback port chosen by the kernel to an upstream port on the same
 * host. The constructor listens and starts one thread that accepts clients, and each client gets a
 * pump thread that opens its own upstream connection and copies bytes both ways. The threads poll
 * in 50 ms slices so that they notice the shared stop flag, which the destructor sets before
 * joining them.
 */
#include "tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace quillon::testing {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// Loops because send may take only part of the data; MSG_NOSIGNAL turns a closed peer into a false
// return instead of a SIGPIPE that would end the process.
bool send_all(int fd, const char *data, ssize_t n) {
    while (n > 0) {
        const ssize_t sent = send(fd, data, static_cast<size_t>(n), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        n -= sent;
    }
    return true;
}

}  // namespace

TcpRelay::TcpRelay(int upstream_port) : upstream_port_(upstream_port) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listen_, 16) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return;
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
}

TcpRelay::~TcpRelay() {
    stop_ = true;
    // The acceptor is joined first: after that nothing adds to pumps_, so the loop below can walk
    // it without the lock.
    if (acceptor_.joinable()) acceptor_.join();
    for (std::thread &t : pumps_) t.join();
    if (listen_ >= 0) close(listen_);
}

void TcpRelay::Accept() {
    while (!stop_) {
        pollfd p{listen_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Taking the delay resets it to 0, so a set delay holds back one connection only.
        const int delay = delay_ms_.exchange(0);
        std::lock_guard<std::mutex> guard(lock_);
        pumps_.emplace_back([this, client, delay] { Pump(client, delay); });
    }
}

void TcpRelay::Pump(int client, int delay_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms);
    while (!stop_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(upstream_port_);
    if (stop_ || server < 0 || connect(server, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
        if (server >= 0) close(server);
        close(client);
        return;
    }
    bool client_open = true;
    char buf[16384];
    while (!stop_) {
        // Once the client has gone its entry is -1, which poll ignores, leaving revents 0.
        pollfd p[2] = {{server, POLLIN, 0}, {client_open ? client : -1, POLLIN, 0}};
        if (poll(p, 2, 50) <= 0) continue;
        if (p[1].revents != 0) {
            const ssize_t n = read(client, buf, sizeof buf);
            if (n <= 0) {
                close(client);  // the server's side stays open
                client_open = false;
            } else if (!send_all(server, buf, n)) {
                break;
            }
        }
        if (p[0].revents != 0) {
            const ssize_t n = read(server, buf, sizeof buf);
            // With the client gone, the first bytes or the close from the server end the pump.
            if (n <= 0 || !client_open || !send_all(client, buf, n)) break;
        }
    }
    close(server);
    if (client_open) close(client);
}

}  // namespace quillon::testing
