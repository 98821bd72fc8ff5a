// MachTimer: a stopwatch on the host clock (platform::hostTime, nanoseconds, time base 1/1).
// Under a test's VirtualClock it measures virtual time. Used by the one thread that owns it.
#pragma once

#include <cstdint>

class MachTimer {
public:
    MachTimer() { start(); }  // started now
    void start();
    // Seconds since the start.
    double elapsedSec() const;

    // The host clock's time base, read once (the platform's is fixed at 1/1).
    static void initialize();
    static uint32_t timebaseNumer();
    static uint32_t timebaseDenom();

private:
    uint64_t t0 = 0;  // host ticks at the start
};
