// A TCP relay between a client under test and the test server, on a port of
// its own of 127.0.0.1, for network behaviour the server alone does not show:
// a connection that reaches the server late (a slow reconnect), and a client
// whose side closed while the server's side stays open, as behind a network
// that went quiet.  When a client closes its side, the server's side stays
// open until the server sends something (the answer to the statement in
// flight) or closes it.
#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <thread>

namespace quillon::testing {

class TcpRelay {
public:
    explicit TcpRelay(int upstream_port);
    ~TcpRelay();
    TcpRelay(const TcpRelay &) = delete;
    TcpRelay &operator=(const TcpRelay &) = delete;

    // The port clients connect to; -1 when none could be had.
    int port() const { return port_; }
    // The connection accepted next reaches the server `delay` later; the ones
    // after it do not wait.
    void DelayNextConnection(std::chrono::milliseconds delay) { delay_ms_ = static_cast<int>(delay.count()); }

private:
    void Accept();
    void Pump(int client, int delay_ms);

    const int upstream_port_;
    int listen_ = -1;
    int port_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> delay_ms_{0};
    std::thread acceptor_;
    std::mutex lock_;
    std::list<std::thread> pumps_;
};

}  // namespace quillon::testing
