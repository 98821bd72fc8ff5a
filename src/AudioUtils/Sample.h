// Sample: one sound effect of the catalogue, played over the mix on the sample player (the
// mixer's third channel, bus 2). The base holds the effect's track, the name the lists show and
// the deck the effect acts on; the kinds (SimpleSample, RewindEffect, MixSample) say what
// playing it does to the decks.
//
// Threads: start() runs on its caller's thread (the main thread for the lists, the mixer's work
// thread for auto-mix). The kinds that act on decks hear from the sample player as its delegate:
// "ready at position" on the mixer's work thread and "playback ended" on the main thread. Fields
// written from both threads are atomics; only one rewind or mix sample runs at a time in normal
// use.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

class Channel;
class ChannelEventsDelegate;
class MusicMixer;
class MediaItem;
using MediaItemPtr = std::shared_ptr<MediaItem>;

class Sample;
using SamplePtr = std::shared_ptr<Sample>;

class Sample : public std::enable_shared_from_this<Sample> {
public:
    // init:name: (source deck A).
    static SamplePtr init(MediaItemPtr sample, std::string name);
    Sample(MediaItemPtr sample, std::string name);
    virtual ~Sample() = default;
    Sample(const Sample&) = delete;
    Sample& operator=(const Sample&) = delete;

    // Plays the effect; the base does nothing.
    virtual void start() {}

    // The mixer the application runs (null where no mixer exists) and its sample player.
    static MusicMixer* mixer();
    static Channel* effectPlaybackChannel();

    // Deck A becomes deck B; anything else becomes deck A.
    void reverseDirection();
    // The effect track's duration text; none without a track.
    std::optional<std::string> durationString() const;

    int sourceChannelNumber() const { return sourceChannelNumber_.load(); }
    void setSourceChannelNumber(int number) { sourceChannelNumber_.store(number); }
    const std::string& name() const { return name_; }
    const MediaItemPtr& sample() const { return sample_; }

    // Set while a rewind or mix sample runs (class-wide; nothing in the engine reads it).
    static bool isMixInProgress();
    static void setMixInProgress(bool inProgress);

protected:
    // Puts the effect on the sample player at startPosition (track position; its start by default),
    // without looping: loads it only when the player holds another track, registers the delegate
    // (when given) before the seek so that its "ready" report cannot be missed, then seeks.
    // Answers false, having done nothing more than the load, when the player cannot play the effect.
    bool cueEffectOn(Channel& player, const std::shared_ptr<ChannelEventsDelegate>& delegate = nullptr,
                     double startPosition = 0.0) const;

    const MediaItemPtr sample_;
    const std::string name_;
    std::atomic<int> sourceChannelNumber_{0};
};
