// A small worker thread that runs one procedure off the user-interface thread
// each time it is signalled: the first-run wizard's final start of every
// service and the repair dialog's repair run on it, so that their window stays
// responsive while scripts and services are waited for.
//
// The form that creates the worker owns it: the destructor stops the thread
// and waits for a procedure that is still running, so nothing the procedure
// uses is freed under it. The procedure reports back by posting to its form
// (a queued signal or TWindowMessage), never by touching widgets itself.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class QObject;

class TExcuteProcThread {
public:
    using TProcedure = std::function<void(QObject*)>;

    TExcuteProcThread();  // starts the thread at once; it waits for a signal
    ~TExcuteProcThread();
    TExcuteProcThread(const TExcuteProcThread&) = delete;
    TExcuteProcThread& operator=(const TExcuteProcThread&) = delete;

    void SetProc(TProcedure procedure, QObject* argument);
    // One signal runs the procedure once (signals while it runs are kept as
    // one more run; signals before any run coalesce, as an auto-reset event).
    void Signal();
    // The procedure is running or a signal waits to be served.
    bool Busy() const;

private:
    void Execute(std::stop_token stop);

    mutable std::mutex lock_;
    std::condition_variable_any wake_;
    TProcedure procedure_;
    QObject* argument_ = nullptr;
    bool signalled_ = false;
    bool running_ = false;
    std::jthread thread_;  // last member: stopped and joined first
};
