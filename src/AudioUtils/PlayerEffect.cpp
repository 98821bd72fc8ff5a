#include "AudioUtils/PlayerEffect.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "AudioUtils/ChannelAudioProvider.h"
#include "AudioUtils/MusicMixer.h"
#include "Library/MediaItem.h"
#include "platform/foundation/RunLoop.h"

void PlayerEffect::channelTrackReadyAtPosition(Channel* channel, const MediaItemPtr& track, double) {
    if (!channel) return;
    if (track != sample_) {
        // A late report about the player's previous effect is ignored; one that finds another
        // effect on the player means it was taken over.
        if (channel->mediaItem() != sample_) takenOver(channel);
        return;
    }
    int expected = kWaitingForReady;
    if (stage_.compare_exchange_strong(expected, kPlaying)) {
        channel->setPlaying(true);
        effectStarted();
    }
}

void PlayerEffect::channelPlaybackEndedOnTrack(Channel* channel, const MediaItemPtr& track) {
    if (!channel) return;
    if (track != sample_) {
        if (channel->mediaItem() != sample_) takenOver(channel);
        return;
    }
    int expected = kPlaying;
    if (stage_.compare_exchange_strong(expected, kIdle)) finish(channel);
}

void PlayerEffect::releasePlayer(Channel* player) {
    if (player) player->removeDelegate(std::static_pointer_cast<PlayerEffect>(shared_from_this()));
}

// Another effect was put on the player while this one ran, so this one's "ended" report will never
// come: it ends now (on the main thread, where it ends normally), rather than leaving its deck
// paused and, for auto-mix, a transition in progress for ever.
void PlayerEffect::takenOver(Channel* player) {
    if (stage_.exchange(kIdle) == kIdle) return;
    auto self = std::static_pointer_cast<PlayerEffect>(shared_from_this());
    ChannelPtr keep = std::static_pointer_cast<Channel>(player->shared_from_this());
    platform::performOnMainThread([self, keep] { self->finish(keep.get()); }, false);
}

void PlayerEffect::armFinish(double delaySec) {
    MusicMixer* m = mixer();
    if (!m) return;
    std::weak_ptr<PlayerEffect> weak = std::static_pointer_cast<PlayerEffect>(shared_from_this());
    platform::TimerPtr timer = m->audioTimersThread().addTimer(delaySec, [weak] {
        if (auto self = weak.lock()) self->finishIfDue(true);
    });
    if (!timer) return;
    std::lock_guard<std::mutex> l(timerMutex_);
    if (finishTimer_) finishTimer_->invalidate();
    finishTimer_ = std::move(timer);
}

void PlayerEffect::cancelFinish() {
    std::lock_guard<std::mutex> l(timerMutex_);
    if (finishTimer_) finishTimer_->invalidate();
    finishTimer_.reset();
}

double PlayerEffect::audibleStartPosition() {
    measureAudiblePart();
    return audibleStart_.load();
}

double PlayerEffect::audibleEndPosition() {
    measureAudiblePart();
    return audibleEnd_.load();
}

void PlayerEffect::measureAudiblePart() {
    if (audibleStart_.load() >= 0.0) return;
    std::lock_guard<std::mutex> l(measureMutex_);
    if (audibleStart_.load() >= 0.0) return;
    double start = 0.0, end = 1.0;
    std::shared_ptr<ChannelAudioProvider> provider;
    if (sample_ && sample_->createAudioProvider(provider) == 0 && provider && provider->isAudioFileValid()) {
        const int64_t total = provider->totalFrameCount();
        std::vector<int16_t> frames(2 * 4096);
        int64_t index = 0, firstAudible = -1, lastAudible = -1;
        provider->seekToRelativePosition(0.0);
        while (index < total) {
            uint32_t n = 4096;
            if (provider->readAudioSampleFrames(&n, frames.data()) != 0 || n == 0) break;
            for (uint32_t f = 0; f < n; ++f)
                if (std::abs(int(frames[2 * f])) > kSilenceLevel || std::abs(int(frames[2 * f + 1])) > kSilenceLevel) {
                    if (firstAudible < 0) firstAudible = index + f;
                    lastAudible = index + f;
                }
            index += n;
        }
        provider->closeFile();
        if (total > 0 && index > 0) {
            end = std::min(1.0, double(lastAudible + 1) / double(total));
            // An effect that is silence throughout plays from its start.
            if (firstAudible > 0) start = std::min(end, double(firstAudible) / double(total));
        }
    }
    audibleEnd_.store(end);
    audibleStart_.store(start);
}

bool PlayerEffect::finishIfDue(bool rearm) {
    if (stage_.load() != kPlaying) return false;
    Channel* player = effectPlaybackChannel();
    if (!player || player->mediaItem() != sample_) return false;
    // The player may have started late, or met missing audio: the timer waits for what is left.
    const double left =
        (audibleEndPosition() - player->getPlaybackPositionPercent()) * player->mt_totalDuration() - kFinishLeadSec;
    if (left > 0.0) {
        if (rearm) armFinish(left);
        return false;
    }
    int expected = kPlaying;
    if (!stage_.compare_exchange_strong(expected, kIdle)) return false;
    // The rest of the effect is silence: it plays out unheard while the deck starts, here on the
    // mixer's work thread (the main thread may be busy for a while with the screens).
    ChannelPtr keep = std::static_pointer_cast<Channel>(player->shared_from_this());
    finish(keep.get());
    return true;
}
