// The implementation of an interface that the console uses now: the real one unless
// a test has put another in place for the lifetime of a TInUseScope.
#pragma once

template <class T>
class TInUse {
public:
    // The one in place, or `real` when none is.
    static T& Or(T& real) { return current_ ? *current_ : real; }

private:
    template <class>
    friend class TInUseScope;
    static inline T* current_ = nullptr;
};

// Puts `replacement` in use for its lifetime, then the previous one again.
template <class T>
class TInUseScope {
public:
    explicit TInUseScope(T* replacement) : previous_(TInUse<T>::current_)
    {
        TInUse<T>::current_ = replacement;
    }
    ~TInUseScope() { TInUse<T>::current_ = previous_; }
    TInUseScope(const TInUseScope&) = delete;
    TInUseScope& operator=(const TInUseScope&) = delete;

private:
    T* previous_;
};
