#include "AudioUtils/MixSample.h"

#include "AudioUtils/MusicMixer.h"

void MixSample::start() {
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
    if (!cueEffectOn(*player, self)) {
        stage_.store(kIdle);
        m->setMixSampleInProgress(false);
        setMixInProgress(false);
        return false;
    }
    m->playPause(sourceChannelNumber(), false);
    return true;
}

void MixSample::finish(Channel* player) {
    MusicMixer* m = mixer();
    if (m) {
        bool fromA = sourceChannelNumber() == 0;
        int target = fromA ? 1 : 0;
        m->setFaderPosition(m->targetXFaderPositionForChannel(target));
        if (loadNextOnDone_.load()) m->loadNextTrack(fromA ? 0 : 1, false);
        m->playPause(target, true);
    }
    releasePlayer(player);
    if (m) m->setMixSampleInProgress(false);
    loadNextOnDone_.store(false);
    setMixInProgress(false);
    isPlaying_.store(false);
}
