// A stand-in LDAP plug-in for the tests: each provider runs its synchronisation on
// a thread of its own, which calls the completion callback, and keeps the schedule
// in the library. It reaches no directory. Functions named StandIn* let a test hold
// synchronisations, choose their result and see what happened.
#include "LDAPCfg_IntfTypes.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Guards the other globals here. They belong to the library and not to a provider, so they outlast
// each provider and start afresh when the library is unloaded and loaded again.
std::mutex g_lock;
std::condition_variable g_changed;
bool g_hold = false;           // synchronisations wait until released
bool g_finishInside = false;   // StartSync returns only after the callback ran
bool g_result = true;
int g_created = 0;
int g_alive = 0;
int g_syncs = 0;
// Starts true and is never set back to true, so a single run on the starting thread stays visible.
bool g_ownThread = true;       // every callback came from a thread other than StartSync's
std::string g_lastAdmin;

bool g_autoSync = false;
TQL_LDAPSyncSvcParam g_param;

// A reference-counted provider whose count starts at 1 for the caller of CreateIntf. The last
// Release deletes it, and the destructor waits for its worker.
class StandInProvider final : public IQL_LDAPCfgProviderIntf {
public:
    StandInProvider()
    {
        std::lock_guard<std::mutex> guard(g_lock);
        ++g_created;
        ++g_alive;
    }
    ~StandInProvider()
    {
        // Run uses the members, and destroying a joinable std::thread ends the process, so the
        // worker is joined first. The join comes before the lock because Run needs g_lock to
        // finish. A held synchronisation therefore blocks the last Release until the hold is
        // lifted.
        if (worker_.joinable())
            worker_.join();
        std::lock_guard<std::mutex> guard(g_lock);
        --g_alive;
    }

    std::int32_t QueryInterface(const TQL_GUID& iid, void** out) override
    {
        if (!(iid == IID_IQL_LDAPCfgProviderIntf) && !(iid == IID_IUnknown)) {
            *out = nullptr;
            return QL_E_NOINTERFACE;
        }
        // The caller receives a reference of its own and must release it.
        AddRef();
        *out = static_cast<IQL_LDAPCfgProviderIntf*>(this);
        return QL_S_OK;
    }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override
    {
        // The count is kept in a local because refs_ no longer exists after the delete.
        const std::uint32_t left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

    void StartSync(const char* adminAccount) override
    {
        // A thread that has finished stays joinable until joined, and assigning a new thread to it
        // would end the process. A second start thus waits for the first run.
        if (worker_.joinable())
            worker_.join();
        const std::thread::id caller = std::this_thread::get_id();
        // Copied into a string because the worker may read it after the caller's buffer is gone.
        // Null becomes an empty name.
        const std::string admin = adminAccount ? adminAccount : "";
        // Set before the thread exists, so it cannot overwrite the false that a quick Run stores
        // at its end.
        syncing_ = true;
        worker_ = std::thread([this, caller, admin] { Run(caller, admin); });
        // Joining here guarantees that the callback has run before StartSync returns. With the
        // hold also on, this call blocks until another thread lifts it.
        if (finishInsideSync())
            worker_.join();
    }
    // Does nothing, so a held synchronisation ends only through StandInHold(false).
    void StopSync() override {}
    void SetOnSyncDone(TQL_OnSyncDone callback, void* context) override
    {
        // Neither field is locked, so they must be set before StartSync. Starting the thread makes
        // them visible to the worker.
        callback_ = callback;
        context_ = context;
    }
    bool GetAutoSync() override
    {
        std::lock_guard<std::mutex> guard(g_lock);
        return g_autoSync;
    }
    void SetAutoSync(bool on) override
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_autoSync = on;
    }
    void SetSyncParam(const TQL_LDAPSyncSvcParam& param) override
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_param = param;
    }
    void GetSyncParam(TQL_LDAPSyncSvcParam& param) override
    {
        std::lock_guard<std::mutex> guard(g_lock);
        param = g_param;
    }
    bool IsSyncing() override { return syncing_; }
    std::int32_t LastSyncResult() override { return lastResult_; }
    const char* Version() override { return "stand-in 1"; }

private:
    static bool finishInsideSync()
    {
        std::lock_guard<std::mutex> guard(g_lock);
        return g_finishInside;
    }

    void Run(std::thread::id caller, const std::string& admin)
    {
        bool result;
        {
            // The lock is limited to this block, so the callback runs without it and may call
            // functions that take g_lock.
            std::unique_lock<std::mutex> guard(g_lock);
            g_changed.wait(guard, [] { return !g_hold; });
            // Read after the wait, so a result chosen during the hold still counts.
            result = g_result;
            g_lastAdmin = admin;
            ++g_syncs;
            if (std::this_thread::get_id() == caller)
                g_ownThread = false;
        }
        // Result and state are stored before the callback, which therefore already sees the
        // synchronisation as finished.
        lastResult_ = result ? 1 : 0;
        syncing_ = false;
        if (callback_)
            callback_(context_, result);
    }

    std::atomic<std::uint32_t> refs_{1};
    std::atomic<bool> syncing_{false};
    // -1 until a synchronisation has finished, then 1 for success or 0 for failure.
    std::atomic<std::int32_t> lastResult_{-1};
    TQL_OnSyncDone callback_ = nullptr;
    void* context_ = nullptr;
    std::thread worker_;
};

}  // namespace

extern "C" {

// C linkage and default visibility let the loader find the function by its plain name. The caller
// owns the one reference of the new provider.
__attribute__((visibility("default"))) void CreateIntf(IQL_LDAPCfgProviderIntf** intf)
{
    *intf = new StandInProvider;
}

__attribute__((visibility("default"))) void StandInHold(bool hold)
{
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_hold = hold;
    }
    // Wakes the waiting workers of all providers. After StandInHold(true) they find the condition
    // still unmet and go on waiting.
    g_changed.notify_all();
}

__attribute__((visibility("default"))) void StandInFinishInside(bool on)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_finishInside = on;
}

__attribute__((visibility("default"))) void StandInResult(bool success)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_result = success;
}

// created, alive, finished synchronisations; the last administrator's name.
__attribute__((visibility("default"))) void StandInCounts(int* created, int* alive, int* syncs,
                                                          bool* ownThread, char* admin,
                                                          int adminSize)
{
    std::lock_guard<std::mutex> guard(g_lock);
    *created = g_created;
    *alive = g_alive;
    *syncs = g_syncs;
    *ownThread = g_ownThread;
    // strncpy writes no terminator when the name fills the space, so the last byte is set
    // separately.
    std::strncpy(admin, g_lastAdmin.c_str(), adminSize - 1);
    admin[adminSize - 1] = '\0';
}
}
