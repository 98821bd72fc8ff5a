// Mixer options for engine tests: no settings store, the given deck options, and the offline
// backend, which the test pulls cycle by cycle. The backend made at each graph set-up is stored in
// the test's own field, which must outlive the mixer.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "AudioUtils/MixerRunLoopThread.h"
#include "AudioUtils/MusicMixer.h"
#include "platform/audio/OfflineAudioBackend.h"
#include "platform/foundation/RunLoop.h"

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

// Lets both mixer threads finish what the last cycles started and the main thread deliver what
// they posted, round after round until a whole round finds nothing to do. An empty perform on a
// thread is no barrier: a pass serves its queued calls before the slots the render thread fired,
// so the perform can return before the read or report it was meant to wait for; and a fired slot
// can queue more on another thread or on the main thread. Without withMainThread the main thread
// serves nothing (it stands for one kept busy by the screens).
inline void settleMixerThreads(MusicMixer& mixer, bool withMainThread = true) {
    for (int round = 0; round < 100; ++round) {
        int served = 0;
        for (MixerRunLoopThread* t : {&mixer.uiTimersThread(), &mixer.audioTimersThread()})
            t->perform([&served] { served += platform::RunLoop::current().runUntilIdle(); }, true);
        if (withMainThread) served += platform::RunLoop::main().runUntilIdle();
        if (served == 0) return;
    }
    ADD_FAILURE() << "the mixer's threads keep finding work";
}

}  // namespace decktest
