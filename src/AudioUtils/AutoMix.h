// AutoMix: watches the deck being heard and, as it nears its end, prepares the other deck (tempo
// match and cue, or a transition sample when the two cannot be tempo-matched), slides the
// crossfader across and then refills the faded-out deck with the playlist's next track. The same
// crossfader animation serves the interface's animated crossfader moves.
//
// Threads: the test (after every interface tick), the preparation, the animation timer and the
// refill (through the library, which takes its own lock) run on the mixer's audio-timers thread:
// that thread owns every crossfader animation. It never waits for the library's lock, which a
// screen may hold for seconds: a call to the library is made only when the lock can be taken at
// once, else asked again at a later test while the playing deck plays on. Starting an animation from another thread hands
// the start over to it; stopping works from any thread. Every start and stop takes a new
// generation number, and an animation step or a handed-over start whose generation is no longer
// current does nothing, so a manual crossfader move is never overwritten by a late step.
// The animation runs on the monotonic host clock (the virtual clock in tests).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <string>

#include "platform/foundation/RunLoop.h"

class MusicMixer;
class Channel;
class MixSample;
class MediaItem;
using MediaItemPtr = std::shared_ptr<MediaItem>;

class AutoMix : public std::enable_shared_from_this<AutoMix> {
public:
    static constexpr double kAnimationStepSec = 0.15;
    static constexpr double kLatestTriggerSec = 0.3;  // before the source's end
    static constexpr int kNoTarget = 1000;
    // How long a forced mix waits for its refilled incoming deck to load.
    static constexpr double kForcedRefillWaitSec = 10.0;
    static constexpr const char* kNothingToMixTitle = "Auto Mix";
    static constexpr const char* kNothingToMixMessage =
        "There is no other song in the playlist to mix into. Add songs to the playlist to mix.";

    struct Options {
        // The settings; default: the settings store's "autoMixOn", "autoMixDur" and
        // "useAutomixSamples".
        std::function<bool()> autoMixOn;
        std::function<double()> autoMixDuration;  // seconds
        std::function<bool()> useAutomixSamples;
        // The refill of a faded-out deck; default: the library's next auto-mix item.
        std::function<void(int channel)> loadNextTrack;
        // The replacement of a track that cannot be played on a deck about to be mixed into;
        // default: the given loadNextTrack, else the library's entry after the deck's own one.
        std::function<void(int channel)> passOverTrack;
        // A forced mix's refill of the incoming deck when it holds nothing to mix into (the
        // source's own track, or nothing): loads the playlist's next entry with a track other
        // than `avoid` and answers true, or answers false when the playlist has no other track;
        // default: the library's current playlist.
        std::function<bool(int channel, const MediaItemPtr& avoid)> loadDifferentTrack;
        // Tells the user why a forced mix did not start (an alert); default: the application's.
        std::function<void(const std::string& title, const std::string& message)> tellUser;
        // The number of entries of the playlist being mixed (0 when unknown); default: the
        // library's current playlist.
        std::function<int()> playlistLength;
        // The transition sample for decks that cannot be tempo-matched; default: a random mix
        // sample of the sample catalogue.
        std::function<std::shared_ptr<MixSample>()> randomMixSample;
        // Finds where one more transition sample's sound begins and ends, reading its file
        // (nothing once all are measured); the periodic test calls it on the mixer's work thread.
        // Default: the next of the sample catalogue's, once the catalogue is made.
        std::function<void()> measureMixSampleAhead;
        // The library's lock for the calls above that reach the library (the refills, the
        // playlist's length), taken without waiting: null while another thread holds it (a screen
        // saving or sorting a large library), and the call is then asked again at a later test
        // while the playing deck plays on. Held by the caller until it drops the answer.
        // Default: a try-lock of the library's lock.
        std::function<std::shared_ptr<void>()> tryHoldLibrary;
    };

    // Installs the periodic test on the mixer and registers with it as its crossfader animator.
    static std::shared_ptr<AutoMix> create(const std::shared_ptr<MusicMixer>& mixer, Options options);
    ~AutoMix();

    // Mixer thread.
    void testForAutoMix();
    bool tryAutoMixFrom(Channel* source, bool force);
    // Forces an auto-mix away from deck A when the crossfader is below 0.5, else from deck B.
    void initAutoMixByFaderPosition();
    void initAutoMixFrom(Channel* source, Channel* target, const double* outTime);
    // The transition through a mix sample; without one that can play, a plain crossfade.
    void performMixSampleAutoMixFrom(Channel* source, Channel* target, const double* outTime = nullptr);
    void updateAutoMix();
    void endAutoMix();

    // Any thread: starts the crossfader animation to `to` (0 deck A .. 1 deck B) over
    // autoMixDuration(), on the mixer thread.
    void animateAutoMixTo(double to);
    // Any thread: the interface's animated move: the duration is the setting, and nothing is
    // loaded at the end.
    void animateFromInterfaceTo(double to);
    // Any thread: stops the animation (no further step moves the crossfader).
    void stopAutoMixingOps();
    // Any thread: the DJ moved the crossfader. A mix under way is theirs from here: it stops where
    // they put it, the incoming deck plays on from where it is, and the outgoing deck (for the
    // rest of its load) is no longer a deck to mix from while the other one plays; once it is
    // mixed into again, it first takes another track.
    void takeOverByUser();

    // Refills the faded-out deck `channel` with the playlist's next track (after a crossfade, and
    // after a transition sample): at once when the library is free, else at the first test that
    // finds it free. Never waits for the library.
    void loadNextTrack(int channel);

