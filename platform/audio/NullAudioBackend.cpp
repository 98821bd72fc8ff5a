#include "platform/audio/NullAudioBackend.h"

#include <algorithm>
#include <chrono>

#include "platform/audio/AudioGraph.h"
#include "platform/audio/WaveFileWriter.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Thread.h"

namespace platform {

NullAudioBackend::NullAudioBackend(uint32_t framesPerCycle)
    : framesPerCycle_(std::clamp<uint32_t>(framesPerCycle, 1, kMaxFramesPerSlice)) {}

NullAudioBackend::~NullAudioBackend() { stop(); }

OSStatus NullAudioBackend::open(AudioGraph* graph) {
    graph_ = graph;
    buffer_.assign(size_t(framesPerCycle_) * 2, 0);
    return kAudioNoErr;
}

OSStatus NullAudioBackend::start() {
    if (!graph_) return kAudioErrNotInitialized;
    if (thread_.joinable()) return kAudioNoErr;
    stop_ = false;
    thread_ = std::thread([this] {
        setCurrentThreadName("audio render");
        run();
    });
    return kAudioNoErr;
}

OSStatus NullAudioBackend::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return kAudioNoErr;
}

void NullAudioBackend::close() {
    stop();
    graph_ = nullptr;
}

namespace {

// Catching up further than this (in real time: on a FastClock as much more host time as the
// clock runs faster) is given up: the schedule (and the stamps) start again from now.
constexpr uint64_t kMaxCatchUpNs = 1'000'000'000ull;

// Sleeps (on the real clock) until the shared clock reaches `due` or `stop` is set. A virtual
// clock only moves when a test moves it, so it is polled.
void waitUntil(uint64_t due, const std::atomic<bool>& stop) {
    for (;;) {
        Clock& clock = Clock::shared();
        uint64_t now = clock.hostTime();
        if (now >= due || stop.load()) return;
        if (clock.isVirtual())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        else
            std::this_thread::sleep_for(std::chrono::nanoseconds(clock.realNanosFor(due - now)));
    }
}

}  // namespace

void NullAudioBackend::run() {
    stamps_.reanchor(hostTime());
    while (!stop_.load()) {
        graph_->render(framesPerCycle_, buffer_.data(), stamps_.take(framesPerCycle_));
        cycles_.fetch_add(1);
        if (writer_) writer_->writeAsync(buffer_.data(), framesPerCycle_);
        const uint64_t due = stamps_.next();
        waitUntil(due, stop_);
        Clock& clock = Clock::shared();
        const uint64_t now = clock.hostTime();
        if (now > due + uint64_t(double(kMaxCatchUpNs) * clock.rate())) stamps_.reanchor(now);  // too far behind: skip ahead
    }
}

}  // namespace platform
