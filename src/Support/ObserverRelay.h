// ObserverRelay: how a notification handler that runs on another thread (the mixer's work thread)
// reaches a main-thread object that may be going away meanwhile. The handler keeps the relay, not
// the object; the object's destructor detaches the relay, which waits for a handler that is inside
// it. Handlers must stay short and must not wait for the main thread.
#pragma once

#include <mutex>

template <class T>
class ObserverRelay {
public:
    explicit ObserverRelay(T* owner) : owner_(owner) {}
    // The owner's destructor, before anything else goes.
    void detach() {
        std::lock_guard<std::mutex> l(mutex_);
        owner_ = nullptr;
    }
    // Any thread: calls fn with the owner while it is attached.
    template <class F>
    void with(F&& fn) {
        std::lock_guard<std::mutex> l(mutex_);
        if (owner_) fn(*owner_);
    }

private:
    std::mutex mutex_;
    T* owner_;
};
