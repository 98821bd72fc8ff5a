// MusicMixer: crossfader law, volumes, transport, tempo and sync commands, and the handlers of the
// notifications the controls and the library post to the engine.
#include <cmath>

#include "AudioUtils/CrossfaderLaw.h"
#include "AudioUtils/MusicMixer.h"
#include "Library/MediaItem.h"
#include "Library/Playlists.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/RunLoop.h"

using platform::Notification;
using platform::Value;

// --- Crossfader and volumes ------------------------------------------------------------------------

void MusicMixer::faderFunction(float p) {
    p = std::isnan(p) ? 0.0f : std::fmin(std::fmax(p, 0.0f), 1.0f);
    crossFaderPosition_.store(p);
    applyBusGains();
    if (platform::ObjectPtr self = weak_from_this().lock()) Utils::sendNotification("crossFaderPositionChangedFromMixer", self);
}

void MusicMixer::applyBusGains() {
    CrossfaderGains g = CrossfaderLaw::gains(crossFaderPosition_.load(), channels_[0]->volume(), channels_[1]->volume());
    _track1PostVolume.store(g.deckA);
    _track2PostVolume.store(g.deckB);
    std::lock_guard<std::mutex> lock(lock_);
    if (graph_ && initialized()) {
        graph_->setBusVolume(0, g.deckA);
        graph_->setBusVolume(1, g.deckB);
    } else if (graph_) {
        // A graph being built takes the gains before it starts rendering.
        graph_->setBusVolume(0, g.deckA);
        graph_->setBusVolume(1, g.deckB);
    }
}

void MusicMixer::setFaderPosition(float p) {
    stopAutoMixingOps();
    faderFunction(p);
}

void MusicMixer::updatePlaybackVolume() { faderFunction(crossFaderPosition()); }

void MusicMixer::setMixerMasterVolume(float v) {
    if (std::isnan(v)) return;
    v = std::fmin(std::fmax(v, 0.0f), 1.0f);
    masterVolume_.store(v);
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (graph_ && initialized()) graph_->setOutputVolume(v);
    }
    if (platform::ObjectPtr self = weak_from_this().lock()) Utils::sendNotification("volumeChanged", self);
}

float MusicMixer::getMixerMasterVolume() const {
    std::lock_guard<std::mutex> lock(lock_);
    if (!graph_ || !initialized()) return 0.0f;
    return graph_->outputVolume();
}

bool MusicMixer::isChannelAudible(int number) const {
    switch (number) {
    case 0: return channels_[0]->isAudible() && crossFaderPosition() != 1.0f;
    case 1: return channels_[1]->isAudible() && crossFaderPosition() != 0.0f;
    case 2: return channels_[2]->isAudible();
    default: return true;
    }
}

bool MusicMixer::isMixerAudible() const { return isChannelAudible(0) || isChannelAudible(1); }

// --- Transport ---------------------------------------------------------------------------------------

void MusicMixer::transportControl(int command, int number) {
    Channel* ch = number == 0 || number == 1 ? getChannel(number) : nullptr;
    if (!ch) return;
    switch (command) {
    case 1: ch->playPause(); break;
    case 2: ch->setPlaybackPositionPercent(0.0); break;
    case 3: loadNextTrack(number, ch->playing()); break;
    case 4: loadPreviousTrack(number, ch->playing()); break;
    default: break;
    }
}

void MusicMixer::loadNextTrack(int number, bool play) {
    if (options_.skipMediaItem) options_.skipMediaItem(number, +1);
    playPause(number, play);
}

void MusicMixer::loadPreviousTrack(int number, bool play) {
    if (options_.skipMediaItem) options_.skipMediaItem(number, -1);
    playPause(number, play);
}

void MusicMixer::playPause(int number, bool play) {
    Channel* ch = getChannel(number);
    if (!ch) return;
    ch->play(play && ch->mediaItem() != nullptr);
}

void MusicMixer::fadeOutAndStop(int number) {
    Channel* ch = getChannel(number);
    if (!ch) return;
    if (!isChannelAudible(number) || !initialized()) {
        ch->play(false);
        return;
    }
    ch->stopWhenFaded();
}

