#include "AudioUtils/AutoMix.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <optional>

#include "AudioUtils/Channel.h"
#include "AudioUtils/MixSample.h"
#include "AudioUtils/MusicMixer.h"
#include "AudioUtils/Samples.h"
#include "Library/MediaItem.h"
#include "Library/Playlist.h"
#include "Library/Playlists.h"
#include "Support/AppUtils.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

std::shared_ptr<AutoMix> AutoMix::create(const std::shared_ptr<MusicMixer>& mixer, Options options) {
    std::shared_ptr<AutoMix> a(new AutoMix(mixer, std::move(options)));
    std::weak_ptr<AutoMix> weak = a;
    mixer->setAutoMixTest([weak] {
        if (auto self = weak.lock()) self->testForAutoMix();
    });
    mixer->setAutoMix(a);
    return a;
}

AutoMix::AutoMix(const std::shared_ptr<MusicMixer>& mixer, Options options) : mixer_(mixer), options_(std::move(options)) {
    if (!options_.autoMixOn) options_.autoMixOn = [] { return UserData::userData()->getAutoMixOn(); };
    if (!options_.autoMixDuration) options_.autoMixDuration = [] { return UserData::userData()->getAutoMixDuration(); };
    if (!options_.useAutomixSamples) options_.useAutomixSamples = [] { return UserData::userData()->getUseAutomixSamples(); };
    if (!options_.passOverTrack) {
        if (options_.loadNextTrack)
            options_.passOverTrack = options_.loadNextTrack;
        else
            options_.passOverTrack = [](int channel) {
                if (auto library = Playlists::appPlaylists()) library->loadNextAutoMixMediaItem(channel, true);
            };
    }
    if (!options_.loadNextTrack)
        options_.loadNextTrack = [](int channel) {
            if (auto library = Playlists::appPlaylists()) library->loadNextAutoMixMediaItem(channel);
        };
    if (!options_.playlistLength)
        options_.playlistLength = [] {
            auto library = Playlists::appPlaylists();
            auto current = library ? library->currentPlaylist() : nullptr;
            return current ? int(current->items().size()) : 0;
        };
    if (!options_.loadDifferentTrack)
        options_.loadDifferentTrack = [](int channel, const MediaItemPtr& avoid) {
            auto library = Playlists::appPlaylists();
            return library && library->loadNextDifferentAutoMixMediaItem(channel, avoid) != nullptr;
        };
    if (!options_.tellUser)
        options_.tellUser = [](const std::string& title, const std::string& message) { appUtils().showAlert(title, message); };
    if (!options_.randomMixSample) options_.randomMixSample = [] { return Samples::getSamples()->getRandomMixSample(); };
    if (!options_.measureMixSampleAhead)
        options_.measureMixSampleAhead = [] {
            if (auto samples = Samples::existing()) samples->measureNextMixSample();
        };
    if (!options_.tryHoldLibrary)
        // Recursive: the library's calls under it take it again without waiting.
        options_.tryHoldLibrary = [] { return Playlist::holdLibraryLock(false); };
}

AutoMix::~AutoMix() {
    std::lock_guard<std::mutex> l(animationMutex_);
    if (timer_) timer_->invalidate();
}

// --- The periodic test and the preparation (mixer thread) ---------------------------------------------

