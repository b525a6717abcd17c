#include "uExcuteProcThread.h"

TExcuteProcThread::TExcuteProcThread()
    : thread_([this](std::stop_token stop) { Execute(stop); })
{
}

TExcuteProcThread::~TExcuteProcThread()
{
    thread_.request_stop();
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void TExcuteProcThread::SetProc(TProcedure procedure, QObject* argument)
{
    std::lock_guard guard(lock_);
    procedure_ = std::move(procedure);
    argument_ = argument;
}

void TExcuteProcThread::Signal()
{
    {
        std::lock_guard guard(lock_);
        signalled_ = true;
    }
    wake_.notify_all();
}

bool TExcuteProcThread::Busy() const
{
    std::lock_guard guard(lock_);
    return running_ || signalled_;
}

void TExcuteProcThread::Execute(std::stop_token stop)
{
    std::unique_lock guard(lock_);
    while (true) {
        if (!wake_.wait(guard, stop, [this] { return signalled_; }))
            return;
        signalled_ = false;
        TProcedure procedure = procedure_;
        QObject* argument = argument_;
        running_ = true;
        guard.unlock();
        if (procedure)
            procedure(argument);
        guard.lock();
        running_ = false;
    }
}