    // Any thread: the auto-mix setting.
    bool autoMixOn() const { return options_.autoMixOn(); }
    bool autoMixInProgress() const { return inProgress_.load(); }
    double autoMixDuration() const { return durationSec_.load(); }
    int autoMixTargetTrack() const { return targetTrack_.load(); }
    int completedMixes() const { return completed_.load(); }

private:
    AutoMix(const std::shared_ptr<MusicMixer>& mixer, Options options);
    bool onMixerThread(MusicMixer& mixer) const;
    // Starts animation number gen on the mixer thread unless it was stopped or replaced.
    void requestAnimation(double to, bool fromInterface);
    void startAnimation(double to, uint64_t gen, bool fromInterface);
    void step(uint64_t gen);
    // The target cued (tempo-matched when tm), played, and the crossfader slid to it.
    // heard: the target plays and is heard already: it plays on uncued.
    void crossfade(Channel* source, Channel* target, const double* outTime, bool tm, bool heard);
    static bool targetHeard(MusicMixer& mixer, Channel* target);
    // Whether the target deck holds a track to mix into: Ready; Waiting while it loads, or while
    // an empty deck or a track that cannot play is replaced (once per load) by the playlist's next
    // one; Nothing when it stays empty, holds the source's own track, or every other track was
    // passed over.
    enum class Target { Ready, Waiting, Nothing };
    Target targetState(Channel* source, Channel* target);
    // The source, at its end with nothing else to play, plays again from the start.
    void repeat(Channel* source);
    // An automatic mix whose incoming deck holds the source's own track (a playlist that lists a
    // track twice in a row, or a DJ's load), or a track that has played to its end since the
    // deck loaded it: the deck takes the playlist's next entry with another track, asked for
    // once per load of the deck. Answers true while that refill is under way
    // (the mix starts once the deck holds it), false when the deck holds another track or the
    // playlist has none.
    bool refillWithAnotherTrack(Channel* source, Channel* target);
    // A forced mix whose incoming deck holds the source's track or nothing: refills it with
    // another track of the playlist (the mix starts once it has loaded), or tells the user
    // that there is none.
    void refillForForcedMix(Channel* source, Channel* target);
    // The forced mix waiting for its refill: started once the deck has loaded; true while one
    // waits (the periodic test does nothing else meanwhile).
    bool servePendingForcedMix(MusicMixer& mixer);
    // Makes the forced mix from source wait for the target deck: for its load under way to end,
    // and when newLoad, for a new load to begin (the deck had loadsBefore loads, default: now).
    void awaitForcedMix(Channel* source, Channel* target, bool newLoad, std::optional<uint64_t> loadsBefore = std::nullopt);
    // The fade in or out of the deck's track: the setting, at most half the track's length.
    double fadeFor(Channel* deck) const;
    // Whether the deck is the outgoing deck of a mix the DJ took over, still with the same load.
    bool handedOver(const Channel* deck);
    // A track the set has had on the deck: it played to its end, or it was the outgoing track of
    // a mix the DJ took over.
    bool spent(Channel* deck);

    // A refill the busy library held back (served by the periodic test).
    void serveRefill();

    std::weak_ptr<MusicMixer> mixer_;
    Options options_;
    // The faded-out deck whose refill waits for the library, -1 none.
    std::atomic<int> refillDeck_{-1};
    // Mixer thread: the last targetState() found the library busy (its Waiting asked for nothing).
    bool libraryWasBusy_ = false;
    std::atomic<bool> inProgress_{false};
    std::atomic<double> durationSec_{0.0};
    std::atomic<int> targetTrack_{kNoTarget};
    std::atomic<int> completed_{0};
    std::atomic<uint64_t> generation_{0};
    bool loadTrackOnFaderAnimationEnd_ = false;  // mixer thread
    // Mixer thread: the deck load a refill was asked to replace (deck number, its load count); a
    // track that comes round again in the playlist is a new load and is passed over again.
    int refillRequestedDeck_ = -1;
    uint64_t refillRequestedLoad_ = 0;
    // Mixer thread: the tracks (file hashes) passed over since a target was last ready, how often
    // each, and how many pass-overs in all; whether the walk ended without a track to play.
    static constexpr int kMostPassOversOfOneTrack = 2;
    std::map<std::string, int> passedOver_;
    int passOvers_ = 0;
    bool nothingElseToPlay_ = false;
    // Mixer thread: the load of the incoming deck (deck number, its load count) whose holding of
    // the source's track asked for another track, and whether the playlist had one.
    int anotherTrackDeck_ = -1;
    uint64_t anotherTrackLoad_ = 0;
    bool anotherTrackFound_ = false;
    std::weak_ptr<MixSample> runningSample_;  // mixer thread: the transition sample last started
    // Mixer thread: a forced mix waiting for its incoming deck's refill: the source deck, the
    // incoming deck's load count when the refill was asked for, and when the wait gives up.
    int pendingForcedSource_ = -1;
    bool pendingForcedNewLoad_ = false;
    uint64_t pendingForcedLoad_ = 0;
    uint64_t pendingForcedDeadline_ = 0;

    // The running animation; under animationMutex_, which is held only for short field work and
    // one crossfader update, never while waiting for another thread.
    std::mutex animationMutex_;
    double from_ = 0.0, to_ = 0.0;  // crossfader positions
    int mixSource_ = -1;            // the outgoing deck of the automatic mix under way, -1 none
    // The outgoing deck of the last mix the DJ took over, and its load count then.
    int handedOverDeck_ = -1;
    uint64_t handedOverLoad_ = 0;
    uint64_t startHostTime_ = 0;    // ns
    platform::TimerPtr timer_;      // on the mixer thread's run loop
};