void MusicMixer::loadWhenSilent(Channel& ch, MediaItemPtr item, bool keepPlaying) {
    const int n = ch.number();
    if (n < 0 || size_t(n) >= pendingLoads_.size()) return;
    const bool fade = item != ch.mediaItem() && isChannelAudible(n) && initialized();
    const bool playingNow = ch.playing();
    uint64_t token;
    {
        std::lock_guard<std::mutex> l(pendingLoadsLock_);
        PendingLoad& p = pendingLoads_[size_t(n)];
        if (p.waiting) {
            // A load already waits for the deck's fade: it takes this one's track instead.
            p.item = std::move(item);
            p.keepPlaying = p.keepPlaying && keepPlaying;
            return;
        }
        p.item = std::move(item);
        p.keepPlaying = keepPlaying;
        p.wasPlaying = playingNow;
        p.waiting = true;
        token = ++p.token;
        // Auto-mix on the mixer thread leaves the deck alone until its play state is restored too.
        ch.beginLoad();
    }
    if (fade) {
        // The sound it plays fades out rather than stopping mid-wave; the load goes on once the
        // render thread has rendered the fade. A render thread that renders nothing (a graph
        // stopped meanwhile) is not waited for beyond kStopFadeWaitMs, timed on the mixer thread
        // when it asks (never behind the main thread), else on the main thread.
        std::weak_ptr<MusicMixer> weak = std::static_pointer_cast<MusicMixer>(shared_from_this());
        auto finish = [weak, n, token] {
            if (auto m = weak.lock()) m->finishPendingLoad(n, token);
        };
        ch.whenFaded(finish);
        if (!audioTimers_.isCurrentThread() || !audioTimers_.addTimer(kStopFadeWaitMs / 1000.0, finish))
            platform::RunLoop::main().addTimer(kStopFadeWaitMs / 1000.0, false, [finish](platform::Timer&) { finish(); });
        return;
    }
    finishPendingLoad(n, token);
}

void MusicMixer::finishPendingLoad(int n, uint64_t token) {
    MediaItemPtr item;
    bool keepPlaying, wasPlayingBefore;
    {
        std::lock_guard<std::mutex> l(pendingLoadsLock_);
        PendingLoad& p = pendingLoads_[size_t(n)];
        if (!p.waiting || p.token != token) return;
        p.waiting = false;
        item = std::move(p.item);
        p.item.reset();
        keepPlaying = p.keepPlaying;
        wasPlayingBefore = p.wasPlaying;
    }
    Channel* ch = getChannel(n);
    if (!ch) return;
    if (!keepPlaying) {
        ch->play(false);
        ch->loadTrack(item);
        ch->endLoad();
        return;
    }
    // Stopped by the DJ while it faded: it stays stopped.
    const bool wasPlaying = wasPlayingBefore && ch->playing();
    const bool another = item && item != ch->mediaItem();
    // A track given to a playing deck is loaded stopped (as a stop would, that ends the deck's
    // sync) and starts once the load's move to its beginning is done: started at once it would
    // play its first cycle or two and then be put back to its start, a repeat heard as a click.
    if (another && wasPlaying) ch->setPlaying(false);
    ch->loadTrack(item);
    if (another && wasPlaying)
        ch->playWhenSeekDone();
    else
        ch->play(wasPlaying);
    ch->endLoad();
}

void MusicMixer::copyTrackFromChannel(int number) {
    Channel* from = getChannel(number);
    Channel* other = from ? getOtherChannel(from) : nullptr;
    if (other) other->loadTrackFromChannel(*from);
}

void MusicMixer::changePitch(int number, float delta) {
    if (Channel* ch = getChannel(number)) ch->changePitch(delta);
}

void MusicMixer::changeTempo(int number, float bpmDelta) {
    if (Channel* ch = getChannel(number)) ch->changeBPM(bpmDelta);
}

