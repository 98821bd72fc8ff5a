/*
 * A loop sleeps in poll() on an eventfd plus its registered descriptors; other threads reach it by
 * changing its lists under mutex_ and then writing to that eventfd. A pass in runOnce() works out
 * how long it may sleep, then serves queued calls, due timers and ready descriptors in that order.
 * Handlers are called with mutex_ released, so they may queue calls, add timers or remove sources
 * on the same loop. A process-wide registry lets wakeAll() reach the loops of other threads, and
 * one atomic pointer names the main one.
 */
#include "platform/foundation/RunLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <set>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

namespace platform {

namespace {
std::mutex gRegistryMutex;
std::set<RunLoop*>& registry() {
    // Never deleted, so a loop destroyed at process exit can still take itself out of the set.
    static auto* r = new std::set<RunLoop*>();
    return *r;
}
std::atomic<RunLoop*> gMain{nullptr};
// Set once the main thread's loop has ended (its thread-local loop goes at process exit).
std::atomic<bool> gMainEnded{false};
thread_local std::unique_ptr<RunLoop> tCurrent;
}  // namespace

RunLoop::RunLoop() : thread_(std::this_thread::get_id()) {
    // Non-blocking, because runOnce() reads until the descriptor is empty and would otherwise hang
    // on the last read.
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::lock_guard lock(gRegistryMutex);
    registry().insert(this);
}

RunLoop::~RunLoop() {
    {
        std::lock_guard lock(gRegistryMutex);
        registry().erase(this);
    }
    // Work still pending can hold the last reference to an object whose destructor cancels its
    // performs on this loop (the thread's loop ends at thread or process exit): release it while
    // the loop is still whole, outside the lock those destructors take. What they schedule in turn
    // is released in the next round.
    for (int round = 0; round < 8; ++round) {
        // Filled under the lock but destroyed at the end of the round, after it is released. Eight
        // rounds bound the work when destructors keep scheduling more.
        std::deque<std::function<void()>> queue;
        std::vector<TimerPtr> timers;
        std::vector<FdSource> fds;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty() && timers_.empty() && fds_.empty()) break;
            queue.swap(queue_);
            timers.swap(timers_);
            fds.swap(fds_);
        }
    }
    RunLoop* self = this;
    // Clears gMain only if it still points to this loop, so the end of another thread's loop
    // leaves it alone. A failed exchange overwrites its first argument, hence the local copy of
    // this.
    if (gMain.compare_exchange_strong(self, nullptr)) gMainEnded.store(true, std::memory_order_release);
    if (wakeFd_ >= 0) close(wakeFd_);
}

RunLoop& RunLoop::current() {
    if (!tCurrent) tCurrent.reset(new RunLoop());
    return *tCurrent;
}

RunLoop& RunLoop::main() {
    RunLoop* m = gMain.load(std::memory_order_acquire);
    if (!m) {
        // After the main thread's loop has ended (the process is ending, and a thread still at
        // work posts to it), the thread that asks takes its place, as it always did, without an
        // error: only a use before the main thread was named is a fault.
        if (!gMainEnded.load(std::memory_order_acquire))
            log(LogLevel::Error, "RunLoop::main() used before setMainThread(); adopting this thread");
        setMainThread();
        m = gMain.load(std::memory_order_acquire);
    }
    return *m;
}

void RunLoop::setMainThread() { gMain.store(&current(), std::memory_order_release); }

bool RunLoop::isMainThread() {
    RunLoop* m = gMain.load(std::memory_order_acquire);
    // Compares thread ids instead of calling current(), which would create a loop for a thread
    // that only asks.
    return m && m->thread_ == std::this_thread::get_id();
}

void RunLoop::wakeAll() {
    // Held through the wakes: a destructor needs this lock before it can close its eventfd, so
    // each loop in the set still has a usable one.
    std::lock_guard lock(gRegistryMutex);
    for (auto* loop : registry()) loop->wake();
}

void RunLoop::wake() {
    uint64_t one = 1;
    // Wakes add up in the eventfd's counter, so several before a read count as one. A full counter
    // refuses the write, but then a wake is already pending.
    ssize_t r = ::write(wakeFd_, &one, sizeof one);
    (void)r;
}

void RunLoop::perform(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
    }
    // Comes after the push: once the loop has drained the eventfd and looks at queue_, it finds
    // the call.
    wake();
}

size_t RunLoop::pendingCalls() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

TimerPtr RunLoop::addTimer(double intervalSec, bool repeats, std::function<void(Timer&)> fn) {
    return schedule(intervalSec, repeats, nullptr, std::move(fn));
}

TimerPtr RunLoop::performAfter(double delaySec, const void* target, std::function<void()> fn) {
    return schedule(delaySec, false, target, [fn = std::move(fn)](Timer&) { fn(); });
}

