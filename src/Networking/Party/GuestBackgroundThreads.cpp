/*
 * Started threads collect in one mutex-guarded list that lives until the process ends. A join
 * takes the list out and waits for its threads. Ending the guest puts that join between raising
 * and lowering the cancel flag, under a mutex of its own.
 */
#include "Networking/Party/GuestBackgroundThreads.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/Thread.h"

namespace {

struct BackgroundThreads {
    std::mutex mutex;
    std::vector<std::thread> threads;
    ~BackgroundThreads() { join(); }
    void join() {
        std::vector<std::thread> all;
        {
            // Held just for the swap: a thread being waited for may itself start another, which
            // needs this mutex.
            std::lock_guard l(mutex);
            all.swap(threads);
        }
        // A thread cannot join itself, and destroying it still joinable would terminate the
        // process.
        for (auto& t : all)
            if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
            else if (t.joinable()) t.detach();
    }
};

BackgroundThreads& backgroundThreads() {
    static BackgroundThreads threads;
    return threads;
}

std::atomic<bool> gCancelled{false};
std::mutex gEndMutex;  // one end at a time: the flag is cleared by the end that set it

}  // namespace

void runGuestBackgroundThread(const std::string& name, std::function<void()> work) {
    auto& all = backgroundThreads();
    std::lock_guard l(all.mutex);
    all.threads.emplace_back([name, work = std::move(work)] {
        platform::setCurrentThreadName(name);
        work();
    });
}

void joinGuestBackgroundThreads() { backgroundThreads().join(); }

void endGuestBackgroundThreads() {
    std::lock_guard l(gEndMutex);
    gCancelled = true;
    backgroundThreads().join();
    gCancelled = false;
}

const std::atomic<bool>& guestBackgroundRequestsCancelled() { return gCancelled; }
