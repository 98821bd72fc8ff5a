// MixerChannelInfo: what the deck screens, the loop and the buffer managers read of a deck.
//
// Channel implements it; so does the main menu's demonstration turntable. Every answer may be
// read from any thread (values may be one render cycle old).
#pragma once

#include <memory>
#include <string>

class Loop;
class MediaItem;
class MixerChannelContainer;

class MixerChannelInfo {
public:
    virtual ~MixerChannelInfo() = default;

    // 0 deck A, 1 deck B, 2 sample player, 100 master, 101 main-menu demonstration deck.
    virtual int number() const = 0;
    virtual bool isPlaying() const = 0;
    // Percent; 100 = the track's own speed.
    virtual float tempo() const { return 100.0f; }
    virtual double ot_totalDuration() const = 0;  // seconds at tempo 100
    virtual double mt_totalDuration() const { return ot_totalDuration(); }  // seconds at the tempo
    // Play position, 0.0 .. 1.0.
    virtual double getPlaybackPositionPercent() = 0;
    virtual double playbackDisplayPosition() { return getPlaybackPositionPercent(); }
    // The track on the deck, or none.
    virtual std::shared_ptr<MediaItem> mediaItem() const { return nullptr; }
    // The deck's loop when one was made; reading it never makes one.
    virtual std::shared_ptr<Loop> existingLoop() const { return nullptr; }
    // The mixer that posts the deck controls' notifications on its work thread; none for a deck
    // outside the mixer (the demonstration deck), whose controls then send nothing.
    virtual MixerChannelContainer* mixerInfo() const { return nullptr; }

    // Called by the deck's Loop after any change of its region or on flag, so the deck can hand
    // the new values to its render thread. Main thread (or whoever changes the loop).
    virtual void loopParametersChanged() {}
};
