// Channel: the loop and the buffer managers' questions about it.
//
// The render and read threads never read the Loop object: every change publishes a LoopSnapshot
// (a value copied under a spin lock), which stays valid whatever the main thread does to the loop
// afterwards.
#include <cmath>

#include "AudioUtils/AudioFrameBuffer.h"
#include "AudioUtils/Channel.h"
#include "AudioUtils/MixerChannelContainer.h"
#include "platform/foundation/Clock.h"

LoopPtr Channel::loop() {
    std::lock_guard<std::recursive_mutex> l(lock_);
    std::lock_guard<std::recursive_mutex> m(monitor_);
    if (!loop_) loop_ = std::make_shared<Loop>(this);
    return loop_;
}

LoopPtr Channel::existingLoop() const {
    std::lock_guard<std::recursive_mutex> m(monitor_);
    return loop_;
}

void Channel::loopParametersChanged() {
    // Called by the Loop after each change (the owner's lock may or may not be held).
    LoopSnapshot s;
    {
        std::lock_guard<std::recursive_mutex> m(monitor_);
        if (loop_) s = loop_->snapshot();
    }
    loopSnapshot_.store(s);
}

void Channel::removeLoop() {
    bool removed = false;
    {
        std::lock_guard<std::recursive_mutex> l(lock_);
        std::lock_guard<std::recursive_mutex> m(monitor_);
        if (loop_) {
            loop_.reset();
            loopSnapshot_.store(LoopSnapshot{});
            removed = true;
        }
    }
    if (removed) notifyMixer(3);
}

bool Channel::createLoopFromPosition(double startPos, double endPos) {
    return createLoopFromPosition(startPos, endPos, 0.0f, outputHostTime());
}

bool Channel::createLoopFromPosition(double startPos, double endPos, float beats, uint64_t hostTime) {
    if (!(endPos > startPos)) return false;
    {
        std::lock_guard<std::recursive_mutex> l(lock_);
        LoopPtr lp = loop();
        lp->updateToStartPosition(startPos, endPos, beats);
        lp->setOn(true);
    }
    notifyMixer(1);
    LoopSnapshot s = loopSnapshot();
    mTimeReference.update([&](ChannelAudioTimeReference& r) {
        if (r.isSet()) alignLoopTimeReference(r, s, hostTime);
    });
    return true;
}

void Channel::onLoopAdjusted() {
    LoopSnapshot s = loopSnapshot();
    double behind = currTime() - s.startTime;  // seconds since the loop's current cycle began
    int64_t ns = int64_t(std::ceil(behind * 1e9));
    uint64_t h = outputHostTime() - uint64_t(platform::Clock::nanosToHostTicks(ns));
    mTimeReference.update([&](ChannelAudioTimeReference& r) {
        if (r.isSet()) alignLoopTimeReference(r, s, h);
    });
    notifyMixer(2);
}

void Channel::loopBack() {
    std::lock_guard<std::recursive_mutex> l(lock_);
    LoopSnapshot s = loopSnapshot();
    if (!s.on || seekPending()) return;
    if (getPlaybackPositionPercent() > s.endPos) setPlaybackPositionPercent(s.startPos, true, false);
}

bool Channel::onLoop() {
    if (!playing()) return false;
    return loopSnapshot().on;
}

bool Channel::inLoop() {
    if (!onLoop()) return false;
    return loopSnapshot().positionInLoop(getPlaybackPositionPercent());
}

bool Channel::canOverwriteBuffer(AudioFrameBuffer* buffer) {
    LoopSnapshot s = loopSnapshot();
    if (!s.on || !buffer) return true;
    double start = buffer->startPosition(), end = buffer->endPosition();
    if (s.positionInLoop(start)) return false;
    if (!s.positionInLoop(end)) return true;
    return end == s.startPos;
}