TimerPtr RunLoop::schedule(double intervalSec, bool repeats, const void* target, std::function<void(Timer&)> fn) {
    auto t = std::make_shared<Timer>();
    // A negative interval becomes 0, as a negative double has no defined conversion to uint64_t.
    // An interval of 0.25 gives a fire time 250,000,000 ns from now.
    t->interval_ = std::max(0.0, intervalSec);
    t->repeats_ = repeats;
    t->target_ = target;
    t->fn_ = std::move(fn);
    t->fireAt_.store(hostTime() + uint64_t(t->interval_ * 1e9));
    {
        std::lock_guard lock(mutex_);
        t->seq_ = ++timerSeq_;
        timers_.push_back(t);
    }
    wake();
    return t;
}

void RunLoop::cancelPerforms(const void* target) {
    std::lock_guard lock(mutex_);
    // Only marks the timers; the next serveTimers() erases them. A null target matches nothing, or
    // it would cancel every timer made by addTimer().
    for (auto& t : timers_)
        if (t->target_ == target && target) t->invalidate();
}

int RunLoop::addFdSource(int fd, std::function<void()> onReadable) {
    int id;
    {
        std::lock_guard lock(mutex_);
        id = nextFdId_++;
        // The handler is shared so that runOnce() can hold it while it runs, even if it removes
        // its own source.
        fds_.push_back({id, fd, std::make_shared<std::function<void()>>(std::move(onReadable))});
    }
    wake();
    return id;
}

int RunLoop::addWritableFdSource(int fd, std::function<void()> onWritable) {
    int id;
    {
        std::lock_guard lock(mutex_);
        id = nextFdId_++;
        fds_.push_back({id, fd, std::make_shared<std::function<void()>>(std::move(onWritable)), POLLOUT});
    }
    wake();
    return id;
}

void RunLoop::removeFdSource(int id) {
    {
        std::lock_guard lock(mutex_);
        fds_.erase(std::remove_if(fds_.begin(), fds_.end(), [id](auto& s) { return s.id == id; }), fds_.end());
    }
    wake();
}

// UINT64_MAX stands for no valid timer, so it never wins the min() against a deadline.
uint64_t RunLoop::nextTimerDeadline() {
    std::lock_guard lock(mutex_);
    uint64_t best = UINT64_MAX;
    for (auto& t : timers_)
        if (t->isValid()) best = std::min(best, t->fireHostTime());
    return best;
}

bool RunLoop::serveQueue(size_t maxCount) {
    bool served = false;
    for (size_t i = 0; i < maxCount; ++i) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) break;
            // Taken out one at a time, so a nested pass started by fn() continues with the next
            // call. The queue may then run empty before maxCount is reached.
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        fn();
        served = true;
    }
    return served;
}

bool RunLoop::serveTimers() {
    // Fire the timers that are due now, earliest first; a timer added or rescheduled while
    // firing waits for the next pass.
    uint64_t now = hostTime();
    std::vector<TimerPtr> due;
    {
        std::lock_guard lock(mutex_);
        timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [](auto& t) { return !t->isValid(); }),
                      timers_.end());
        for (auto& t : timers_)
            if (t->fireHostTime() <= now) due.push_back(t);
    }
    std::sort(due.begin(), due.end(), [](auto& a, auto& b) {
        return a->fireHostTime() != b->fireHostTime() ? a->fireHostTime() < b->fireHostTime() : a->seq_ < b->seq_;
    });
    for (auto& t : due) {
        // An earlier handler in this pass may have invalidated it.
        if (!t->isValid()) continue;
        if (t->repeats_) {
            // Keeps repeats on their original grid. With step 100, a fire time of 1000 and now at
            // 1350, next is 1100, already past, so it becomes 1350 + 100 - 50 = 1400. The minimum
            // of 1 keeps the modulo from dividing by zero.
            uint64_t step = std::max<uint64_t>(1, uint64_t(t->interval_ * 1e9));
            uint64_t next = t->fireHostTime() + step;
            // Skip missed fires instead of bursting to catch up.
            if (next <= now) next = now + step - (now - t->fireHostTime()) % step;
            t->fireAt_.store(next);
        } else {
            // Done before the call, so a nested pass inside the handler does not fire a one-shot
            // timer again.
            t->invalidate();
        }
        t->fn_(*t);
    }
    return !due.empty();
}

