/*
 * Holds the process-wide services pointer, which readers load without a lock, and answers with a
 * built-in default while the pointer is null.
 */
#include "AudioUtils/AppServices.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "AudioUtils/Headphones.h"

namespace {

// Headphones with no link: never connected, sends nothing.
class UnconnectedHeadphones : public Headphones {
public:
    bool connectedToHeadphones() const override { return false; }
    void sendAudio(const short*, uint32_t, double, const StreamFormat&) override {}
    void sendResetAudioQueue() override {}
    void disconnectFromRemoteHeadphones() override {}
};

class DefaultAppServices : public AppServices {
public:
    Headphones& headphones() override { return headphones_; }

private:
    UnconnectedHeadphones headphones_;
};

std::atomic<AppServices*> gCurrent{nullptr};
std::mutex gMutex;
// Allocated with new and not deleted, so static destruction at exit cannot free services that a
// running thread still uses.
std::vector<std::shared_ptr<AppServices>>& keptAlive() {
    static auto* v = new std::vector<std::shared_ptr<AppServices>>();
    return *v;
}
AppServices& defaultServices() {
    static auto* d = new DefaultAppServices();
    return *d;
}

}  // namespace

AppServices& AppServices::appDelegate() {
    // Acquire pairs with the release store in setAppDelegate, so a reader that sees the pointer
    // also sees the object's construction.
    AppServices* s = gCurrent.load(std::memory_order_acquire);
    return s ? *s : defaultServices();
}

void AppServices::setAppDelegate(std::shared_ptr<AppServices> services) {
    std::lock_guard<std::mutex> lock(gMutex);
    // Ownership comes before publication, because gCurrent is a raw pointer and owns nothing.
    if (services) keptAlive().push_back(services);
    gCurrent.store(services.get(), std::memory_order_release);
}
