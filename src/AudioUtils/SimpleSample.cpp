#include "AudioUtils/SimpleSample.h"

#include "AudioUtils/Channel.h"

void SimpleSample::start() {
    Channel* player = effectPlaybackChannel();
    if (!player) return;
    if (!cueEffectOn(*player)) {
        // Nothing to hear: the player stays silent rather than "playing" a track it cannot read.
        player->setPlaying(false);
        return;
    }
    player->setPlaying(true);
}
