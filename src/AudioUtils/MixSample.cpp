#include "AudioUtils/MixSample.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "AudioUtils/ChannelAudioProvider.h"
#include "AudioUtils/MusicMixer.h"
#include "Library/MediaItem.h"
#include "platform/foundation/RunLoop.h"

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
        if (loadNextOnDone_.load()) m->loadNextAutoMixTrack(fromA ? 0 : 1);
        m->playPause(target, true);
    }
    releasePlayer(player);
    if (m) m->setMixSampleInProgress(false);
    loadNextOnDone_.store(false);
    setMixInProgress(false);
    isPlaying_.store(false);
}

double MixSample::audibleEndPosition() {
    double known = audibleEnd_.load();
    if (known >= 0.0) return known;
    double end = 1.0;
    std::shared_ptr<ChannelAudioProvider> provider;
    if (sample_ && sample_->createAudioProvider(provider) == 0 && provider && provider->isAudioFileValid()) {
        const int64_t total = provider->totalFrameCount();
        std::vector<int16_t> frames(2 * 4096);
        int64_t index = 0, lastAudible = -1;
        provider->seekToRelativePosition(0.0);
        while (index < total) {
            uint32_t n = 4096;
            if (provider->readAudioSampleFrames(&n, frames.data()) != 0 || n == 0) break;
            for (uint32_t f = 0; f < n; ++f)
                if (std::abs(int(frames[2 * f])) > kSilenceLevel || std::abs(int(frames[2 * f + 1])) > kSilenceLevel)
                    lastAudible = index + f;
            index += n;
        }
        provider->closeFile();
        if (total > 0 && index > 0) end = std::min(1.0, double(lastAudible + 1) / double(total));
    }
    audibleEnd_.store(end);
    return end;
}

bool MixSample::finishIfAudiblePartEnded() {
    if (stage_.load() != kPlaying) return false;
    Channel* player = effectPlaybackChannel();
    if (!player || player->mediaItem() != sample_) return false;
    // This test runs once an interface tick and the transition then waits for the main thread's
    // turn: it starts that long before the audible end, so that the incoming deck is heard by the
    // time the effect falls silent (the effect's last moments play on over it).
    const double lengthSec = player->ot_totalDuration();
    const double lead = lengthSec > 0 ? kFinishLeadSec / lengthSec : 0.0;
    if (player->getPlaybackPositionPercent() < audibleEndPosition() - lead) return false;
    int expected = kPlaying;
    if (!stage_.compare_exchange_strong(expected, kIdle)) return false;
    // The rest of the effect is silence: it plays out unheard while the other deck starts. The
    // transition runs on the main thread, where an effect's end is always handled.
    auto self = std::static_pointer_cast<MixSample>(shared_from_this());
    ChannelPtr keep = std::static_pointer_cast<Channel>(player->shared_from_this());
    platform::performOnMainThread([self, keep] { self->finish(keep.get()); }, false);
    return true;
}
