// A recording stand-in for the operating system: services with states, processes,
// scripts and addresses that a test sets up, and the commands the console gave, in
// order ("start QuillonMysql", "stop QuillonApache", "run <folder>/<file>",
// "kill didazura", "program <command line>"). Queries are answered, not recorded.
#pragma once

#include "uSystem.h"
#include "win_service.h"

#include <QDir>
#include <QMap>
#include <QSet>
#include <QStringList>

class TRecordingSystem : public TSystem {
public:
    // Registers a service in that state.
    void SetState(const QString& name, DWORD state) { states[name] = state; }
    DWORD State(const QString& name) const { return states.value(name, 0); }

    TSwitchResult SwitchService(const QString& name, bool start, int tries) override
    {
        calls << QString(start ? "start %1" : "stop %1").arg(name);
        lastTries = tries;
        if (!states.contains(name))
            return TSwitchResult::Failed;
        const DWORD wanted = start ? SERVICE_RUNNING : SERVICE_STOPPED;
        if (stuck.contains(name))
            return states[name] == wanted ? TSwitchResult::Done : TSwitchResult::TimedOut;
        states[name] = wanted;
        return TSwitchResult::Done;
    }
    bool IsServiceRunning(const QString& name) override { return State(name) == SERVICE_RUNNING; }
    bool ServiceExists(const QString& name) override { return states.contains(name); }
    bool IsProcessRunning(const QString& executable) override
    {
        return processes.contains(executable, Qt::CaseInsensitive);
    }
    bool KillProcessByName(const QString& executable) override
    {
        calls << "kill " + executable;
        return processes.removeOne(executable);
    }
    void RunProgram(const QString& commandLine) override { calls << "program " + commandLine; }
    TRunResult RunAndWait(const QString& file, const QString& folder, const QString&) override
    {
        const QString path = QDir(folder).filePath(file);
        calls << "run " + path;
        // A script registers its service, as an install script does.
        if (installs.contains(path))
            SetState(installs.value(path), SERVICE_STOPPED);
        return {true, exitCodes.value(path, 0)};
    }
    bool IsLocalPortInUse(int port) override { return portsInUse.contains(port); }
    bool IsRemotePortOpen(const QString& host, int port) override
    {
        return openPorts.contains(QString("%1:%2").arg(host).arg(port));
    }
    QString PingHost(const QString& host) override
    {
        return pingAnswers.value(host, PingNoHostText);
    }
    int ReadLocalIPs(QStringList& list) override
    {
        if (!localIPsReadable)
            return -1;
        list = localIPs;
        return static_cast<int>(list.size());
    }
    void Pause(int ms) override { pausedMs += ms; }
    std::int64_t FreeDiskBytes(const QString& folder) override
    {
        return freeBytes.value(QDir::cleanPath(folder), defaultFreeBytes);
    }

    QStringList calls;
    QMap<QString, DWORD> states;
    QSet<QString> stuck;                  // services that never reach a wanted state
    QMap<QString, QString> installs;      // script path -> service it registers
    QMap<QString, int> exitCodes;         // script path -> exit code (0 when absent)
    QStringList processes;
    QSet<int> portsInUse;
    QSet<QString> openPorts;              // "host:port"
    QMap<QString, QString> pingAnswers;
    QStringList localIPs;
    bool localIPsReadable = true;
    int lastTries = 0;
    int pausedMs = 0;
    QMap<QString, std::int64_t> freeBytes;  // cleaned folder path -> free bytes
    std::int64_t defaultFreeBytes = std::int64_t(1) << 40;
};