void AutoMix::testForAutoMix() {
    auto mixer = mixer_.lock();
    if (!mixer) return;
    serveRefill();
    if (inProgress_.load()) return;
    bool timerExists;
    {
        std::lock_guard<std::mutex> l(animationMutex_);
        timerExists = timer_ != nullptr;
    }
    if (mixer->mixSampleInProgress()) {
        if (auto sample = runningSample_.lock()) sample->finishIfAudiblePartEnded();
        return;
    }
    // The transition samples are read here, one a turn and never during a mix, so that neither
    // the main thread nor a transition waits for their files.
    options_.measureMixSampleAhead();
    if (servePendingForcedMix(*mixer)) return;
    Channel* a = mixer->getChannel(0);
    Channel* b = mixer->getChannel(1);
    if (!options_.autoMixOn()) {
        // Without auto-mix a track ends at its end.
        for (Channel* deck : {a, b})
            if (deck && deck->repeatAtEnd()) deck->setRepeatAtEnd(false);
        return;
    }
    if (timerExists) return;
    float x = mixer->crossFaderPosition();
    // The outgoing deck of a mix the DJ took over plays out as they left it: the mix goes on from
    // the other deck while that one plays.
    auto candidate = [&](Channel* deck, Channel* other) {
        return deck && deck->playing() && !(handedOver(deck) && other && other->playing());
    };
    Channel* source = nullptr;
    if (candidate(a, b) && x < 0.9f)
        source = a;
    else if (candidate(b, a) && x > 0.1f)
        source = b;
    if (!source) {
        // The deck being heard stopped at its end before a mix began (its track could not be
        // played, or its audio ended early): the music must go on with the other deck.
        Channel* heard = x < 0.5f ? a : b;
        if (heard && heard->endedWhilePlaying()) tryAutoMixFrom(heard, false);
        return;
    }
    tryAutoMixFrom(source, false);
}

AutoMix::Target AutoMix::targetState(Channel* source, Channel* target) {
    libraryWasBusy_ = false;
    // A deck being loaded is neither ready nor known to be unplayable until its load is over.
    if (target && target->loadInProgress()) return Target::Waiting;
    MediaItemPtr item = target ? target->mediaItem() : nullptr;
    // An empty deck (its track was unloaded or removed from the library) takes the playlist's next
    // entry first, once per load of the deck; only when that brings nothing is there nothing else
    // to play.
    if (target && !item) {
        if (refillRequestedDeck_ == target->number() && refillRequestedLoad_ == target->loadCount())
            return Target::Nothing;
        // A busy library is asked again at a later test; the source plays on meanwhile.
        auto library = options_.tryHoldLibrary();
        if (!library) {
            libraryWasBusy_ = true;
            return Target::Waiting;
        }
        refillRequestedDeck_ = target->number();
        refillRequestedLoad_ = target->loadCount();
        QV_LOG("auto-mix: deck %c is empty: it takes the playlist's next track", char('A' + target->number()));
        options_.loadNextTrack(target->number());
        return Target::Waiting;
    }
    // The very track the source plays (a playlist of one entry): there is nothing else to mix
    // into, and a track is never heard on both decks at once.
    if (!item || (source && item == source->mediaItem())) return Target::Nothing;
    if (!target->trackCannotPlay()) {
        passedOver_.clear();
        passOvers_ = 0;
        return Target::Ready;
    }
    // A track that cannot be played is passed over: the deck takes the playlist's next entry
    // (loaded through the main thread; a later test finds it there). Once the walk comes back to
    // a track it passed over already, no other track can be played: the source plays on alone.
    if (refillRequestedDeck_ == target->number() && refillRequestedLoad_ == target->loadCount())
        return nothingElseToPlay_ ? Target::Nothing : Target::Waiting;
    auto library = options_.tryHoldLibrary();
    if (!library) {
        libraryWasBusy_ = true;
        return Target::Waiting;
    }
    refillRequestedDeck_ = target->number();
    refillRequestedLoad_ = target->loadCount();
    const std::string title = platform::escapeControlCharacters(item->title());
    // Every other entry of the playlist has been tried once the pass-overs reach its length (the
    // walk steps over the source's own entry); without a known length, a track coming back a
    // third time ends the walk (a track may stand in the playlist more than once).
    const int seen = ++passedOver_[item->fileHash()];
    ++passOvers_;
    const int entries = options_.playlistLength();
    if ((entries > 0 && passOvers_ >= entries) || seen > kMostPassOversOfOneTrack) {
        nothingElseToPlay_ = true;
        QV_WARN("auto-mix: no other track of the playlist can be played (\"%s\" on deck %c cannot)", title.c_str(),
                char('A' + target->number()));
        return Target::Nothing;
    }
    nothingElseToPlay_ = false;
    QV_WARN("auto-mix: \"%s\" on deck %c cannot be played: skipped", title.c_str(), char('A' + target->number()));
    options_.passOverTrack(target->number());
    return Target::Waiting;
}

