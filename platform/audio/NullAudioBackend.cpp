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

void NullAudioBackend::run() {
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration<double>(double(framesPerCycle_) / kEngineSampleRate);
    auto next = clock::now();
    while (!stop_.load()) {
        graph_->render(framesPerCycle_, buffer_.data(), hostTime());
        cycles_.fetch_add(1);
        if (writer_) writer_->writeAsync(buffer_.data(), framesPerCycle_);
        next += std::chrono::duration_cast<clock::duration>(period);
        auto now = clock::now();
        if (now - next > std::chrono::seconds(1)) next = now;  // too far behind: skip ahead
        if (next > now) std::this_thread::sleep_until(next);
    }
}

}  // namespace platform
