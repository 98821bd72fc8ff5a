// MixerRunLoopThread: one of the mixer's two run-loop threads ("audio timers", which is also the
// mixer's work thread, and "interface timers"), with fixed work slots the render thread can fire.
//
// Why: the render thread must hand work to these threads without allocating, locking or waiting,
// so the work items are fixed at construction (up to 32 slots, each a handler) and firing one is an
// atomic OR of its bit plus one eventfd write (RtSignal). The thread watches the eventfd as a
// run-loop source and runs every fired slot once, in slot order. Firings that arrive while the
// thread is stopped stay pending and run when it starts again.
//
// Threads: addSlot() before the first start(); start()/stop() from the control thread (stop joins,
// so never call it while holding a lock the thread's handlers take); fire() from any thread, the
// render thread included; perform() from any thread but the render thread (it allocates).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "AudioUtils/RtSignal.h"
#include "platform/foundation/Thread.h"

class MixerRunLoopThread {
public:
    static constexpr int kMaxSlots = 32;

    explicit MixerRunLoopThread(std::string name);
    ~MixerRunLoopThread();

    // Control thread, before start(): registers a handler; answers its slot number.
    int addSlot(std::function<void()> handler);
    // Any thread, real-time safe: asks the thread to run the slot's handler.
    void fire(int slot);

    // Starts the thread and runs onStart on it first (timers, sources). Control thread.
    void start(std::function<void()> onStart = {});
    // Flag, wake, join. Control thread.
    void stop();
    bool isRunning() const;

    // Queues fn on the thread (runs inline when waiting from the thread itself). When the thread
    // does not run, fn runs at once on the caller's thread. Any thread but the render thread: a
    // deck's reading thread may ask while the control thread stops this one; until the thread
    // has served its last call, fn is queued there (never run beside it).
    void perform(std::function<void()> fn, bool waitUntilDone = false);
    // Whether the caller is this thread.
    bool isCurrentThread() const;
    // A one-shot timer on the thread; null when it does not run. Any thread.
    platform::TimerPtr addTimer(double delaySec, std::function<void()> fn);
    // Runs the fired slots now on the caller's thread (tests without a running thread).
    void serviceSlots();

private:
    std::string name_;
    std::array<std::function<void()>, kMaxSlots> handlers_;
    int slotCount_ = 0;
    std::atomic<uint32_t> pending_{0};
    RtSignal signal_;
    // The thread, shared with any caller of perform() under way, so that stop() never frees it
    // under one; the lock guards the pointer only, never a wait.
    std::shared_ptr<platform::WorkerThread> worker() const;
    mutable std::mutex workerLock_;
    std::shared_ptr<platform::WorkerThread> worker_;
};