void AutoMix::repeat(Channel* source) {
    // The Part's wrap: a playlist whose next track is this one plays it again. The passed-over
    // tracks are tried once more by the next mix, so that a track added meanwhile is found.
    passedOver_.clear();
    passOvers_ = 0;
    nothingElseToPlay_ = false;
    refillRequestedDeck_ = -1;
    MediaItemPtr item = source->mediaItem();
    QV_LOG("auto-mix: nothing else to play: \"%s\" on deck %c plays again",
           platform::escapeControlCharacters(item ? item->title() : std::string()).c_str(), char('A' + source->number()));
    source->setPlaybackPositionPercent(0.0);
    source->play(true);
}

bool AutoMix::refillWithAnotherTrack(Channel* source, Channel* target) {
    MediaItemPtr playing = source->mediaItem();
    if (!target || !playing) return false;
    const bool samePlaying = target->mediaItem() == playing;
    if (!samePlaying && !spent(target)) return false;
    if (anotherTrackDeck_ == target->number() && anotherTrackLoad_ == target->loadCount()) return anotherTrackFound_;
    // A busy library: the refill is still to come, asked again at a later test.
    auto library = options_.tryHoldLibrary();
    if (!library) return true;
    anotherTrackDeck_ = target->number();
    anotherTrackLoad_ = target->loadCount();
    anotherTrackFound_ = options_.loadDifferentTrack(target->number(), playing);
    if (anotherTrackFound_ && samePlaying)
        QV_LOG("auto-mix: deck %c holds the song playing on deck %c: it takes the playlist's next other song",
               char('A' + target->number()), char('A' + source->number()));
    else if (anotherTrackFound_)
        QV_LOG("auto-mix: deck %c played its song to the end: it takes the playlist's next other song",
               char('A' + target->number()));
    return anotherTrackFound_;
}

void AutoMix::refillForForcedMix(Channel* source, Channel* target) {
    MediaItemPtr playing = source->mediaItem();
    const uint64_t loads = target->loadCount();
    auto library = options_.tryHoldLibrary();
    if (!library) {
        // Tried again at the next test, once the library is free.
        awaitForcedMix(source, target, false);
        return;
    }
    if (!options_.loadDifferentTrack(target->number(), playing)) {
        QV_LOG("auto-mix: no other song in the playlist to mix into from deck %c", char('A' + source->number()));
        options_.tellUser(kNothingToMixTitle, kNothingToMixMessage);
        return;
    }
    QV_LOG("auto-mix: deck %c refilled with the playlist's next song to mix into", char('A' + target->number()));
    awaitForcedMix(source, target, true, loads);
}

void AutoMix::awaitForcedMix(Channel* source, Channel* target, bool newLoad, std::optional<uint64_t> loadsBefore) {
    pendingForcedSource_ = source->number();
    pendingForcedNewLoad_ = newLoad;
    pendingForcedLoad_ = loadsBefore.value_or(target->loadCount());
    pendingForcedDeadline_ = platform::hostTime() + uint64_t(platform::secondsToHostTime(kForcedRefillWaitSec));
}

bool AutoMix::servePendingForcedMix(MusicMixer& mixer) {
    if (pendingForcedSource_ < 0) return false;
    Channel* source = mixer.getChannel(pendingForcedSource_);
    Channel* target = source ? mixer.getOtherChannel(source) : nullptr;
    if (!source || !target) {
        pendingForcedSource_ = -1;
        return false;
    }
    // The refill is loaded through the main thread: until the deck has begun and finished a new
    // load, it still shows what it held.
    if (target->loadInProgress() || (pendingForcedNewLoad_ && target->loadCount() == pendingForcedLoad_)) {
        if (platform::hostTime() < pendingForcedDeadline_) return true;
        QV_WARN("auto-mix: deck %c was not refilled in time; the mix is dropped", char('A' + target->number()));
        pendingForcedSource_ = -1;
        return false;
    }
    pendingForcedSource_ = -1;
    // The track it loaded may still be passed over (it cannot play); the mix is tried once more.
    tryAutoMixFrom(source, true);
    return true;
}

