#include "platform/foundation/Thread.h"

#include <pthread.h>

#include <future>

#include "platform/foundation/Log.h"

namespace platform {

void setCurrentThreadName(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void WorkerThread::start(std::string name, std::function<void()> onStart) {
    if (running_.load()) return;
    name_ = std::move(name);
    cancelled_.store(false);
    running_.store(true);
    std::promise<void> ready;
    auto readyFut = ready.get_future();
    thread_ = std::thread([this, onStart = std::move(onStart), &ready] {
        setCurrentThreadName(name_);
        RunLoop& loop = RunLoop::current();
        loop_.store(&loop);
        ready.set_value();
        try {
            if (onStart) onStart();
            while (!cancelled_.load()) {
                if (!catchesPerSlice_.load()) {
                    loop.runOnce(kSliceSeconds);
                    continue;
                }
                try {
                    loop.runOnce(kSliceSeconds);
                } catch (const std::exception& e) {
                    log(LogLevel::Error, "thread %s: exception dropped: %s", name_.c_str(), e.what());
                } catch (...) {
                    log(LogLevel::Error, "thread %s: unknown exception dropped", name_.c_str());
                }
            }
            // Serve what was queued before the stop so waiting callers are released; the loop is
            // withdrawn only once nothing is left, so that a call queued meanwhile is served here
            // and a later one finds no loop (and never runs beside this thread's last work).
            for (;;) {
                loop.runUntilIdle();
                std::lock_guard lock(loopMutex_);
                if (loop.pendingCalls() == 0) {
                    loop_.store(nullptr);
                    break;
                }
            }
        } catch (const std::exception& e) {
            log(LogLevel::Error, "thread %s ended by exception: %s", name_.c_str(), e.what());
        } catch (...) {
            log(LogLevel::Error, "thread %s ended by an unknown exception", name_.c_str());
        }
        std::lock_guard lock(loopMutex_);
        loop_.store(nullptr);
    });
    readyFut.wait();
}

void WorkerThread::stop() {
    if (!running_.load()) return;
    cancelled_.store(true);
    if (std::this_thread::get_id() == thread_.get_id()) return;
    {
        // The stop flag of the loop ends the pass it is waiting in (or the next one).
        std::lock_guard lock(loopMutex_);
        if (RunLoop* loop = loop_.load()) loop->stop();
    }
    if (thread_.joinable()) thread_.join();
    running_.store(false);
}

bool WorkerThread::perform(std::function<void()> fn, bool waitUntilDone) {
    std::future<void> done;
    {
        // The loop is used only under the lock: the thread withdraws it under the same lock
        // before the loop goes.
        std::lock_guard lock(loopMutex_);
        RunLoop* loop = loop_.load();
        if (!loop) return false;
        if (!waitUntilDone) {
            loop->perform(std::move(fn));
            return true;
        }
        if (loop == &RunLoop::current()) {
            // Waiting from the worker itself: inline, below, without the lock.
        } else {
            auto promise = std::make_shared<std::promise<void>>();
            done = promise->get_future();
            loop->perform([fn = std::move(fn), promise] {
                try {
                    fn();
                    promise->set_value();
                } catch (...) {
                    promise->set_exception(std::current_exception());
                }
            });
        }
    }
    if (done.valid())
        done.get();
    else
        fn();
    return true;
}

TimerPtr WorkerThread::addTimer(double delaySec, std::function<void()> fn) {
    std::lock_guard lock(loopMutex_);
    RunLoop* loop = loop_.load();
    if (!loop) return nullptr;
    return loop->addTimer(delaySec, false, [fn = std::move(fn)](Timer&) { fn(); });
}

bool WorkerThread::isCurrentThread() const {
    RunLoop* loop = loop_.load();
    return loop && loop->threadId() == std::this_thread::get_id();
}

}  // namespace platform
