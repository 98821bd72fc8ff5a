#include "AudioUtils/AutoMix.h"

#include <algorithm>

#include "AudioUtils/Channel.h"
#include "AudioUtils/MusicMixer.h"
#include "Library/MediaItem.h"
#include "Library/Playlists.h"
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
    return a;
}

AutoMix::AutoMix(const std::shared_ptr<MusicMixer>& mixer, Options options) : mixer_(mixer), options_(std::move(options)) {
    if (!options_.autoMixOn) options_.autoMixOn = [] { return UserData::userData()->getAutoMixOn(); };
    if (!options_.autoMixDuration) options_.autoMixDuration = [] { return UserData::userData()->getAutoMixDuration(); };
    if (!options_.loadNextTrack)
        options_.loadNextTrack = [](int channel) {
            if (auto library = Playlists::appPlaylists()) library->loadNextAutoMixMediaItem(channel);
        };
}

AutoMix::~AutoMix() {
    if (timer_) timer_->invalidate();
}

void AutoMix::testForAutoMix() {
    auto mixer = mixer_.lock();
    if (!mixer || inProgress_.load()) return;
    if (!options_.autoMixOn() || timer_ || mixer->mixSampleInProgress()) return;
    Channel* a = mixer->getChannel(0);
    Channel* b = mixer->getChannel(1);
    float x = mixer->crossFaderPosition();
    Channel* source = nullptr;
    if (a && a->playing() && x < 0.9f)
        source = a;
    else if (b && b->playing() && x > 0.1f)
        source = b;
    if (!source) return;
    tryAutoMixFrom(source, false);
}

bool AutoMix::tryAutoMixFrom(Channel* source, bool force) {
    auto mixer = mixer_.lock();
    if (!mixer || !source) return false;
    double length = source->mt_totalDuration();  // seconds at the current tempo
    if (!(length > 0)) return false;
    double trigger = 0;
    double outCue = 0;
    bool hasOutCue = source->outCuePointSetToPosition(&outCue);
    trigger = hasOutCue ? outCue : 1.0 - options_.autoMixDuration() / length;
    double p = source->getPlaybackPositionPercent();
    if (!force && p < trigger) return false;
    durationSec_.store(std::min(options_.autoMixDuration(), std::max(0.0, (1.0 - p) * length)));
    Channel* target = mixer->getOtherChannel(source);
    if (!target || !target->mediaItem()) return false;
    double outTime = 0;
    const double* out = nullptr;
    if (!force) {
        MediaItemPtr item = source->mediaItem();
        if (item && item->outCuePoint()) {
            outTime = *item->outCuePoint();
            out = &outTime;
        }
    }
    initAutoMixFrom(source, target, out);
    return true;
}

void AutoMix::initAutoMixFrom(Channel* source, Channel* target, const double* /*outTime*/) {
    auto mixer = mixer_.lock();
    if (!mixer) return;
    mixer->faderFunction(mixer->targetXFaderPositionForChannel(source->number()));
    targetTrack_.store(target->number());
    // Without transition samples every mix is a plain crossfade: the target starts from its
    // in-cue (or its start) and plays while the fader slides.
    target->play(false);
    double inCue = 0;
    MediaItemPtr item = target->mediaItem();
    if (item && item->inCuePoint()) inCue = std::clamp(double(*item->inCuePoint()), 0.0, 0.99);
    target->setPlaybackPositionPercent(inCue);
    target->play(true);
    loadTrackOnFaderAnimationEnd_ = true;
    animateAutoMixTo(mixer->targetXFaderPositionForChannel(target->number()));
}

void AutoMix::animateAutoMixTo(double to) {
    auto mixer = mixer_.lock();
    if (!mixer) return;
    stopAutoMixingOps();
    from_ = mixer->crossFaderPosition();
    to_ = to;
    inProgress_.store(true);
    startHostTime_ = platform::hostTime();
    Utils::sendNotification("automixStarted", mixer);
    if (!(durationSec_.load() > 0)) {
        // Nothing to animate over: go straight to the target.
        updateAutoMix();
        return;
    }
    std::weak_ptr<AutoMix> weak = weak_from_this();
    timer_ = platform::RunLoop::current().addTimer(kAnimationStepSec, true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->updateAutoMix();
    });
}

void AutoMix::updateAutoMix() {
    auto mixer = mixer_.lock();
    if (!mixer) return;
    double d = durationSec_.load();
    double elapsed = platform::hostTimeToSeconds(int64_t(platform::hostTime() - startHostTime_));
    float f = d > 0 ? float(elapsed / d) : 1.0f;
    if (f >= 1.0f) f = 1.0f;
    // The last step lands exactly on the target.
    mixer->faderFunction(f >= 1.0f ? float(to_) : float(from_ + f * (to_ - from_)));
    if (f >= 1.0f) endAutoMix();
}

void AutoMix::endAutoMix() {
    auto mixer = mixer_.lock();
    stopAutoMixingOps();
    if (mixer && loadTrackOnFaderAnimationEnd_) {
        Channel* target = mixer->getChannel(targetTrack_.load());
        Channel* faded = target ? mixer->getOtherChannel(target) : nullptr;
        if (faded) {
            faded->play(false);
            options_.loadNextTrack(faded->number());
        }
        targetTrack_.store(kNoTarget);
        completed_.fetch_add(1);
    }
    loadTrackOnFaderAnimationEnd_ = false;
    if (mixer) Utils::sendNotification("automixEnded", mixer);
}

void AutoMix::stopAutoMixingOps() {
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
    inProgress_.store(false);
}
