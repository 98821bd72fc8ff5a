#include "AudioUtils/MixSample.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "AudioUtils/ChannelAudioProvider.h"
#include "AudioUtils/MusicMixer.h"
#include "Library/MediaItem.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

void MixSample::start() {
    if (!audiblePartMeasured())
        if (MusicMixer* m = mixer(); m && !m->audioTimersThread().isCurrentThread() &&
                                     m->audioTimersThread().isRunning()) {
            auto self = std::static_pointer_cast<MixSample>(shared_from_this());
            m->performOnMixerThread([self] { self->start(); });
            return;
        }
    if (!startEffect()) {
        setMixInProgress(true);
        if (MusicMixer* m = mixer()) {
            m->setMixSampleInProgress(true);
            m->playPause(sourceChannelNumber(), false);
        }
        finish(effectPlaybackChannel());
    }
}

bool MixSample::startEffect() {
    MusicMixer* m = mixer();
    Channel* player = m ? m->getChannel(2) : nullptr;
    if (!m || !player) return false;
    isPlaying_.store(false);
    m->setMixSampleInProgress(true);
    setMixInProgress(true);
    auto self = std::static_pointer_cast<MixSample>(shared_from_this());
    stage_.store(kWaitingForReady);
    // The source deck plays on: the player's "ready" stops it (effectStarted).
    if (!cueEffectOn(*player, self, audibleStartPosition())) {
        stage_.store(kIdle);
        m->setMixSampleInProgress(false);
        setMixInProgress(false);
        return false;
    }
    return true;
}

void MixSample::finish(Channel* player) {
    cancelHandOver();
    MusicMixer* m = mixer();
    if (m) {
        bool fromA = sourceChannelNumber() == 0;
        int target = fromA ? 1 : 0;
        // Already stopped when the effect played; not when the effect never started.
        m->playPause(sourceChannelNumber(), false);
        m->setFaderPosition(m->targetXFaderPositionForChannel(target));
        // The other deck is heard first; the refill's load is only asked for here.
        m->playPause(target, true);
        QV_LOG("transition sample \"%s\" over: deck %c plays", name().c_str(),
               char('A' + target));
        if (loadNextOnDone_.load()) m->loadNextAutoMixTrack(fromA ? 0 : 1);
    }
    releasePlayer(player);
    if (m) m->setMixSampleInProgress(false);
    loadNextOnDone_.store(false);
    setMixInProgress(false);
    isPlaying_.store(false);
}

void MixSample::effectStarted() {
    isPlaying_.store(true);
    // The player was set playing just before this: the render cycle that finds the source deck
    // stopped finds the player playing (the bus of a deck renders before the player's), so the
    // source is heard until the effect's first sound, and then fades out over a few
    // milliseconds rather than being cut mid-wave.
    if (MusicMixer* m = mixer()) m->fadeOutAndStop(sourceChannelNumber());
    // The player starts the effect from where its sound begins with its next render cycle.
    Channel* player = effectPlaybackChannel();
    const double lengthSec = player ? player->mt_totalDuration() : 0.0;
    armHandOver(std::max(0.0, (audibleEndPosition() - audibleStartPosition()) * lengthSec - kFinishLeadSec));
}

void MixSample::armHandOver(double delaySec) {
    MusicMixer* m = mixer();
    if (!m) return;
    std::weak_ptr<MixSample> weak = std::static_pointer_cast<MixSample>(shared_from_this());
    platform::TimerPtr timer = m->audioTimersThread().addTimer(delaySec, [weak] {
        if (auto self = weak.lock()) self->handOverIfDue(true);
    });
    if (!timer) return;
    std::lock_guard<std::mutex> l(timerMutex_);
    if (handOverTimer_) handOverTimer_->invalidate();
    handOverTimer_ = std::move(timer);
}

void MixSample::cancelHandOver() {
    std::lock_guard<std::mutex> l(timerMutex_);
    if (handOverTimer_) handOverTimer_->invalidate();
    handOverTimer_.reset();
}

double MixSample::audibleStartPosition() {
    measureAudiblePart();
    return audibleStart_.load();
}

double MixSample::audibleEndPosition() {
    measureAudiblePart();
    return audibleEnd_.load();
}

void MixSample::measureAudiblePart() {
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

bool MixSample::finishIfAudiblePartEnded() { return handOverIfDue(false); }

bool MixSample::handOverIfDue(bool rearm) {
    if (stage_.load() != kPlaying) return false;
    Channel* player = effectPlaybackChannel();
    if (!player || player->mediaItem() != sample_) return false;
    // The player may have started late, or met missing audio: the timer waits for what is left.
    const double left =
        (audibleEndPosition() - player->getPlaybackPositionPercent()) * player->mt_totalDuration() - kFinishLeadSec;
    if (left > 0.0) {
        if (rearm) armHandOver(left);
        return false;
    }
    int expected = kPlaying;
    if (!stage_.compare_exchange_strong(expected, kIdle)) return false;
    // The rest of the effect is silence: it plays out unheard while the other deck starts, here
    // on the mixer's work thread (the main thread may be busy for a while with the screens).
    ChannelPtr keep = std::static_pointer_cast<Channel>(player->shared_from_this());
    finish(keep.get());
    return true;
}
