#include "AudioUtils/MixerRunLoopThread.h"

MixerRunLoopThread::MixerRunLoopThread(std::string name) : name_(std::move(name)) {}

MixerRunLoopThread::~MixerRunLoopThread() { stop(); }

int MixerRunLoopThread::addSlot(std::function<void()> handler) {
    if (slotCount_ >= kMaxSlots) return -1;
    handlers_[size_t(slotCount_)] = std::move(handler);
    return slotCount_++;
}

void MixerRunLoopThread::fire(int slot) {
    if (slot < 0 || slot >= kMaxSlots) return;
    uint32_t bit = 1u << unsigned(slot);
    // One wake-up per burst: only the firing that sets the first pending bit writes the eventfd.
    if (pending_.fetch_or(bit, std::memory_order_acq_rel) == 0) signal_.signal();
}

void MixerRunLoopThread::serviceSlots() {
    signal_.consume();
    uint32_t bits = pending_.exchange(0, std::memory_order_acq_rel);
    for (int i = 0; i < slotCount_ && bits; ++i) {
        uint32_t bit = 1u << unsigned(i);
        if ((bits & bit) && handlers_[size_t(i)]) handlers_[size_t(i)]();
        bits &= ~bit;
    }
}

std::shared_ptr<platform::WorkerThread> MixerRunLoopThread::worker() const {
    std::lock_guard lock(workerLock_);
    return worker_;
}

bool MixerRunLoopThread::isRunning() const {
    auto w = worker();
    return w && w->isRunning();
}

void MixerRunLoopThread::start(std::function<void()> onStart) {
    stop();
    auto w = std::make_shared<platform::WorkerThread>();
    {
        std::lock_guard lock(workerLock_);
        worker_ = w;
    }
    w->start(name_, [this, onStart = std::move(onStart)] {
        platform::RunLoop::current().addFdSource(signal_.fd(), [this] { serviceSlots(); });
        if (onStart) onStart();
        // Firings that came while no thread ran.
        if (pending_.load() != 0) signal_.signal();
    });
}

void MixerRunLoopThread::stop() {
    // The thread stays published while it stops: a perform() from another thread meanwhile is
    // queued for its last pass rather than run beside it.
    std::shared_ptr<platform::WorkerThread> w = worker();
    if (w) w->stop();
    std::lock_guard lock(workerLock_);
    if (worker_ == w) worker_.reset();
}

void MixerRunLoopThread::perform(std::function<void()> fn, bool waitUntilDone) {
    if (auto w = worker(); w && w->perform(fn, waitUntilDone)) return;
    fn();
}

bool MixerRunLoopThread::isCurrentThread() const {
    auto w = worker();
    return w && w->isCurrentThread();
}

platform::TimerPtr MixerRunLoopThread::addTimer(double delaySec, std::function<void()> fn) {
    auto w = worker();
    return w ? w->addTimer(delaySec, std::move(fn)) : nullptr;
}