double AutoMix::fadeFor(Channel* deck) const {
    // A track shorter than two fades would be gone before it is heard on its own: its fades in
    // and out are shortened to half its length each.
    double length = deck->mt_totalDuration() * std::min(1.0, deck->audioEndPosition());
    return std::min(options_.autoMixDuration(), std::max(0.0, length * 0.5));
}

bool AutoMix::tryAutoMixFrom(Channel* source, bool force) {
    auto mixer = mixer_.lock();
    if (!mixer || !source) return false;
    Channel* target = mixer->getOtherChannel(source);
    // A source that stopped at its end, or whose track cannot play, is left at once.
    if (source->endedWhilePlaying() || source->trackCannotPlay()) {
        Target state = targetState(source, target);
        if (state == Target::Nothing && source->endedWhilePlaying() && !source->trackCannotPlay() &&
            !refillWithAnotherTrack(source, target))
            repeat(source);
        if (state != Target::Ready || refillWithAnotherTrack(source, target)) return false;
        source->setRepeatAtEnd(false);
        if (source->trackCannotPlay()) {
            MediaItemPtr item = source->mediaItem();
            QV_WARN("auto-mix: \"%s\" on deck %c cannot be played: skipped",
                    platform::escapeControlCharacters(item ? item->title() : std::string()).c_str(),
                    char('A' + source->number()));
        }
        // Nothing of the source is heard any more: the target comes in at once, unless it is
        // heard already (the DJ brought it in, or took the last mix over and left the crossfader
        // partway): then the crossfader slides on from where it stands, as a mix does, where a
        // jump to the target's side would be a step in what is heard.
        const bool heard = targetHeard(*mixer, target);
        durationSec_.store(heard ? fadeFor(target) : 0.0);
        if (!heard) mixer->faderFunction(mixer->targetXFaderPositionForChannel(source->number()));
        targetTrack_.store(target->number());
        crossfade(source, target, nullptr, false, heard);
        return true;
    }
    double length = source->mt_totalDuration();  // seconds at the current tempo
    if (!(length > 0)) return false;
    // Where the source's audio ends: the track's end, or earlier when its audio was found to end
    // before the length its file reported.
    const double end = std::min(1.0, source->audioEndPosition());
    double outCue = 0;
    bool hasOutCue = source->outCuePointSetToPosition(&outCue) && outCue < end;
    const double fade = fadeFor(source);
    // The test only sees a source that still plays, and a deck stops at its end: a trigger at the
    // very end (a duration of 0) would never fire, so it comes a few interface ticks before it.
    double trigger = hasOutCue ? outCue : std::min(end - fade / length, end - kLatestTriggerSec / length);
    double p = source->getPlaybackPositionPercent();
    if (!force && p < trigger) {
        // A playlist that had no other track is asked again on the track's next pass (a track
        // may have been added meanwhile).
        if (!anotherTrackFound_) anotherTrackDeck_ = -1;
        return false;
    }
    // Without another track to mix into, the source plays to its end and then again. A forced
    // mix (the user's) into the source's own track or an empty deck loads another track first.
    pendingForcedSource_ = -1;
    const Target state = targetState(source, target);
    // A deck whose track has played to its end (unheard, the crossfader away from it) holds a
    // track the set has had: it takes the playlist's next entry first, and the mix starts once
    // it holds it.
    if (state == Target::Ready && spent(target)) {
        if (!force && refillWithAnotherTrack(source, target)) return false;
        const uint64_t loads = target->loadCount();
        auto library = force ? options_.tryHoldLibrary() : nullptr;
        if (force && !library) {
            awaitForcedMix(source, target, false);
            return false;
        }
        if (force && options_.loadDifferentTrack(target->number(), source->mediaItem())) {
            QV_LOG("auto-mix: deck %c played its song to the end: it takes the playlist's next other song",
                   char('A' + target->number()));
            awaitForcedMix(source, target, true, loads);
            return false;
        }
    }
    if (state != Target::Ready) {
        if (force && state == Target::Nothing && target && !target->loadInProgress()) {
            MediaItemPtr incoming = target->mediaItem();
            if (!incoming || incoming == source->mediaItem()) refillForForcedMix(source, target);
        } else if (force && state == Target::Waiting && target) {
            // Loading, or being refilled past a track that cannot play: the mix starts after (a
            // refill the busy library held back is asked again first).
            awaitForcedMix(source, target, !target->loadInProgress() && !libraryWasBusy_);
        } else if (!force && state == Target::Nothing && refillWithAnotherTrack(source, target)) {
            // The incoming deck is being refilled with another track: the mix starts once it
            // holds it.
        } else if (!force && state == Target::Nothing && source->playing() && !source->repeatAtEnd()) {
            // Nothing else to play: the deck goes on from its start at its end, in the same
            // render cycle (a restart after the end would leave a gap of silence).
            MediaItemPtr item = source->mediaItem();
            QV_LOG("auto-mix: nothing else to play: \"%s\" on deck %c will play again",
                   platform::escapeControlCharacters(item ? item->title() : std::string()).c_str(),
                   char('A' + source->number()));
            source->setRepeatAtEnd(true);
        }
        return false;
    }
    source->setRepeatAtEnd(false);
    durationSec_.store(std::min({fade, fadeFor(target), std::max(0.0, (end - p) * length)}));

    double outTime = 0;
    const double* out = nullptr;
    if (!force && hasOutCue) {
        // Only a cue point that lies within the track places the mix.
        outTime = outCue * source->ot_totalDuration();
        out = &outTime;
    }
    initAutoMixFrom(source, target, out);
    return true;
}