void MusicMixer::resetBPMForChannel(int number) {
    Channel* ch = getChannel(number);
    if (ch && ch->tempo() != 100.0f) ch->resetTempo();
}

// --- Sync -------------------------------------------------------------------------------------------

void MusicMixer::syncBPM(int number) {
    Channel* ch = getChannel(number);
    Channel* other = ch ? getOtherChannel(ch) : nullptr;
    if (!ch || !other) return;
    float b = other->getCurrentBPM();
    if (b == 0.0f) return;
    // A playing deck plays on through its tempo change and its move onto the other's bar: both are
    // crossfaded where they are heard, where a stop and a restart would cut to silence and back.
    ch->syncTempoAndBarsToMasterChannel(*other);
    ch->play(true);
}

void MusicMixer::syncBars(int number) {
    Channel* ch = getChannel(number);
    Channel* other = ch ? getOtherChannel(ch) : nullptr;
    if (!ch || !other) return;
    ch->syncBarsToMasterChannel(*other);
    ch->play(true);
}

void MusicMixer::syncChannelsByXFaderPosition() { syncBPM(crossFaderPosition() < 0.5f ? 1 : 0); }

// --- Notification handlers ------------------------------------------------------------------------------

namespace {
std::optional<double> number(const Notification& n, const char* key) {
    const Value* v = n.info(key);
    if (!v) return std::nullopt;
    return v->asReal();
}
MediaItemPtr itemFrom(const Notification& n) {
    const Value* v = n.info("item");
    return v ? std::dynamic_pointer_cast<MediaItem>(v->asObject()) : nullptr;
}
}  // namespace

Channel* MusicMixer::channelFrom(const Notification& n) {
    auto c = number(n, "channel");
    return c ? getChannel(int(*c)) : nullptr;
}

void MusicMixer::observeNotifications() {
    auto& nc = platform::NotificationCenter::defaultCenter();
    auto add = [&](const char* name, void (MusicMixer::*handler)(const Notification&)) {
        nc.addObserver(this, name, nullptr, [this, handler](const Notification& n) { (this->*handler)(n); });
    };
    add("channelTrackLoaded", &MusicMixer::onChannelTrackLoaded);
    add("crossFaderPositionChangedFromUser", &MusicMixer::onCrossFaderPositionChangedFromUser);
    add("verticalFaderPositionChanged", &MusicMixer::onVerticalFaderPositionChanged);
    add("thumbPositionChanged", &MusicMixer::onThumbPositionChanged);
    add("beatsViewNudgeBack", &MusicMixer::onBeatsViewNudgeBack);
    add("volumeControlThumbMoved", &MusicMixer::onVolumeControlThumbMoved);
    add("scratchSpeed", &MusicMixer::onScratchSpeed);
    add("scratchSpringToNormal", &MusicMixer::onScratchSpringToNormal);
    add("trackAdded", &MusicMixer::onTrackAdded);
    add("trackDeleted", &MusicMixer::onTrackDeleted);
    // A deck's load asked for off the main thread (auto-mix's refill, on the mixer thread) is made
    // on the mixer thread: the music goes on through any stall of the screens. Queued, so that it
    // is never made under the library's lock that the load was asked for under.
    nc.addPostingThreadTap(this, "channelTrackLoaded", [this](const Notification& n) {
        if (!audioTimers_.isRunning()) return false;
        audioTimers_.perform([this, n] { onChannelTrackLoaded(n); });
        return true;
    });
}

void MusicMixer::onChannelTrackLoaded(const Notification& n) {
    Channel* ch = channelFrom(n);
    if (!ch) return;
    if (number(n, "copyState").value_or(0.0) != 0.0) {
        if (Channel* other = getOtherChannel(ch)) ch->loadTrackFromChannel(*other);
        return;
    }
    // Unloaded while it plays (its track deleted), or given another track: the main thread does
    // not wait for the fade nor for the new track's first read.
    loadWhenSilent(*ch, itemFrom(n), true);
}

