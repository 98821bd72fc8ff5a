// RtSignal: a wake-up that the render thread may raise. signal() is one non-blocking write to an
// eventfd: it never allocates, locks or waits. wait() blocks another thread until at least one
// signal arrived since its last wake-up (signals raised meanwhile fold into one).
#pragma once

#include <cstdint>

class RtSignal {
public:
    RtSignal();
    ~RtSignal();
    RtSignal(const RtSignal&) = delete;
    RtSignal& operator=(const RtSignal&) = delete;

    // Any thread, the render thread included.
    void signal();
    // Blocks until signalled; answers false when the descriptor failed.
    bool wait();
    // Answers true and clears when a signal is pending; never blocks.
    bool consume();
    // The descriptor, readable while a signal is pending (for run-loop sources).
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};