void AutoMix::initAutoMixByFaderPosition() {
    auto mixer = mixer_.lock();
    if (!mixer) return;
    // A transition sample is the mix already under way (its source deck is stopped, the crossfader
    // still on its side): another one would start the effect over, or chain a second one.
    if (mixer->mixSampleInProgress()) {
        QV_LOG("auto-mix: a transition sample is playing: the mix is under way");
        return;
    }
    // The mix goes from the deck that plays and is heard to the other: the one the crossfader
    // favours, unless that one is stopped while the other plays where it is heard (a crossfader
    // left toward a deck that was loaded but never started).
    Channel* source = mixer->getChannel(mixer->crossFaderPosition() < 0.5f ? 0 : 1);
    Channel* other = source ? mixer->getOtherChannel(source) : nullptr;
    if (source && other && !source->playing() && other->playing() && mixer->isChannelAudible(other->number()))
        source = other;
    tryAutoMixFrom(source, true);
}

void AutoMix::initAutoMixFrom(Channel* source, Channel* target, const double* outTime) {
    auto mixer = mixer_.lock();
    if (!mixer) return;
    // A target heard already (the DJ started it and brought it in) is neither cued nor run through
    // a transition sample. Either way the crossfader slides from where it stands: where the DJ
    // left it after taking a mix over, a jump to the source's side would be a step in what is heard.
    const bool heard = targetHeard(*mixer, target);
    targetTrack_.store(target->number());
    bool tm = target->canTempoMatch(*source);
    if (!heard && !tm && options_.useAutomixSamples()) {
        performMixSampleAutoMixFrom(source, target, outTime);
        return;
    }
    crossfade(source, target, outTime, tm, heard);
}

bool AutoMix::targetHeard(MusicMixer& mixer, Channel* target) {
    return target && target->playing() && mixer.isChannelAudible(target->number());
}

void AutoMix::crossfade(Channel* source, Channel* target, const double* outTime, bool tm, bool heard) {
    auto mixer = mixer_.lock();
    if (!mixer) return;
    // A deck that plays and is heard already (the DJ started it, or took over the last mix) plays
    // on from where it is: cued back, the heard track would jump.
    if (!heard) {
        target->play(false);
        target->cueForAutoMixWithChannel(*source, outTime ? std::optional<double>(*outTime) : std::nullopt, tm);
        target->play(true);
    }
    loadTrackOnFaderAnimationEnd_ = true;
    {
        std::lock_guard<std::mutex> l(animationMutex_);
        mixSource_ = source->number();
    }
    animateAutoMixTo(mixer->targetXFaderPositionForChannel(target->number()));
}