void MusicMixer::onCrossFaderPositionChangedFromUser(const Notification& n) {
    auto v = number(n, "value");
    if (!v) return;
    auto p = CrossfaderLaw::unitValue(*v);
    if (!p) return;
    const Value* animate = n.info("animate");
    if (animate && animate->boolOr(false)) {
        // The slide is auto-mix's animation over the auto-mix duration, with no refill at its end;
        // without auto-mix the fader moves at once.
        if (animateCrossfaderFromInterfaceTo(*p)) return;
    }
    setFaderPositionFromUser(*p);
}

void MusicMixer::onVerticalFaderPositionChanged(const Notification& n) {
    Channel* ch = channelFrom(n);
    auto v = number(n, "faderValue");
    auto type = number(n, "faderType");
    if (!ch || !v || !type || std::isnan(*v)) return;
    if (int(*type) == 1)
        ch->setTempoToScale(*v);
    else if (int(*type) == 2)
        ch->setPitch(float(*v));
}

void MusicMixer::onThumbPositionChanged(const Notification& n) {
    Channel* ch = channelFrom(n);
    auto v = number(n, "value");
    if (!ch || !v || std::isnan(*v)) return;
    const Value* displayOnly = n.info("displayOnly");
    const Value* onBeat = n.info("onBeat");
    if (displayOnly && displayOnly->boolOr(false))
        ch->setPlaybackDisplayPosition(*v);
    else if (onBeat && onBeat->boolOr(false))
        ch->setPlaybackPositionOnBeat(float(*v));
    else
        ch->setPlaybackPositionPercent(float(*v));
}

void MusicMixer::onBeatsViewNudgeBack(const Notification& n) {
    Channel* ch = channelFrom(n);
    auto v = number(n, "value");
    if (!ch || !v || std::isnan(*v)) return;
    const Value* displayOnly = n.info("displayOnly");
    if (displayOnly && displayOnly->boolOr(false))
        ch->movePlaybackDisplayTimeBySeconds(*v);
    else
        ch->changePlaybackPositionBySeconds(*v);
}

void MusicMixer::onVolumeControlThumbMoved(const Notification& n) {
    auto c = number(n, "channel");
    auto v = number(n, "value");
    if (!c || !v) return;
    auto volume = CrossfaderLaw::unitValue(*v);
    if (!volume) return;
    if (int(*c) == kMasterChannelNumber) {
        setMixerMasterVolume(*volume);
    } else if (Channel* ch = getChannel(int(*c))) {
        ch->setVolume(*volume);
    } else {
        return;
    }
    updatePlaybackVolume();
}

void MusicMixer::onScratchSpeed(const Notification& n) {
    Channel* ch = channelFrom(n);
    auto v = number(n, "value");
    if (!ch || !v) return;
    if (auto d = number(n, "duration"))
        ch->scratching().accelerateScratchToSpeed(*v, *d);
    else
        ch->setScratchSpeed(*v);
}

void MusicMixer::onScratchSpringToNormal(const Notification& n) {
    if (Channel* ch = channelFrom(n)) ch->springScratchToNormal();
}

void MusicMixer::onTrackAdded(const Notification& n) {
    MediaItemPtr item = itemFrom(n);
    if (!item) return;
    for (int i = 0; i < 2; ++i) {
        if (!channels_[size_t(i)]->mediaItem()) {
            channels_[size_t(i)]->loadTrack(item);
            if (auto library = Playlists::appPlaylists()) library->noteChannelTrack(i, item);
            return;
        }
    }
}

void MusicMixer::onTrackDeleted(const Notification& n) {
    MediaItemPtr item = itemFrom(n);
    if (!item) return;
    for (int i = 0; i < 2; ++i) {
        {
            // A load of it that waits for the deck's fade empties the deck instead.
            std::lock_guard<std::mutex> l(pendingLoadsLock_);
            PendingLoad& p = pendingLoads_[size_t(i)];
            if (p.waiting && p.item == item) {
                p.item.reset();
                p.keepPlaying = false;
                continue;
            }
        }
        if (channels_[size_t(i)]->mediaItem() == item) {
            loadWhenSilent(*channels_[size_t(i)], nullptr, false);
            return;
        }
    }
}
