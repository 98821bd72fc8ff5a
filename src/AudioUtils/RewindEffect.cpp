#include "AudioUtils/RewindEffect.h"

#include "AudioUtils/MusicMixer.h"

void RewindEffect::start() {
    setMixInProgress(true);
    MusicMixer* m = mixer();
    Channel* player = m ? m->getChannel(2) : nullptr;
    auto self = std::static_pointer_cast<RewindEffect>(shared_from_this());
    stage_.store(kWaitingForReady);
    bool cued = player && cueEffectOn(*player, self);
    if (m) {
        m->playPause(sourceChannelNumber(), false);
        if (Channel* deck = m->getChannel(sourceChannelNumber())) deck->setPlaybackPositionPercent(0.0);
    }
    // Without a playable effect the rewind is over at once: the deck starts again from its
    // beginning instead of waiting, paused, for reports that will never come.
    if (!cued && stage_.exchange(kIdle) != kIdle) finish(player);
}

void RewindEffect::effectStarted() { finishIfDue(true); }

void RewindEffect::finish(Channel* player) {
    cancelFinish();
    if (MusicMixer* m = mixer()) m->playPause(sourceChannelNumber(), true);
    releasePlayer(player);
    setMixInProgress(false);
}
