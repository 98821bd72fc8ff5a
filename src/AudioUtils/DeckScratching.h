// DeckScratching: a deck's scratch speed and the ramps that spring it back after the finger lets go.
//
// Threads:
// - The speed is one atomic double. Any thread may set it (the mixer's work thread normally does,
//   from the "scratchSpeed" notification); the render thread reads it once per render cycle
//   (speedForRenderCycle) so a cycle sees one speed throughout.
// - Ramp steps run on the run loop of the thread that started the ramp (the mixer's work thread),
//   0.2 s apart, on the shared clock (virtual in tests). Every speed change bumps a generation
//   counter; a step that finds the counter moved does nothing, so a new speed from the finger
//   cancels a running ramp from any thread at once.
// - The resampler belongs to the render thread (whoever holds the deck's scratch lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "AudioUtils/ScratchAcceleration.h"
#include "AudioUtils/ScratchResampler.h"

class DeckScratching {
public:
    // What the owning deck must do when the speed changes.
    struct Hooks {
        std::function<void()> resetSync;           // any scratch ends synchronisation (both decks)
        std::function<void()> resetCueing;         // the remote-cue position starts over
        std::function<bool()> isPlaying;           // the deck's play state
    };

    static constexpr double kMaxSpeed = 6.0;
    static constexpr double kStepSec = 0.2;  // time between ramp steps
    static constexpr double kMinPeriodSec = 1.1920928955078125e-7;

    DeckScratching();
    ~DeckScratching();
    DeckScratching(const DeckScratching&) = delete;
    DeckScratching& operator=(const DeckScratching&) = delete;

    void setHooks(Hooks hooks);

    // The speed as the deck stores it: NaN -> 1, limited to +-6, within 0.001 of 1 -> 1, else
    // within 0.05 of 0 -> 0.
    static double normalizeSpeed(double s);

    // Any thread. Cancels pending ramp steps, ends synchronisation, stores the normalised speed,
    // marks the deck scratching and restarts the remote-cue position.
    void setScratchSpeed(double s);
    // Any thread with a run loop; ramps to the speed over the seconds.
    void accelerateScratchToSpeed(double speed, double seconds, bool toNormal = false);
    // One ramp step (nil: towards 1.0 over the unit period).
    void accelerateScratch(const ScratchAcceleration* step);
    // Ramps to 1 (playing) or 0 (stopped) over |target - speed| x the unit period.
    void springScratchToNormal();
    // Speed 1 at once; the scratch ends.
    void stopScratching();
    // Cancels pending ramp steps without changing the speed (any thread).
    void cancelRamp();

    double speed() const { return speed_.load(std::memory_order_acquire); }
    bool scratching() const { return scratching_.load(std::memory_order_acquire); }
    void setScratching(bool on) { scratching_.store(on, std::memory_order_release); }
    bool scratchStopped() const { return speed() == 0.0; }
    bool scratchNormal() const { return speed() == 1.0; }
    bool scratchReverse() const { return speed() < 0.0; }
    double absScratchSpeed() const;
    // "" at speed 1, else "%.3f scratch".
    std::string getScratchRateText() const;

    // Class-wide spring-back unit period in seconds (2.0 until the settings replace it).
    static void setScratchSpringBackUnitPeriod(double seconds);
    static double scratchSpringBackUnitPeriod();

    // Render thread: the speed for this cycle; tunes the resampler when the speed changed.
    double speedForRenderCycle();
    ScratchResampler& resampler() { return resampler_; }

private:
    struct Token {
        std::mutex mutex;
        bool alive = true;
    };
    void scheduleStep(const ScratchAcceleration& step);

    std::atomic<double> speed_{1.0};
    std::atomic<bool> scratching_{false};
    std::atomic<uint64_t> generation_{0};
    std::shared_ptr<Token> token_;
    Hooks hooks_;
    ScratchResampler resampler_;
    double resamplerSpeed_ = 1.0;  // render thread only

    static std::atomic<double> unitPeriodSec_;
};
