// A TCP port that a test keeps for itself as long as the object lives, so that no other
// program takes it meanwhile: a socket bound to it on every address, never listening, so
// connections to it are refused while nothing else listens there.
//
// - ForTest: the test itself listens on the port now and then (Listen()), or never where it
//   only needs a port that refuses connections. The listener shares the port with the kept
//   socket through SO_REUSEPORT, which another program's socket lacks: nobody else can bind
//   the port, also while the test's listener is closed.
// - ForProgram: a program under test binds the port by its number with SO_REUSEADDR, as the
//   stand-ins do; Linux lets one such socket listen beside bound ones that do not listen. The
//   kernel gives the port to no socket that asks for any free port; a program that names the
//   same number itself could still take it, and the program then finds its address in use.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTcpServer>

#include <memory>

class THeldPort {
public:
    enum TSharing { ForTest, ForProgram };

    explicit THeldPort(TSharing sharing) : sharing_(sharing)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        const int option = sharing == ForTest ? SO_REUSEPORT : SO_REUSEADDR;
        sockaddr_in a = Address(INADDR_ANY, 0);
        socklen_t size = sizeof a;
        if (fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, option, &on, sizeof on) == 0 &&
            ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~THeldPort()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    THeldPort(const THeldPort&) = delete;
    THeldPort& operator=(const THeldPort&) = delete;

    // The port; 0 when none could be had.
    int Port() const { return port_; }

    // A listener on the loopback address at this port (ForTest only); null when it could not
    // listen. Deleting it refuses connections again; the port stays held.
    std::unique_ptr<QTcpServer> Listen() const
    {
        if (sharing_ != ForTest || port_ == 0)
            return nullptr;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        const sockaddr_in a = Address(INADDR_LOOPBACK, port_);
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 50) != 0) {
            if (fd >= 0)
                ::close(fd);
            return nullptr;
        }
        auto server = std::make_unique<QTcpServer>();
        if (!server->setSocketDescriptor(fd)) {
            ::close(fd);
            return nullptr;
        }
        return server;
    }

private:
    static sockaddr_in Address(in_addr_t host, int port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(host);
        a.sin_port = htons(static_cast<uint16_t>(port));
        return a;
    }

    TSharing sharing_;
    int fd_ = -1;
    int port_ = 0;
};
