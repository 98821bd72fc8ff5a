/*
 * Renders a graph synchronously on the caller's thread: pull() cuts a request into cycles, stamps
 * each and runs it. Nothing is rendered until open() has supplied the graph and start() has been
 * called.
 */
#include "platform/audio/OfflineAudioBackend.h"

#include <algorithm>

#include "platform/audio/AudioGraph.h"
#include "platform/foundation/Clock.h"

namespace platform {

OSStatus OfflineAudioBackend::open(AudioGraph* graph) {
    graph_ = graph;
    scratch_.assign(size_t(kMaxFramesPerSlice) * 2, 0);
    return kAudioNoErr;
}

OSStatus OfflineAudioBackend::start() {
    // Makes the next pull() anchor at the clock's time instead of counting on from before the
    // stop.
    haveBase_ = false;
    started_ = true;
    return kAudioNoErr;
}

OSStatus OfflineAudioBackend::stop() {
    started_ = false;
    return kAudioNoErr;
}

void OfflineAudioBackend::close() {
    started_ = false;
    graph_ = nullptr;
}

uint64_t OfflineAudioBackend::pull(uint64_t frames, uint32_t cycleFrames, int16_t* out) {
    if (!graph_ || cycleFrames == 0) return 0;
    cycleFrames = std::min(cycleFrames, kMaxFramesPerSlice);
    Clock& clock = Clock::shared();
    if (!haveBase_) {
        stamps_.reanchor(clock.hostTime());
        haveBase_ = true;
    }
    uint64_t done = 0;
    while (done < frames) {
        if (!started_.load() || !graph_->isRunning()) break;
        // For 1000 frames in cycles of 512 this gives 512, then 488.
        uint32_t n = uint32_t(std::min<uint64_t>(frames - done, cycleFrames));
        uint64_t host = stamps_.take(n);
        int16_t* dst = out ? out + done * 2 : scratch_.data();
        OSStatus st = graph_->render(n, dst, host);
        // A failed cycle still counts as done, so time stamps keep advancing.
        if (st != kAudioNoErr) lastStatus_ = st;
        done += n;
        if (advanceClock_ && clock.isVirtual()) {
            uint64_t target = stamps_.next();
            uint64_t now = clock.hostTime();
            // Forward only: a clock already past the target stays put.
            if (target > now) static_cast<VirtualClock&>(clock).advanceNs(target - now);
        }
    }
    return done;
}

}  // namespace platform
