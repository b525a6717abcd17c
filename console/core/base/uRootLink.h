// How a unit below the root object reaches it without knowing it. What those units
// ask of the root object is said in small interfaces, each beside the units whose
// types it speaks (TDatabases, TSuiteServices, TPageRefresh, TConsoleSettings); the
// root object implements them and, when one is made, installs here how the console's
// root object is found. Get() answers that object as the interface, null while there
// is none.
#pragma once

#include <atomic>

template <class T>
class TRootLink {
public:
    using TFind = T* (*)();

    static T* Get()
    {
        const TFind find = find_.load(std::memory_order_acquire);
        return find ? find() : nullptr;
    }
    static void Install(TFind find) { find_.store(find, std::memory_order_release); }

private:
    template <class>
    friend class TRootLinkScope;
    static inline std::atomic<TFind> find_{nullptr};
};

// Answers for the root object with `standIn` for its lifetime, then as before: a
// test puts a fake in the root object's place this way.
template <class T>
class TRootLinkScope {
public:
    explicit TRootLinkScope(T* standIn)
        : previousStandIn_(standIn_), previousFind_(TRootLink<T>::find_.load())
    {
        standIn_ = standIn;
        TRootLink<T>::Install(&StandIn);
    }
    ~TRootLinkScope()
    {
        TRootLink<T>::Install(previousFind_);
        standIn_ = previousStandIn_;
    }
    TRootLinkScope(const TRootLinkScope&) = delete;
    TRootLinkScope& operator=(const TRootLinkScope&) = delete;

private:
    static T* StandIn() { return standIn_; }
    static inline T* standIn_ = nullptr;
    T* previousStandIn_;
    typename TRootLink<T>::TFind previousFind_;
};
