#include "platform/foundation/LastSaves.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/foundation/Log.h"
#include "platform/foundation/Thread.h"

namespace platform {

namespace {

// Never destroyed: an end may come during the static destruction.
std::mutex& savesMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::function<void()>& installedSaves() {
    static auto* saves = new std::function<void()>;
    return *saves;
}

std::atomic<bool> gEnding{false};
std::atomic<std::thread::id> gEndingThread{};

// Answers whether the saves finished within the patience.
bool makeSaves(std::function<void()> saves) {
    if (!saves) return true;
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    try {
        std::thread([saves = std::move(saves), done] {
            setCurrentThreadName("last saves");
            try {
                saves();
            } catch (const std::exception& e) {
                log(LogLevel::Error, "the last saves failed: %s", e.what());
            } catch (...) {
                log(LogLevel::Error, "the last saves failed");
            }
            {
                std::lock_guard lock(done->mutex);
                done->done = true;
            }
            done->cv.notify_all();
        }).detach();
    } catch (...) {
        return false;  // no thread could be made: nothing is saved
    }
    std::unique_lock lock(done->mutex);
    return done->cv.wait_for(lock, std::chrono::duration<double>(kLastSavesPatienceSec), [&] { return done->done; });
}

[[noreturn]] void end(int code, bool abortAtEnd) {
    if (gEnding.exchange(true)) {
        // A second end: from the saves themselves (nothing more can be saved), or from another
        // thread while the first one saves (that one ends the process).
        if (gEndingThread.load() != std::this_thread::get_id()) {
            for (;;) ::pause();
        }
    } else {
        gEndingThread.store(std::this_thread::get_id());
        std::function<void()> saves;
        {
            std::lock_guard lock(savesMutex());
            saves = installedSaves();
        }
        if (!makeSaves(std::move(saves)))
            log(LogLevel::Warning, "the last saves did not end within %.0f s; the process ends without them",
                kLastSavesPatienceSec);
    }
    std::fflush(nullptr);
    if (abortAtEnd) std::abort();
    std::_Exit(code);
}

}  // namespace

void setLastSaves(std::function<void()> saves) {
    std::function<void()> former;
    {
        std::lock_guard lock(savesMutex());
        former = std::exchange(installedSaves(), std::move(saves));
    }
    // What the former saves held goes outside the lock.
}

void endAfterLastSaves(int code) { end(code, false); }

void abortAfterLastSaves() { end(0, true); }

}  // namespace platform
