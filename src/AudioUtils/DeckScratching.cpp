/*
 * Holds a deck's speed in one atomic value and moves it towards a target in timed steps. Speed
 * changes go through setScratchSpeed, whose generation bump makes a pending step give up. A ramp
 * is a chain: accelerateScratch moves part of the way, then scheduleStep queues the next call with
 * a shorter period.
 */
#include "AudioUtils/DeckScratching.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/foundation/RunLoop.h"

std::atomic<double> DeckScratching::unitPeriodSec_{2.0};

DeckScratching::DeckScratching() : token_(std::make_shared<Token>()) {}

DeckScratching::~DeckScratching() {
    // A step that fires later finds the token dead; one that runs now finishes first.
    std::lock_guard<std::mutex> lock(token_->mutex);
    token_->alive = false;
}

void DeckScratching::setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

double DeckScratching::normalizeSpeed(double s) {
    // Tested first because clamp would pass a NaN through.
    if (std::isnan(s)) return 1.0;
    s = std::clamp(s, -kMaxSpeed, kMaxSpeed);
    // Snapping keeps exact comparisons with 1.0 and 0.0 usable: 1.0004 becomes 1.0, -0.03 becomes
    // 0.0.
    if (std::fabs(s - 1.0) < 0.001) return 1.0;
    if (std::fabs(s) < 0.05) return 0.0;
    return s;
}

void DeckScratching::cancelRamp() { generation_.fetch_add(1, std::memory_order_acq_rel); }

void DeckScratching::setScratchSpeed(double s) {
    cancelRamp();
    if (hooks_.resetSync) hooks_.resetSync();
    s = normalizeSpeed(s);
    scratching_.store(true, std::memory_order_release);
    speed_.store(s, std::memory_order_release);
    if (hooks_.resetCueing) hooks_.resetCueing();
}

void DeckScratching::accelerateScratchToSpeed(double speed, double seconds, bool toNormal) {
    ScratchAcceleration step(speed, seconds, toNormal);
    accelerateScratch(&step);
}

void DeckScratching::accelerateScratch(const ScratchAcceleration* step) {
    double target = step ? step->speedTarget() : 1.0;
    double period = step ? step->accelerationPeriod() : scratchSpringBackUnitPeriod();
    bool end = step ? step->endScratch() : false;
    double delta = speed() - target;
    if (delta != 0.0) {
        if (period >= kMinPeriodSec) {
            double d = std::fabs(delta);
            // Takes the larger of an even share of the distance and a third of it. From 0 to 1
            // over 2 s the share is 0.1, so the third wins and the speed becomes 0.333. With under
            // 0.2 s left the share is capped at the whole distance.
            double move = std::max(std::min(d / (period / kStepSec), d), d / 3.0);
            setScratchSpeed(delta > 0 ? speed() - move : speed() + move);
            // Must follow setScratchSpeed, whose generation bump would otherwise cancel this step
            // too.
            scheduleStep(ScratchAcceleration(target, period - kStepSec, end));
            return;
        }
        setScratchSpeed(target);
    }
    // Comes last because setScratchSpeed turns the flag on.
    if (end) scratching_.store(false, std::memory_order_release);
}

void DeckScratching::scheduleStep(const ScratchAcceleration& step) {
    uint64_t gen = generation_.load(std::memory_order_acquire);
    // The step's own reference keeps the mutex valid after this object is gone.
    std::shared_ptr<Token> token = token_;
    platform::RunLoop::current().performAfter(kStepSec, this, [this, token, gen, step] {
        std::lock_guard<std::mutex> lock(token->mutex);
        if (!token->alive || generation_.load(std::memory_order_acquire) != gen) return;
        // Runs with the token's mutex held, hooks included, so a hook must not destroy this object
        // here.
        accelerateScratch(&step);
    });
}

void DeckScratching::springScratchToNormal() {
    bool playing = hooks_.isPlaying ? hooks_.isPlaying() : false;
    double target = playing ? 1.0 : 0.0;
    double seconds = std::fabs(target - speed()) * scratchSpringBackUnitPeriod();
    accelerateScratchToSpeed(target, seconds, playing);
}

void DeckScratching::stopScratching() { accelerateScratchToSpeed(1.0, 0.0, true); }

double DeckScratching::absScratchSpeed() const { return std::fabs(speed()); }

std::string DeckScratching::getScratchRateText() const {
    double s = speed();
    if (s == 1.0) return "";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f scratch", s);
    return buf;
}

void DeckScratching::setScratchSpringBackUnitPeriod(double seconds) {
    if (std::isfinite(seconds) && seconds >= 0.0) unitPeriodSec_.store(seconds);
}

double DeckScratching::scratchSpringBackUnitPeriod() { return unitPeriodSec_.load(); }

double DeckScratching::speedForRenderCycle() {
    double s = speed();
    double a = std::fabs(s);
    // At speed 0 the resampler keeps its last rate; in reverse it gets the magnitude, and the
    // caller gets the sign.
    if (a != resamplerSpeed_ && a > 0.0) {
        // The transposer works in single precision, as the deck's speed field reaches it.
        resampler_.setRate(double(float(a)));
        resamplerSpeed_ = a;
    }
    return s;
}
