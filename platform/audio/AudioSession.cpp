/*
 * Keeps the session's settings in memory behind one mutex; the setters record values and report
 * success without calling an audio device. An interruption changes active_ at once on the
 * reporting thread and reaches the listener later, on the main thread.
 */
#include "platform/audio/AudioSession.h"

#include "platform/foundation/RunLoop.h"

namespace platform {

AudioSession& AudioSession::shared() {
    static AudioSession* session = new AudioSession();  // lives for the whole process
    return *session;
}

OSStatus AudioSession::setCategory(Category category) {
    std::lock_guard lock(mutex_);
    category_ = category;
    return kAudioNoErr;
}

AudioSession::Category AudioSession::category() const {
    std::lock_guard lock(mutex_);
    return category_;
}

OSStatus AudioSession::setMixWithOthers(bool allowed) {
    std::lock_guard lock(mutex_);
    mixWithOthers_ = allowed;
    return kAudioNoErr;
}

bool AudioSession::mixWithOthers() const {
    std::lock_guard lock(mutex_);
    return mixWithOthers_;
}

OSStatus AudioSession::setActive(bool active, bool notifyOthers) {
    std::lock_guard lock(mutex_);
    active_ = active;
    // Activating leaves the flag as the last deactivation set it, and so does an interruption.
    if (!active) notifiedOthers_ = notifyOthers;
    return kAudioNoErr;
}

bool AudioSession::isActive() const {
    std::lock_guard lock(mutex_);
    return active_;
}

bool AudioSession::othersNotifiedOnLastDeactivation() const {
    std::lock_guard lock(mutex_);
    return notifiedOthers_;
}

OSStatus AudioSession::setInterruptionListener(InterruptionListener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
    return kAudioNoErr;
}

void AudioSession::reportInterruption(InterruptionState state) {
    {
        std::lock_guard lock(mutex_);
        // An end does not reactivate the session; that takes a call to setActive(true).
        if (state == InterruptionState::Begin) active_ = false;
    }
    performOnMainThread(
        [this, state] {
            InterruptionListener listener;
            {
                std::lock_guard lock(mutex_);
                // Read at delivery, so a listener installed since the report gets the call. The
                // copy is called with the mutex released, as a listener that used the session
                // would otherwise deadlock.
                listener = listener_;
            }
            if (listener) listener(state);
        },
        false);
}

void AudioSession::resetForTesting() {
    std::lock_guard lock(mutex_);
    category_ = Category::SoloAmbient;
    mixWithOthers_ = false;
    active_ = false;
    notifiedOthers_ = false;
    listener_ = nullptr;
}

}  // namespace platform