void AutoMix::performMixSampleAutoMixFrom(Channel* source, Channel* target, const double* outTime) {
    auto mixer = mixer_.lock();
    if (!mixer || !source || !target) return;
    mixer->setMixSampleInProgress(true);
    if (std::shared_ptr<MixSample> sample = options_.randomMixSample()) {
        sample->setSourceChannelNumber(source->number());
        QV_LOG("auto-mix: transition sample \"%s\" from deck %c to deck %c",
               platform::escapeControlCharacters(sample->name()).c_str(), char('A' + source->number()),
               char('A' + target->number()));
        runningSample_ = sample;
        target->cueForMixSampleAutoMix();
        sample->setSourceChannelLoadNextTrackOnDone(true);
        // The sample stops the source, plays, throws the crossfader and starts the target.
        if (sample->startEffect()) {
            Utils::sendNotification("sampleMixStarter", mixer);
            return;
        }
        sample->setSourceChannelLoadNextTrackOnDone(false);
    }
    // No transition sample can play: a plain crossfade, so that auto-mix goes on.
    mixer->setMixSampleInProgress(false);
    crossfade(source, target, outTime, false, false);
}

// --- The animation ----------------------------------------------------------------------------------------

bool AutoMix::onMixerThread(MusicMixer& mixer) const {
    MixerRunLoopThread& t = mixer.audioTimersThread();
    // Without a running mixer thread the caller's thread stands in for it.
    return t.isCurrentThread() || !t.isRunning();
}

void AutoMix::animateAutoMixTo(double to) { requestAnimation(to, false); }

void AutoMix::animateFromInterfaceTo(double to) {
    durationSec_.store(options_.autoMixDuration());
    requestAnimation(to, true);
}

void AutoMix::requestAnimation(double to, bool fromInterface) {
    auto mixer = mixer_.lock();
    if (!mixer) return;
    // A new generation stops the running animation at once, on whatever thread asks.
    uint64_t gen = generation_.fetch_add(1) + 1;
    if (onMixerThread(*mixer)) {
        startAnimation(to, gen, fromInterface);
        return;
    }
    std::weak_ptr<AutoMix> weak = weak_from_this();
    mixer->performOnMixerThread([weak, to, gen, fromInterface] {
        if (auto self = weak.lock()) self->startAnimation(to, gen, fromInterface);
    });
}

void AutoMix::startAnimation(double to, uint64_t gen, bool fromInterface) {
    auto mixer = mixer_.lock();
    if (!mixer) return;
    bool animate = durationSec_.load() > 0;
    {
        std::lock_guard<std::mutex> l(animationMutex_);
        // Stopped or replaced since it was asked for.
        if (generation_.load() != gen) return;
        if (timer_) {
            timer_->invalidate();
            timer_.reset();
        }
        if (fromInterface) {
            loadTrackOnFaderAnimationEnd_ = false;
            mixSource_ = -1;
        }
        from_ = mixer->crossFaderPosition();
        to_ = to;
        startHostTime_ = platform::hostTime();
        inProgress_.store(true);
        if (animate) {
            std::weak_ptr<AutoMix> weak = weak_from_this();
            timer_ = platform::RunLoop::current().addTimer(kAnimationStepSec, true, [weak, gen](platform::Timer&) {
                if (auto self = weak.lock()) self->step(gen);
            });
        }
    }
    Utils::sendNotification("automixStarted", mixer);
    // Nothing to animate over: straight to the target.
    if (!animate) step(gen);
}

void AutoMix::updateAutoMix() { step(generation_.load()); }

void AutoMix::step(uint64_t gen) {
    auto mixer = mixer_.lock();
    if (!mixer) return;
    bool done;
    {
        std::lock_guard<std::mutex> l(animationMutex_);
        if (generation_.load() != gen || !inProgress_.load()) return;
        double d = durationSec_.load();
        double elapsed = platform::hostTimeToSeconds(int64_t(platform::hostTime() - startHostTime_));
        float f = d > 0 ? float(elapsed / d) : 1.0f;
        done = f >= 1.0f;
        // The last step lands exactly on the target.
        mixer->faderFunction(done ? float(to_) : float(from_ + f * (to_ - from_)));
    }
    if (done) endAutoMix();
}

