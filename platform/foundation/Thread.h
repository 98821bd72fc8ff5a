// WorkerThread: a named thread that runs its own run loop in 10-second slices until stopped.
// stop() sets the flag, wakes the loop and joins; nothing is left running. The destructor
// stops the thread too.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/foundation/RunLoop.h"

namespace platform {

class WorkerThread {
public:
    WorkerThread() = default;
    ~WorkerThread() { stop(); }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts the thread; onStart runs first on the new thread (it may add timers and sources to
    // the loop). Returns when the loop exists, so runLoop() is usable at once.
    void start(std::string name, std::function<void()> onStart = {});
    // Any thread but this one: stop, wake and join. Calling it on the worker itself only sets
    // the flag.
    void stop();
    bool isRunning() const { return running_.load(); }
    // Before start(): an exception escaping a pass of the loop is logged and dropped, and the
    // thread goes on (default: it ends the thread).
    void setCatchesExceptionsPerSlice(bool catches) { catchesPerSlice_.store(catches); }
    bool isCancelled() const { return cancelled_.load(); }
    // The worker's run loop; valid between start() and stop(), on the worker itself or while
    // nothing can stop it.
    RunLoop& runLoop() { return *loop_.load(); }
    // Queues fn on the worker; waiting from the worker itself runs inline. Answers false (fn not
    // run) once the worker has served its last call, or before it starts.
    bool perform(std::function<void()> fn, bool waitUntilDone = false);
    // A one-shot timer on the worker's loop; null once it has served its last call.
    TimerPtr addTimer(double delaySec, std::function<void()> fn);
    // Whether the caller is the worker.
    bool isCurrentThread() const;
    std::thread::id id() const { return thread_.get_id(); }

    static constexpr double kSliceSeconds = 10.0;

private:
    std::thread thread_;
    std::atomic<RunLoop*> loop_{nullptr};
    std::atomic<bool> running_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> catchesPerSlice_{false};
    std::string name_;
    std::mutex loopMutex_;
};

// Names the calling thread (shown by debuggers and in logs; truncated to 15 bytes).
void setCurrentThreadName(const std::string& name);

}  // namespace platform
