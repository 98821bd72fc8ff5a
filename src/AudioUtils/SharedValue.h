// SharedValue<T>: a small plain value (a time reference, a loop snapshot) shared between the
// deck's threads, the render thread included.
//
// Reads and writes copy the whole value under a spin lock that is held only for that copy (a few
// dozen bytes), so a reader never sees half of an update and the render thread never waits
// behind slow work. No allocation, no system call.
#pragma once

#include <atomic>
#include <type_traits>

template <class T>
class SharedValue {
    static_assert(std::is_trivially_copyable_v<T>, "copied under a spin lock");

public:
    SharedValue() = default;
    explicit SharedValue(const T& v) : value_(v) {}
    SharedValue(const SharedValue&) = delete;
    SharedValue& operator=(const SharedValue&) = delete;

    T load() const {
        Guard g(flag_);
        return value_;
    }
    void store(const T& v) {
        Guard g(flag_);
        value_ = v;
    }
    // Runs fn(value&) under the lock; fn must be short and must not block or allocate.
    template <class Fn>
    void update(Fn&& fn) {
        Guard g(flag_);
        fn(value_);
    }

private:
    struct Guard {
        explicit Guard(std::atomic_flag& f) : f_(f) {
            while (f_.test_and_set(std::memory_order_acquire)) {
            }
        }
        ~Guard() { f_.clear(std::memory_order_release); }
        std::atomic_flag& f_;
    };
    mutable std::atomic_flag flag_ = ATOMIC_FLAG_INIT;
    T value_{};
};
