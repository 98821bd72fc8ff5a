/*
 * Hands out the process-wide time through one atomic Clock pointer, which starts at the built-in
 * system clock and is swapped by setShared. FastClock scales the system time elapsed since its
 * construction, while VirtualClock is moved by advance. Swapping or advancing also calls
 * RunLoop::wakeAll.
 */
#include "platform/foundation/Clock.h"

#include <time.h>

#include <algorithm>

#include "platform/foundation/RunLoop.h"

namespace platform {

namespace {
// Never destroyed (and made before any dynamic initialisation): a thread still asking the time
// while the process's globals go must not find a destroyed clock.
union ImmortalSystemClock {
    SystemClock clock;
    constexpr ImmortalSystemClock() : clock() {}
    ~ImmortalSystemClock() {}
};
constinit ImmortalSystemClock gSystemClockStorage;
SystemClock& gSystemClock = gSystemClockStorage.clock;
constinit std::atomic<Clock*> gShared{&gSystemClockStorage.clock};
std::mutex gKeepMutex;
std::vector<std::shared_ptr<Clock>>& keptClocks() {
    static auto* kept = new std::vector<std::shared_ptr<Clock>>();
    return *kept;
}
}  // namespace

Clock& Clock::shared() { return *gShared.load(std::memory_order_acquire); }

void Clock::setShared(std::shared_ptr<Clock> clock) {
    // Taken before the move below empties clock; null selects the system clock again.
    Clock* raw = clock ? clock.get() : &gSystemClock;
    if (clock) {
        std::lock_guard lock(gKeepMutex);
        // shared() gives out bare references, so a replaced clock must stay alive for threads
        // still using it.
        keptClocks().push_back(std::move(clock));
    }
    gShared.store(raw, std::memory_order_release);
    RunLoop::wakeAll();
}

uint64_t hostTime() { return Clock::shared().hostTime(); }

uint64_t Clock::realNanosFor(uint64_t hostNs) const {
    const double r = rate();
    if (r == 1.0 || hostNs == 0) return hostNs;
    // At rate 2, 1000 ns become 500; the floor of 1 keeps a tiny nonzero time from becoming 0.
    return std::max<uint64_t>(1, uint64_t(double(hostNs) / r));
}

uint64_t SystemClock::hostTime() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000ull + uint64_t(ts.tv_nsec);
}

Date SystemClock::now() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return Date::fromUnixTime(double(ts.tv_sec) + double(ts.tv_nsec) / 1e9);
}

// A rate that is zero, negative or NaN falls back to 1.
FastClock::FastClock(double rate)
    : rate_(rate > 0 ? rate : 1.0), startHost_(gSystemClock.hostTime()), startDate_(gSystemClock.now().secondsSinceReferenceDate) {}

uint64_t FastClock::hostTime() const {
    return startHost_ + uint64_t(double(gSystemClock.hostTime() - startHost_) * rate_);
}

Date FastClock::now() const {
    return Date{startDate_ + double(gSystemClock.hostTime() - startHost_) * rate_ / 1e9};
}

void VirtualClock::advance(double seconds) {
    // Zero and negative steps are ignored and wake nothing; adding 0.5 rounds to the nearest
    // nanosecond.
    if (seconds > 0) advanceNs(uint64_t(seconds * 1e9 + 0.5));
}

void VirtualClock::advanceNs(uint64_t ns) {
    host_.fetch_add(ns, std::memory_order_acq_rel);
    RunLoop::wakeAll();
}

}  // namespace platform
