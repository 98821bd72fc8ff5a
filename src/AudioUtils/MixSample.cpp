#include "AudioUtils/MixSample.h"

#include <algorithm>

#include "AudioUtils/MusicMixer.h"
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
    cancelFinish();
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
    armFinish(std::max(0.0, (audibleEndPosition() - audibleStartPosition()) * lengthSec - kFinishLeadSec));
}
