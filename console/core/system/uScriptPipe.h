// A named pipe between the console and one of its database scripts: a dump
// flows through it while the script runs, instead of through a plain file, so
// that dumping and compressing (or inflating and loading) run side by side.
#pragma once

#include <QIODevice>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

class TScriptPipe {
public:
    // The console's side of the pipe.
    enum class TSide { Reading, Writing };

    // Makes the pipe at `path`, mode 0600; Ready() says whether that worked.
    explicit TScriptPipe(const QString& path);
    ~TScriptPipe();  // Finish(), then the pipe is removed
    TScriptPipe(const TScriptPipe&) = delete;
    TScriptPipe& operator=(const TScriptPipe&) = delete;

    bool Ready() const { return ready_; }
    const QString& Path() const { return path_; }

    // Runs `routine` on a thread of its own with the console's side open, as
    // soon as the script has opened the other side. A script that goes away
    // while the console writes makes the writes fail; it does not end the console.
    void Start(TSide side, std::function<bool(QIODevice*)> routine);
    // After the script ended: a thread still waiting for the script gives up.
    // True when the routine ran to its end with success.
    bool Finish();

private:
    int OpenWriting(const std::stop_token& stop) const;
    int OpenReading(const std::stop_token& stop) const;

    QString path_;
    bool ready_ = false;
    std::atomic<bool> succeeded_{false};
    std::jthread thread_;
};
