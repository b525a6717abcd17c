/*
 * Internals of the service control manager shared by the manager side and
 * the service side: registry files, status records and the control socket.
 */
#ifndef QUILLON_WIN_SCM_STORE_H
#define QUILLON_WIN_SCM_STORE_H

#include "win_service.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace quillon::win::scm::detail {

/* File name part of a service name: folded to lower case, UTF-8; empty
 * when the name cannot be a service name. */
std::string service_key(const std::wstring &name);

std::string record_path(const std::string &dir, const std::string &key);
std::string status_path(const std::string &dir, const std::string &key);
std::string log_path(const std::string &dir, const std::string &key);
std::string lock_path(const std::string &dir);
/* The control socket: a path under run/, or "@name" (abstract socket) when
 * the path would be too long for a socket address. */
std::string control_address(const std::string &dir, const std::string &key);

struct Record {
    std::string name, display, description, image; // UTF-8
    DWORD type = SERVICE_WIN32_OWN_PROCESS;
    DWORD start = SERVICE_DEMAND_START;
    DWORD error_control = SERVICE_ERROR_NORMAL;
    bool deleted = false;
};

std::optional<Record> load_record(const std::string &dir, const std::string &key);
bool save_record(const std::string &dir, const std::string &key, const Record &r);

struct StatusRecord {
    SERVICE_STATUS status{};
    pid_t pid = 0;
    std::uint64_t start_time = 0;
};

std::optional<StatusRecord> load_status(const std::string &dir, const std::string &key);
bool save_status(const std::string &dir, const std::string &key, const StatusRecord &s);
/* The status a caller sees: STOPPED when there is no record or the
 * process behind it has ended. */
StatusRecord effective_status(const std::string &dir, const std::string &key, const Record &r);

/* Control socket protocol: one request, one reply per connection. */
constexpr std::uint32_t kControlMagic = 0x51534301;
struct ControlRequest {
    std::uint32_t magic;
    std::uint32_t control;
};
struct ControlReply {
    std::uint32_t magic;
    std::uint32_t error;
    SERVICE_STATUS status;
};

int listen_control(const std::string &address);  // -1 with errno
int connect_control(const std::string &address); // -1 with errno
/* Reads or writes exactly n bytes; false on end of file, error or time-out. */
bool read_exact(int fd, void *buf, std::size_t n);
bool write_exact(int fd, const void *buf, std::size_t n);

} // namespace quillon::win::scm::detail

#endif
