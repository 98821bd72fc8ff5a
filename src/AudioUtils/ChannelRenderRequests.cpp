// Channel: work the render thread hands over.
//
// The render thread may not allocate, post or wait, so it only sets request bits (one atomic OR)
// and writes the channel's eventfd. The mixer's work thread, watching renderRequestFd(), calls
// serviceRenderRequests(), which does the work or forwards it to the main thread (the screens'
// part).
#include "AudioUtils/Channel.h"
#include "AudioUtils/MixerChannelContainer.h"
#include "platform/foundation/RunLoop.h"

void Channel::raiseRenderRequest(uint32_t bits) {
    uint32_t before = pendingRequests_.fetch_or(bits, std::memory_order_acq_rel);
    if ((before & bits) != bits) renderSignal_.signal();
}

uint32_t Channel::serviceRenderRequests() {
    renderSignal_.consume();
    uint32_t bits = pendingRequests_.exchange(0, std::memory_order_acq_rel);
    if (bits == 0) return 0;
    std::weak_ptr<Channel> weak = std::static_pointer_cast<Channel>(shared_from_this());
    // The render thread already cleared the play flag; what remains of a stop is the end of
    // synchronisation (a play started meanwhile is left alone).
    if (bits & kRequestStopSamplePlayer) resetTrackSyncAndLoopSync(true);
    // The fade a stop waited for is rendered; a start since (which clears the fade) keeps playing.
    if ((bits & kRequestStopFadeDone) && stopFadeDone()) {
        if (stopWhenFaded_.exchange(false)) play(false);
        if (fadeActionPending_.exchange(false)) {
            std::function<void()> then;
            {
                std::lock_guard<std::mutex> l(fadeActionMutex_);
                then = std::move(fadeAction_);
                fadeAction_ = nullptr;
            }
            // Here, on the mixer thread: a deck's load waiting for the fade never waits for the
            // main thread.
            if (then) then();
        }
    }
    if (bits & kRequestFindMissingPackets) findMissingPacketsForFetchPosition();
    if (bits & kRequestStreamChange) signalFileRead(true);
    if (bits & kRequestLoopBack) loopBack();
    // The deck's end is the engine's (auto-mix goes on from it): served here, never behind a
    // stall of the main thread, which would find the deck playing another track by then.
    if (bits & kRequestPlaybackEnded) onPlaybackEnded();
    if (bits & (kRequestFireEnded | kRequestFireStarted)) {
        MediaItemPtr item = mediaItem();
        if (bits & kRequestFireStarted)
            platform::performOnMainThread([weak, item] {
                if (auto c = weak.lock()) c->fireTrackPlaybackStarted(item);
            }, false);
        if (bits & kRequestFireEnded)
            platform::performOnMainThread([weak, item] {
                if (auto c = weak.lock()) c->fireTrackPlaybackEnded(item);
            }, false);
    }
    return bits;
}

void Channel::whenFaded(std::function<void()> then) {
    {
        std::lock_guard<std::mutex> l(fadeActionMutex_);
        fadeAction_ = std::move(then);
    }
    fadeActionPending_.store(true, std::memory_order_release);
    beginStopFade();
}

void Channel::playWhenSeekDone() {
    playWhenSeekDone_.store(true, std::memory_order_release);
    // The seek may have been completed before the flag was seen: whoever takes the flag starts.
    if (!seekPending() && playWhenSeekDone_.exchange(false, std::memory_order_acq_rel)) play(true);
}
