// The worker that runs one procedure off the user-interface thread per signal.
#include "uExcuteProcThread.h"

#include <gtest/gtest.h>

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {

bool WaitUntil(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

TEST(ExcuteProcThread, EachSignalRunsTheProcedureOnceWithItsArgumentOffTheCallingThread)
{
    QObject argument;
    std::atomic<int> runs = 0;
    std::atomic<QObject*> seen = nullptr;
    std::atomic<bool> otherThread = false;
    const auto caller = std::this_thread::get_id();
    TExcuteProcThread worker;
    worker.SetProc([&](QObject* object) {
        seen = object;
        otherThread = std::this_thread::get_id() != caller;
        ++runs;
    }, &argument);
    EXPECT_FALSE(worker.Busy());

    worker.Signal();
    ASSERT_TRUE(WaitUntil([&] { return runs == 1 && !worker.Busy(); }));
    EXPECT_EQ(seen.load(), &argument);
    EXPECT_TRUE(otherThread);

    worker.Signal();
    ASSERT_TRUE(WaitUntil([&] { return runs == 2 && !worker.Busy(); }));
}

TEST(ExcuteProcThread, FreeingTheWorkerWaitsForTheRunningProcedure)
{
    std::promise<void> started;
    std::atomic<bool> release = false;
    std::atomic<bool> finished = false;
    auto worker = std::make_unique<TExcuteProcThread>();
    worker->SetProc([&](QObject*) {
        started.set_value();
        while (!release)
            std::this_thread::sleep_for(1ms);
        finished = true;
    }, nullptr);
    worker->Signal();
    started.get_future().wait();
    EXPECT_TRUE(worker->Busy());

    std::thread releaser([&] { std::this_thread::sleep_for(20ms); release = true; });
    worker.reset();
    EXPECT_TRUE(finished);
    releaser.join();
}

TEST(ExcuteProcThread, AWorkerNeverSignalledEndsAtOnce)
{
    std::atomic<int> runs = 0;
    {
        TExcuteProcThread worker;
        worker.SetProc([&](QObject*) { ++runs; }, nullptr);
    }
    EXPECT_EQ(runs, 0);
}
