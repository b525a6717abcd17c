// What the console asks of the operating system: the suite's services, processes,
// scripts, ports, echo requests and the machine's own addresses.
//
// Managers and pages call the free functions below. They reach the machine through
// one TSystem: the real one by default, a recording fake in tests (TSystemScope).
// Waits for a service, a script or a connection keep the user interface painting
// and its timers running, but take no user input; while one runs, the console
// refuses to close and refuses a second service or script command (IsWaitRunning).
#pragma once

#include "uInUse.h"

#include <QString>
#include <QStringList>

#include <cstdint>

struct ifaddrs;

// How a start or stop of a service ended.
enum class TSwitchResult {
    Done,      // the service reached the wanted state
    TimedOut,  // the request was taken, but the tries ran out first
    Failed,    // no manager, no such service, state unreadable or request refused
    Busy,      // refused: another service or script wait is running
};

// How a script or program run ended.
struct TRunResult {
    bool started = false;
    int exitCode = -1;  // meaningful once started; -1 when it did not end normally
    bool Ok() const { return started && exitCode == 0; }
};

// The operating system as the console uses it.
class TSystem {
public:
    virtual ~TSystem() = default;
    // Starts or stops a registered service and polls its state `tries` times.
    virtual TSwitchResult SwitchService(const QString& name, bool start, int tries) = 0;
    virtual bool IsServiceRunning(const QString& name) = 0;
    virtual bool ServiceExists(const QString& name) = 0;
    // Process names compare without regard to letter case.
    virtual bool IsProcessRunning(const QString& executable) = 0;
    // Ends the first matching process only.
    virtual bool KillProcessByName(const QString& executable) = 0;
    // Starts a program and returns at once; a failed start is ignored.
    virtual void RunProgram(const QString& commandLine) = 0;
    // Runs a file in the folder and waits for its end.
    virtual TRunResult RunAndWait(const QString& file, const QString& folder,
                                  const QString& parameters) = 0;
    virtual bool IsLocalPortInUse(int port) = 0;
    virtual bool IsRemotePortOpen(const QString& host, int port) = 0;
    // One echo request; the answer text of Tping::Ping.
    virtual QString PingHost(const QString& host) = 0;
    // The machine's IPv4 addresses; -1 when they cannot be read.
    virtual int ReadLocalIPs(QStringList& list) = 0;
    // Lets `ms` milliseconds pass while the user interface stays alive.
    virtual void Pause(int ms) = 0;
    // Bytes the console's user may still write on the volume of an existing
    // folder; 0 for anything else.
    virtual std::int64_t FreeDiskBytes(const QString& folder) = 0;
};

// The machine itself, over the service manager and processes of platform/win.
class TLinuxSystem : public TSystem {
public:
    // The time between two polls of a service's state.
    explicit TLinuxSystem(int pollIntervalMs = 1000) : pollIntervalMs_(pollIntervalMs) {}

    TSwitchResult SwitchService(const QString& name, bool start, int tries) override;
    bool IsServiceRunning(const QString& name) override;
    bool ServiceExists(const QString& name) override;
    bool IsProcessRunning(const QString& executable) override;
    bool KillProcessByName(const QString& executable) override;
    void RunProgram(const QString& commandLine) override;
    TRunResult RunAndWait(const QString& file, const QString& folder,
                          const QString& parameters) override;
    bool IsLocalPortInUse(int port) override;
    bool IsRemotePortOpen(const QString& host, int port) override;
    QString PingHost(const QString& host) override;
    int ReadLocalIPs(QStringList& list) override;
    void Pause(int ms) override;
    std::int64_t FreeDiskBytes(const QString& folder) override;

private:
    int pollIntervalMs_;
};

// The TSystem in use.
TSystem& System();
// Puts `system` in use for its lifetime (tests), then the previous one again.
using TSystemScope = TInUseScope<TSystem>;

// Marks a wait that lets the user interface run; see IsWaitRunning.
class TWaitScope {
public:
    TWaitScope();
    ~TWaitScope();
    TWaitScope(const TWaitScope&) = delete;
    TWaitScope& operator=(const TWaitScope&) = delete;

private:
    bool counted_;  // only waits of the user-interface thread count
};
// True while a service, script or connection wait runs on the user-interface thread.
bool IsWaitRunning();

// Answer of an echo that found no host, or timed out.
inline constexpr const char* PingNoHostText = "Can not find host!";
// Programs registered in place of a service: "EXE:" + a file relative to the console folder.
inline constexpr const char* ExeServicePrefix = "EXE:";

// Services. An empty name does nothing (true / Done); the "EXE:" form runs or ends
// the program instead. SwitchService answers true also when the tries ran out;
// callers that can show a time-out use SwitchServiceResult.
TSwitchResult SwitchServiceResult(const QString& name, bool start, int tries);
bool SwitchService(const QString& name, bool start, int tries);
bool IsServiceRunning(const QString& name);
bool ServiceExists(const QString& name);

// Processes and scripts.
bool IsProcessRunning(const QString& executable);
bool KillProcessByName(const QString& executable);
void RunProgram(const QString& commandLine);
// True when the file ran in the folder and ended with exit code 0.
bool RunAndWait(const QString& file, const QString& folder, const QString& parameters = QString());
// RunAndWait of folder + file; false when either is empty or the file is missing.
bool RunFileInFolder(const QString& file, const QString& folder);
bool RunFile(const QString& file, const QString& folder);

// Disks.
std::int64_t FreeDiskBytes(const QString& folder);

// Network.
bool IsLocalPortInUse(int port);
// A TCP connection within 5000 ms; false for an empty host or a negative port.
bool IsRemotePortOpen(const QString& host, int port);
// The first IPv4 address of a name, dotted.
bool ResolveHostIP(const QString& host, QString& ip);
QString PingHost(const QString& host);
bool CanPingHost(const QString& host);
// Clears the list and fills it with the machine's IPv4 addresses, in interface order,
// answering their count; 0 and the list unchanged when they cannot be read.
int GetLocalIPs(QStringList& list);
// Position of the address among the machine's, without regard to letter case; -1.
int IndexOfLocalIP(const QString& address);
bool IsLocalHostName(const QString& address);
// Four parts joined by ".", each a whole number from 0 to 255.
bool IsValidIPv4(const QString& text);

// The IPv4 addresses of the interfaces that are up, not loopback, in list order.
QStringList InterfaceIPv4Addresses(const ifaddrs* list);

// One ICMP echo: an ICMP datagram socket, or a raw socket when that is refused.
class Tping {
public:
    Tping();
    ~Tping();
    Tping(const Tping&) = delete;
    Tping& operator=(const Tping&) = delete;

    // "address　size　　　ms" (ideographic spaces), or PingNoHostText.
    QString Ping(const QString& host);
    // False when no ICMP socket of either kind could be opened.
    bool CanSend() const { return socket_ >= 0; }

private:
    int socket_ = -1;
    bool raw_ = false;
    unsigned short sequence_ = 0;
};
