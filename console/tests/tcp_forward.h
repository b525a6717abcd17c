// A TCP forwarder on a thread of its own: connections to a loopback address other
// than 127.0.0.1 (which the console refuses as a server address) reach a server
// that listens on 127.0.0.1 only, such as the tests' private MariaDB.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>

class TTcpForward {
public:
    TTcpForward(const std::string& address, int targetPort) : target_(targetPort)
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        socklen_t size = sizeof a;
        // The port in a is still 0, so bind picks a free one, which getsockname then reads back.
        // On failure port_ stays 0 and no thread starts.
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), size) != 0 || ::listen(listen_, 16) != 0)
            return;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &size);
        port_ = ntohs(a.sin_port);
        accepter_ = std::jthread([this](std::stop_token stop) { Accept(stop); });
    }
    ~TTcpForward()
    {
        accepter_.request_stop();
        if (accepter_.joinable())
            accepter_.join();
        std::lock_guard<std::mutex> g(lock_);
        // Every pump is asked to stop before the first is joined, so their poll waits overlap
        // instead of adding up. Pumps never take lock_, so joining them while holding it cannot
        // deadlock.
        for (std::jthread& pump : pumps_)
            pump.request_stop();
        pumps_.clear();  // joins
        ::close(listen_);
    }
    // The port connections are taken on; 0 when it could not listen.
    int Port() const { return port_; }

private:
    void Accept(std::stop_token stop)
    {
        while (!stop.stop_requested()) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int client = ::accept(listen_, nullptr, nullptr);
            if (client < 0)
                continue;
            const int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(target_));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            std::lock_guard<std::mutex> g(lock_);
            pumps_.emplace_back([client, server](std::stop_token s) { Pump(client, server, s); });
        }
    }
    static void Pump(int a, int b, std::stop_token stop)
    {
        char buffer[16384];
        while (!stop.stop_requested()) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0)
                continue;
            bool ended = false;
            for (int i = 0; i < 2 && !ended; ++i) {
                // A hang-up or error is read like data: read returns what is still queued first,
                // then 0 or -1, which ends the pump.
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
                // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE,
                // which would by default kill the test process.
                ended = n <= 0 || ::send(p[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n;
            }
            if (ended)
                break;
        }
        ::close(a);
        ::close(b);
    }

    int target_;
    int listen_ = -1;
    int port_ = 0;
    std::mutex lock_;
    std::list<std::jthread> pumps_;
    std::jthread accepter_;
};
