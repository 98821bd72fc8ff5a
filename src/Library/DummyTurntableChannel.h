// DummyTurntableChannel: the deck of the iPad main menu's demonstration turntable: a track record
// that answers what a turntable reads of a deck, spinning by the wall clock without any audio.
//
// Threads: main thread (the main menu's turntable).
#pragma once

#include <memory>

#include "AudioUtils/MixerChannelInfo.h"
#include "Library/MediaItem.h"

class DummyTurntableChannel : public MediaItem, public MixerChannelInfo {
public:
    // Stores the duration (also as the track's duration) and names the placeholder track file;
    // position 0, not playing.
    static std::shared_ptr<DummyTurntableChannel> initWithTotalDuration(double seconds);
    explicit DummyTurntableChannel(double totalDurationSec);
    std::string className() const override { return "DummyTurntableChannel"; }

    int number() const override { return 101; }
    // None: notifications handed to it are not delivered.
    MixerChannelContainer* mixerInfo() const override { return nullptr; }
    // The channel itself.
    std::shared_ptr<MediaItem> mediaItem() const override {
        return std::const_pointer_cast<MediaItem>(std::static_pointer_cast<const MediaItem>(shared_from_this()));
    }
    bool isPlaying() const override { return playing_; }
    // Stores the flag and the current wall-clock time.
    void play(bool playing);
    // While playing, advances by the elapsed wall-clock time over the total duration, wrapping at
    // 1.0; answers the position (0..1).
    double getPlaybackPositionPercent() override;
    double playbackDisplayPosition() override { return getPlaybackPositionPercent(); }
    double ot_totalDuration() const override { return totalDurationSec_; }

private:
    double totalDurationSec_;
    double position_ = 0.0;   // 0..1
    double lastTimeSec_ = 0;  // wall clock, seconds since the reference date
    bool playing_ = false;
};
