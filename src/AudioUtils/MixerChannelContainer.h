// MixerChannelContainer: what a channel needs of its mixer.
//
// MusicMixer implements it; engine tests use a stand-in. The channel keeps a plain pointer (the
// mixer owns its channels and outlives them). Threads are given per call; none of these is
// called from the render thread (the render thread hands its requests over through
// Channel::renderRequestFd, see Channel.h).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

class Channel;

class MixerChannelContainer {
public:
    virtual ~MixerChannelContainer() = default;

    // 0 deck A, 1 deck B, 2 sample player; null otherwise. Any thread.
    virtual Channel* getChannel(int number) = 0;
    // Deck B for deck A and the reverse; null otherwise. Any thread.
    virtual Channel* getOtherChannel(const Channel* channel) = 0;
    // The channel's event codes (loop created/changed/removed, stream change 4 and 5, cue point,
    // tempo); re-posted as "notifyOfUpdate" on the mixer's work thread. Any thread but the
    // render thread; must not call back into the channel synchronously.
    virtual void onChannelEvent(Channel* channel, int code) = 0;
    // Posts the notification from the mixer's work thread, not waiting. Any thread.
    virtual void sendNotificationOnMixerThread(platform::Notification notification) = 0;
    // Runs fn on the mixer's work thread, not waiting. Any thread but the render thread.
    virtual void performOnMixerThread(std::function<void()> fn) = 0;
    // Plays or stops a deck through the mixer's controls (playPause:play:). Main thread.
    virtual void playPause(int channelNumber, bool play) = 0;
    // Tells the remote-cue feed to start over. Any thread but the render thread.
    virtual void resetHeadphoneBuffers() = 0;
    // The moment the audio graph was built: host ticks and reference-date seconds.
    virtual uint64_t StartupHostTime() const = 0;
    virtual double StartupDate() const = 0;
    // True while automatic mixing is on (a deck at its end then is not rewound).
    virtual bool autoMixOn() const { return false; }
    // The host time at which the output's next cycle plays: the clock a deck's time reference
    // is read on. An output running late (behind the host clock, catching up) plays that much
    // behind "now". Any thread, the render thread included.
    virtual uint64_t outputHostTime() const { return platform::hostTime(); }
};
