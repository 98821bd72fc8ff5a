// Clock: host time (monotonic nanoseconds, time base 1/1) and wall-clock dates.
//
// Everything that reads time (the engine's time references, timers, run loops, auto-mix,
// cue dating) reads it through Clock::shared(), so tests can install a VirtualClock and run
// on virtual time, and a headless run on the null output a FastClock. Reading the shared clock
// is lock-free and allocation-free: the render thread may call hostTime().
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/foundation/Value.h"

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic host time in nanoseconds. Differences are signed; the time base is 1/1.
    virtual uint64_t hostTime() const = 0;
    // Wall-clock date.
    virtual Date now() const = 0;
    // True for a clock whose time only moves when a test moves it.
    virtual bool isVirtual() const { return false; }
    // Host nanoseconds that pass in one real nanosecond (1 but for a FastClock).
    virtual double rate() const { return 1.0; }
    // The real time in which hostNs of this clock's time pass: what a thread that waits for that
    // much host time sleeps (on the system's clocks and timeouts). At least 1 ns for hostNs > 0.
    uint64_t realNanosFor(uint64_t hostNs) const;

    // The clock the whole process reads. Never null.
    static Clock& shared();
    // Installs a clock (tests); nullptr restores the system clock. The clock must outlive its
    // use: the previous one is kept alive until the process ends.
    static void setShared(std::shared_ptr<Clock> clock);

    static constexpr uint32_t timebaseNumer = 1;
    static constexpr uint32_t timebaseDenom = 1;
    static int64_t hostTicksToNanos(int64_t ticks) { return ticks * timebaseNumer / timebaseDenom; }
    static int64_t nanosToHostTicks(int64_t ns) { return ns * timebaseDenom / timebaseNumer; }
};

// Shortcut for Clock::shared().hostTime().
uint64_t hostTime();
inline double hostTimeToSeconds(int64_t ticks) { return double(Clock::hostTicksToNanos(ticks)) / 1e9; }
inline int64_t secondsToHostTime(double s) { return Clock::nanosToHostTicks(int64_t(s * 1e9)); }

class SystemClock : public Clock {
public:
    uint64_t hostTime() const override;
    Date now() const override;
};

// The system's time run `rate` times as fast, from the moment the clock is made: its host time and
// date are the system's then, so host times taken before it was installed stay in order and
// their differences stay true up to that moment. A headless run on the null output installs one
// when asked to play faster than real time (QUORVANE_NULL_AUDIO_SPEED): the render thread, the
// run loops' timers, auto-mix and the run's length all go by it.
class FastClock : public Clock {
public:
    explicit FastClock(double rate);
    uint64_t hostTime() const override;
    Date now() const override;
    double rate() const override { return rate_; }

private:
    double rate_;
    uint64_t startHost_;   // the system's host time when made
    double startDate_;     // the system's date then (seconds since the reference date)
};

// Time that moves only when advance() is called. advance() wakes every run loop so their timers
// see the new time.
class VirtualClock : public Clock {
public:
    explicit VirtualClock(uint64_t startHostNs = 1'000'000'000ull, Date startDate = Date{800000000.0})
        : host_(startHostNs), dateOffset_(startDate.secondsSinceReferenceDate - double(startHostNs) / 1e9) {}
    uint64_t hostTime() const override { return host_.load(std::memory_order_acquire); }
    Date now() const override { return Date{double(hostTime()) / 1e9 + dateOffset_}; }
    bool isVirtual() const override { return true; }
    void advance(double seconds);
    void advanceNs(uint64_t ns);

private:
    std::atomic<uint64_t> host_;
    double dateOffset_;
};

}  // namespace platform
