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
            std::lock_guard l(mutex);
            all.swap(threads);
        }
        for (auto& t : all)
            if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
            else if (t.joinable()) t.detach();
    }
};

BackgroundThreads& backgroundThreads() {
    static BackgroundThreads threads;
    return threads;
}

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
