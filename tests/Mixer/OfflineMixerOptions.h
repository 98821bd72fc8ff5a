// Mixer options for engine tests: no settings store, the given deck options, and the offline
// backend, which the test pulls cycle by cycle. The backend made at each graph set-up is stored in
// the test's own field, which must outlive the mixer.
#pragma once

#include <memory>
#include <utility>

#include "AudioUtils/MusicMixer.h"
#include "platform/audio/OfflineAudioBackend.h"

namespace decktest {

inline MusicMixer::Options offlineMixerOptions(std::shared_ptr<platform::OfflineAudioBackend>& backend,
                                               ChannelOptions channelOptions) {
    MusicMixer::Options o;
    o.useSettings = false;
    o.channelOptions = std::move(channelOptions);
    o.backendFactory = [&backend]() -> std::shared_ptr<platform::AudioBackend> {
        backend = std::make_shared<platform::OfflineAudioBackend>();
        return backend;
    };
    return o;
}

}  // namespace decktest
