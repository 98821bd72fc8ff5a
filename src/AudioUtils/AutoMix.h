// AutoMix: watches the deck being heard and, as it nears its end, starts the other deck, slides
// the crossfader across and then refills the faded-out deck with the playlist's next track.
//
// Threads: everything here runs on the mixer's audio-timers thread: the test (after every
// interface tick), the preparation, the animation timer on that thread's run loop and the refill
// (through the library, which takes its own lock). animateAutoMixTo may also be called from
// another thread: it hands the start over to the mixer thread, so one thread owns every animation.
// The animation runs on the monotonic host clock (the virtual clock in tests).
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "platform/foundation/RunLoop.h"

class MusicMixer;
class Channel;

class AutoMix : public std::enable_shared_from_this<AutoMix> {
public:
    static constexpr double kAnimationStepSec = 0.15;
    static constexpr int kNoTarget = 1000;

    struct Options {
        // The settings; default: the settings store's "autoMixOn" and "autoMixDur".
        std::function<bool()> autoMixOn;
        std::function<double()> autoMixDuration;  // seconds
        // The refill of a faded-out deck; default: the library's next auto-mix item.
        std::function<void(int channel)> loadNextTrack;
    };

    // Installs the periodic test on the mixer.
    static std::shared_ptr<AutoMix> create(const std::shared_ptr<MusicMixer>& mixer, Options options);
    ~AutoMix();

    // Mixer thread.
    void testForAutoMix();
    bool tryAutoMixFrom(Channel* source, bool force);
    void initAutoMixFrom(Channel* source, Channel* target, const double* outTime);
    void animateAutoMixTo(double to);
    void updateAutoMix();
    void endAutoMix();
    void stopAutoMixingOps();

    bool autoMixInProgress() const { return inProgress_.load(); }
    double autoMixDuration() const { return durationSec_.load(); }
    int autoMixTargetTrack() const { return targetTrack_.load(); }
    int completedMixes() const { return completed_.load(); }

private:
    AutoMix(const std::shared_ptr<MusicMixer>& mixer, Options options);

    std::weak_ptr<MusicMixer> mixer_;
    Options options_;
    std::atomic<bool> inProgress_{false};
    std::atomic<double> durationSec_{0.0};
    std::atomic<int> targetTrack_{kNoTarget};
    std::atomic<int> completed_{0};
    bool loadTrackOnFaderAnimationEnd_ = false;  // mixer thread
    double from_ = 0.0, to_ = 0.0;               // crossfader positions; mixer thread
    uint64_t startHostTime_ = 0;                  // ns; mixer thread
    platform::TimerPtr timer_;                    // mixer thread
};