void AutoMix::endAutoMix() {
    auto mixer = mixer_.lock();
    stopAutoMixingOps();
    if (mixer && loadTrackOnFaderAnimationEnd_) {
        Channel* target = mixer->getChannel(targetTrack_.load());
        Channel* faded = target ? mixer->getOtherChannel(target) : nullptr;
        if (faded) {
            faded->play(false);
            loadNextTrack(faded->number());
        }
        targetTrack_.store(kNoTarget);
        completed_.fetch_add(1);
    }
    loadTrackOnFaderAnimationEnd_ = false;
    if (mixer) Utils::sendNotification("automixEnded", mixer);
}

void AutoMix::loadNextTrack(int channel) {
    refillDeck_.store(channel);
    serveRefill();
    if (refillDeck_.load() == channel)
        QV_LOG("auto-mix: the library is busy: deck %c takes the playlist's next track once it is free",
               char('A' + channel));
}

void AutoMix::serveRefill() {
    if (refillDeck_.load() < 0) return;
    auto library = options_.tryHoldLibrary();
    if (!library) return;
    const int channel = refillDeck_.exchange(-1);
    if (channel >= 0) options_.loadNextTrack(channel);
}

void AutoMix::stopAutoMixingOps() {
    std::lock_guard<std::mutex> l(animationMutex_);
    generation_.fetch_add(1);
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
    inProgress_.store(false);
    mixSource_ = -1;
}

void AutoMix::takeOverByUser() {
    auto mixer = mixer_.lock();
    {
        std::lock_guard<std::mutex> l(animationMutex_);
        Channel* source = mixer && mixSource_ >= 0 && inProgress_.load() ? mixer->getChannel(mixSource_) : nullptr;
        if (source) {
            handedOverDeck_ = source->number();
            handedOverLoad_ = source->loadCount();
            targetTrack_.store(kNoTarget);
            QV_LOG("auto-mix: the DJ took the crossfader: deck %c plays out as they left it",
                   char('A' + source->number()));
        }
    }
    stopAutoMixingOps();
}

bool AutoMix::spent(Channel* deck) { return deck->playedToEndSinceLoad() || handedOver(deck); }

bool AutoMix::handedOver(const Channel* deck) {
    std::lock_guard<std::mutex> l(animationMutex_);
    return deck && deck->number() == handedOverDeck_ && deck->loadCount() == handedOverLoad_;
}

// --- The mixer's entries into the animation ------------------------------------------------------------------

bool MusicMixer::animateCrossfaderFromInterfaceTo(float position) {
    std::shared_ptr<AutoMix> a = autoMix();
    if (!a) return false;
    a->animateFromInterfaceTo(position);
    return true;
}

bool MusicMixer::autoMixOn() const {
    std::shared_ptr<AutoMix> a = autoMix();
    return a && a->autoMixOn();
}

void MusicMixer::loadNextAutoMixTrack(int number) {
    if (std::shared_ptr<AutoMix> a = autoMix())
        a->loadNextTrack(number);
    else if (options_.skipMediaItem)
        options_.skipMediaItem(number, +1);
    playPause(number, false);
}

bool MusicMixer::initAutoMixByFaderPosition() {
    std::shared_ptr<AutoMix> a = autoMix();
    if (!a) return false;
    // The auto-mix steps belong to the mixer thread; the screens' buttons call from the main one.
    std::weak_ptr<AutoMix> weak = a;
    performOnMixerThread([weak] {
        if (auto am = weak.lock()) am->initAutoMixByFaderPosition();
    });
    return true;
}

void MusicMixer::stopAutoMixingOps() {
    if (std::shared_ptr<AutoMix> a = autoMix()) a->stopAutoMixingOps();
}

void MusicMixer::setFaderPositionFromUser(float p) {
    if (std::shared_ptr<AutoMix> a = autoMix()) a->takeOverByUser();
    setFaderPosition(p);
}
