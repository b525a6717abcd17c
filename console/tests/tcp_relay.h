// A TCP relay for tests: listens on one address and passes every connection on to
// a target, both ways, on threads of its own. It lets a client that refuses the
// loopback address 127.0.0.1 reach a server that listens only there.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One thread accepts clients and connects each to the target; a pump thread per connection then
// copies both ways. A pump only shuts its two sockets down, and the descriptors stay in sockets_
// until the destructor closes them. The destructor can therefore shut down every listed socket
// without hitting a number reused for something else. Its order matters: end the accepting thread,
// shut the sockets down, join the pumps, close the descriptors.
class TTcpRelay {
public:
    // Listens on `host` (an IPv4 address) on a free port; Port() is 0 when it could not.
    TTcpRelay(const std::string& host, const std::string& targetHost, uint16_t targetPort)
    {
        target_ = Address(targetHost, targetPort);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Port 0 asks for a free port; getsockname below reads back which one was given.
        sockaddr_in local = Address(host, 0);
        socklen_t size = sizeof local;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size) != 0)
            return;
        port_ = ntohs(local.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~TTcpRelay()
    {
        // Once the accepting thread is joined, nothing adds to sockets_ or pumps_ any more, which
        // is why the later loops can walk them without the mutex.
        stop_ = true;
        if (acceptor_.joinable())
            acceptor_.join();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Pumps wait in poll with no timeout and do not look at stop_. The shutdown wakes
            // them: poll reports the hang-up, recv returns 0 and the pump returns, so the joins
            // below can finish.
            for (int fd : sockets_)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& pump : pumps_)
            pump.join();
        for (int fd : sockets_)
            ::close(fd);
        if (listener_ >= 0)
            ::close(listener_);
    }
    TTcpRelay(const TTcpRelay&) = delete;
    TTcpRelay& operator=(const TTcpRelay&) = delete;

    uint16_t Port() const { return port_; }

private:
    static sockaddr_in Address(const std::string& host, uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        return a;
    }
    void Accept()
    {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // 0 is a timeout and a negative value an error; both lead back to the check of stop_.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&target_), sizeof target_) != 0) {
                ::close(client);
                if (server >= 0)
                    ::close(server);
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            sockets_.push_back(client);
            sockets_.push_back(server);
            pumps_.emplace_back([client, server] { Pump(client, server); });
        }
    }
    static bool SendAll(int fd, const char* data, size_t size)
    {
        while (size > 0) {
            // send may take only part of the data. If it takes 10000 of 16384 bytes, data moves on
            // by 10000 and the next turn sends the remaining 6384.
            const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            size -= size_t(sent);
        }
        return true;
    }
    // Copies both ways until either side ends.
    static void Pump(int a, int b)
    {
        char buffer[16384];
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0)
                return;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                // The end of one direction ends both, so a half-closed connection is not kept
                // going. The shutdowns tell both peers, while closing is left to the destructor.
                if (n <= 0 || !SendAll(fds[1 - i].fd, buffer, size_t(n))) {
                    ::shutdown(a, SHUT_RDWR);
                    ::shutdown(b, SHUT_RDWR);
                    return;
                }
            }
        }
    }

    sockaddr_in target_{};
    int listener_ = -1;
    uint16_t port_ = 0;
    // Atomic because the destructor sets it while the accepting thread reads it without the mutex.
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> sockets_;
    std::vector<std::thread> pumps_;
};
