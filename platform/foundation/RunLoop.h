// RunLoop: one event loop per thread, made on first use of RunLoop::current().
//
// A run loop serves, in each pass: queued calls (FIFO, from any thread), timers that are due,
// delayed performs, and readable file descriptors. runOnce() blocks in poll() until something
// is ready or the timeout passes; it never spins. Passes may nest: a handler may call runOnce()
// again, and the nested pass goes on serving the same FIFO queue, so queued calls are delivered
// in order whichever pass runs them.
//
// Time is read from Clock::shared(). Under a VirtualClock a waiting run loop sleeps until it is
// woken (a queued call, a readable descriptor, or the clock advancing); timeouts are in virtual
// seconds.
//
// Main thread: the thread that calls RunLoop::setMainThread() (the application's main(), the test
// main) owns RunLoop::main().
#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class RunLoop;

// A timer on one run loop. Fired on that loop's thread. invalidate() may be called from any
// thread; after it returns the timer never fires again (unless it is firing right now on its
// own thread).
class Timer {
public:
    void invalidate() { valid_.store(false, std::memory_order_release); }
    bool isValid() const { return valid_.load(std::memory_order_acquire); }
    double interval() const { return interval_; }
    bool repeats() const { return repeats_; }
    // Host time (ns) of the next fire.
    uint64_t fireHostTime() const { return fireAt_.load(std::memory_order_acquire); }

private:
    friend class RunLoop;
    std::atomic<bool> valid_{true};
    double interval_ = 0;
    bool repeats_ = false;
    std::atomic<uint64_t> fireAt_{0};
    const void* target_ = nullptr;  // for cancelPerforms
    std::function<void(Timer&)> fn_;
    uint64_t seq_ = 0;
};

using TimerPtr = std::shared_ptr<Timer>;

class RunLoop {
public:
    // This thread's run loop, made on first use.
    static RunLoop& current();
    // The main thread's run loop. setMainThread() must have been called.
    static RunLoop& main();
    static void setMainThread();
    static bool isMainThread();
    // Wakes every run loop (used when the virtual clock advances).
    static void wakeAll();

    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Queues a call; any thread. Calls run in the order they were queued.
    void perform(std::function<void()> fn);
    // Runs fn on this loop's thread after delaySec; cancellable by target from any thread.
    TimerPtr performAfter(double delaySec, const void* target, std::function<void()> fn);
    // Cancels every pending performAfter of the target. Any thread.
    void cancelPerforms(const void* target);
    // Adds a timer that first fires after intervalSec. Any thread.
    TimerPtr addTimer(double intervalSec, bool repeats, std::function<void(Timer&)> fn);

    // Calls onReadable on this loop's thread while fd is readable. Any thread. Returns an id.
    int addFdSource(int fd, std::function<void()> onReadable);
    // Calls onWritable on this loop's thread while fd is writable (or has failed). Any thread.
    // Level-triggered like the readable sources: remove it once the room has been used.
    int addWritableFdSource(int fd, std::function<void()> onWritable);
    void removeFdSource(int id);

    // One pass: waits up to timeoutSec (clock seconds; <= 0 does not wait) for work, then serves
    // the calls queued before the pass started, the due timers and the ready descriptors.
    // Answers true when anything was served. Must be called on the loop's own thread.
    bool runOnce(double timeoutSec);
    // Runs passes until timeoutSec of clock time has passed or stop() is called.
    void runFor(double timeoutSec);
    // Serves everything that is ready now, repeatedly, without waiting; answers the count served.
    int runUntilIdle(int maxPasses = 1000);
    // Makes the current runFor() return; any thread.
    void stop();
    // Interrupts a waiting pass; any thread.
    void wake();

    std::thread::id threadId() const { return thread_; }
    size_t pendingCalls() const;

private:
    RunLoop();
    TimerPtr schedule(double intervalSec, bool repeats, const void* target, std::function<void(Timer&)> fn);
    bool serveQueue(size_t maxCount);
    bool serveTimers();
    uint64_t nextTimerDeadline();

    std::thread::id thread_;
    int wakeFd_ = -1;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::vector<TimerPtr> timers_;
    uint64_t timerSeq_ = 0;
    struct FdSource {
        int id;
        int fd;
        std::shared_ptr<std::function<void()>> fn;
        short events = POLLIN;
    };
    std::vector<FdSource> fds_;
    int nextFdId_ = 1;
    std::atomic<bool> stopped_{false};
};

// Calls fn on the main thread. Without waiting the call is always queued (even from the main
// thread); waiting from the main thread runs it inline.
void performOnMainThread(std::function<void()> fn, bool waitUntilDone);
// Calls fn on the given loop's thread; waiting from that thread runs it inline.
void performOnRunLoop(RunLoop& loop, std::function<void()> fn, bool waitUntilDone);

}  // namespace platform
