// AudioSession: the process's audio session stand-in (category, activation, interruptions).
//
// Interruptions come from the device backend (device lost) or from simulateInterruption(), on
// any thread; the listener is always called on the main thread, queued (never inside the
// reporter's call), begin before end in the order reported. A begin deactivates the session.
// All methods may be called from any thread.
#pragma once

#include <functional>
#include <mutex>

#include "platform/audio/AudioTypes.h"

namespace platform {

class AudioSession {
public:
    enum class Category { Ambient, SoloAmbient, MediaPlayback, RecordAudio, PlayAndRecord };
    // Values as the platform's interruption states: 1 begins, 0 ends.
    enum class InterruptionState { End = 0, Begin = 1 };
    using InterruptionListener = std::function<void(InterruptionState)>;

    static AudioSession& shared();

    OSStatus setCategory(Category category);
    Category category() const;
    // Whether other applications' audio may mix with ours (the "mix with others" override).
    OSStatus setMixWithOthers(bool allowed);
    bool mixWithOthers() const;
    // Deactivating with notifyOthers tells other applications they may resume.
    OSStatus setActive(bool active, bool notifyOthersOnDeactivation = false);
    bool isActive() const;
    bool othersNotifiedOnLastDeactivation() const;

    // Replaces the listener (null removes it).
    OSStatus setInterruptionListener(InterruptionListener listener);
    // Any thread: delivers the state to the listener on the main thread.
    void reportInterruption(InterruptionState state);
    // The hook for tests and the headless host: same as a report from the device.
    void simulateInterruption(InterruptionState state) { reportInterruption(state); }

    // Tests: back to the state of a new process (inactive, media playback off, no listener).
    void resetForTesting();

private:
    AudioSession() = default;
    mutable std::mutex mutex_;
    Category category_ = Category::SoloAmbient;
    bool mixWithOthers_ = false;
    bool active_ = false;
    bool notifiedOthers_ = false;
    InterruptionListener listener_;
};

}  // namespace platform