bool RunLoop::runOnce(double timeoutSec) {
    // Bounds serveQueue(), so a call that queues itself again cannot keep timers and descriptors
    // from their turn.
    size_t queued;
    {
        std::lock_guard lock(mutex_);
        queued = queue_.size();
    }
    uint64_t now = hostTime();
    uint64_t deadline = timeoutSec > 0 ? now + uint64_t(timeoutSec * 1e9) : now;
    bool virtualTime = Clock::shared().isVirtual();

    // Wait until something is ready, unless something is queued or due already.
    std::vector<FdSource> fds;
    {
        std::lock_guard lock(mutex_);
        fds = fds_;
    }
    std::vector<pollfd> pfds;
    // The wake descriptor stays at index 0, so pfds[i] belongs to fds[i - 1] below.
    pfds.push_back({wakeFd_, POLLIN, 0});
    for (auto& s : fds) pfds.push_back({s.fd, s.events, 0});

    for (;;) {
        uint64_t timerAt = nextTimerDeadline();
        now = hostTime();
        int waitMs;
        if (queued > 0 || timerAt <= now || deadline <= now) {
            waitMs = 0;
        } else if (virtualTime) {
            waitMs = -1;  // woken when the clock advances
        } else {
            uint64_t until = std::min(deadline, timerAt);
            // Rounded up: 1,200,000 ns gives 2 ms. Rounding down would wake before the deadline
            // and poll with a zero wait until it came.
            uint64_t ms = (Clock::shared().realNanosFor(until - now) + 999'999) / 1'000'000;
            // The one-hour cap keeps the value within int; a longer wait just goes round the loop
            // again.
            waitMs = int(std::min<uint64_t>(ms, 1000 * 60 * 60));
        }
        for (auto& p : pfds) p.revents = 0;
        int n = ::poll(pfds.data(), pfds.size(), waitMs);
        if (n < 0 && errno != EINTR) {
            log(LogLevel::Error, "RunLoop poll failed: errno %d", errno);
        }
        bool woke = pfds[0].revents & POLLIN;
        if (woke) {
            uint64_t v;
            // Drained before the queue is looked at, so a call that arrives after that look leaves
            // a fresh wake behind.
            while (::read(wakeFd_, &v, sizeof v) > 0) {
            }
        }
        bool fdReady = false;
        for (size_t i = 1; i < pfds.size(); ++i)
            if (pfds[i].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR)) fdReady = true;
        {
            std::lock_guard lock(mutex_);
            queued = std::max(queued, queue_.size());
        }
        now = hostTime();
        if (fdReady || queued > 0 || nextTimerDeadline() <= now || deadline <= now || stopped_.load()) break;
        if (woke) {
            // Woken for a change in sources or time: refresh the descriptor list and wait again.
            std::lock_guard lock(mutex_);
            fds = fds_;
            pfds.resize(1);
            for (auto& s : fds) pfds.push_back({s.fd, s.events, 0});
        }
    }

    bool served = false;
    // Uses |= rather than ||, which would skip the timers once a call had been served.
    served |= serveQueue(queued);
    served |= serveTimers();
    for (size_t i = 1; i < pfds.size(); ++i) {
        if (!(pfds[i].revents & (POLLIN | POLLOUT | POLLHUP | POLLERR))) continue;
        // The source may have been removed by an earlier handler in this pass.
        std::shared_ptr<std::function<void()>> fn;
        {
            // Looked up by id, not descriptor number, since a closed number can be reused by a new
            // source while ids count upwards.
            std::lock_guard lock(mutex_);
            for (auto& s : fds_)
                if (s.id == fds[i - 1].id) fn = s.fn;
        }
        if (fn) {
            (*fn)();
            served = true;
        }
    }
    return served;
}

void RunLoop::runFor(double timeoutSec) {
    // Discards a stop() made before this run began.
    stopped_.store(false);
    uint64_t deadline = hostTime() + uint64_t(std::max(0.0, timeoutSec) * 1e9);
    while (!stopped_.load()) {
        uint64_t now = hostTime();
        if (now >= deadline) break;
        runOnce(double(deadline - now) / 1e9);
    }
    // runOnce() does not go on waiting while the flag is set, so it must not stay set after the
    // run.
    stopped_.store(false);
}

// Counts passes, not calls: three calls served together count as 1. maxPasses ends work that keeps
// queueing more.
int RunLoop::runUntilIdle(int maxPasses) {
    int count = 0;
    for (int i = 0; i < maxPasses; ++i) {
        if (!runOnce(0)) break;
        ++count;
    }
    return count;
}

void RunLoop::stop() {
    stopped_.store(true);
    wake();
}

void performOnRunLoop(RunLoop& loop, std::function<void()> fn, bool waitUntilDone) {
    if (!waitUntilDone) {
        loop.perform(std::move(fn));
        return;
    }
    // Waiting here would block the very thread that has to run the call.
    if (loop.threadId() == std::this_thread::get_id()) {
        fn();
        return;
    }
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto done = std::make_shared<std::promise<void>>();
    auto fut = done->get_future();
    loop.perform([fn = std::move(fn), done] {
        try {
            fn();
            done->set_value();
        } catch (...) {
            // Carries the exception to the waiting thread, where fut.get() throws it again instead
            // of it unwinding through the loop.
            done->set_exception(std::current_exception());
        }
    });
    // Blocks until the loop's thread runs a pass, so the caller must not hold a lock that fn or
    // that thread needs.
    fut.get();
}

void performOnMainThread(std::function<void()> fn, bool waitUntilDone) {
    performOnRunLoop(RunLoop::main(), std::move(fn), waitUntilDone);
}

}  // namespace platform
