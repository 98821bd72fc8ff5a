/*
 * Collects output frames in a ring and turns them into one loudness figure on a separate thread.
 * pushFrames fills the ring and now and then signals wake_; the metering loop then drains the ring
 * into scratch_ and computes the level from that copy. meteringLock_ guards the ring, head_ and
 * count_, while results leave through atomics. Hooks must be set before the thread starts, since
 * they are read without a lock.
 */
#include "AudioUtils/LoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/foundation/Thread.h"

std::atomic<int> LoudnessMeter::meterMode_{0};

LoudnessMeter::LoudnessMeter()
    : ring_(kFifoCapacityFrames * 2, 0), scratch_(kFifoCapacityFrames * 2, 0) {}

LoudnessMeter::~LoudnessMeter() { stopThread(); }

void LoudnessMeter::setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

void LoudnessMeter::startThread(const std::string& name) {
    if (thread_.joinable()) return;
    stopping_.store(false);
    thread_ = std::thread([this, name] {
        platform::setCurrentThreadName(name);
        updateLoudnessLevelProc();
    });
}

void LoudnessMeter::stopThread() {
    if (!thread_.joinable()) return;
    // Set before the signal, so the woken thread sees it and leaves its loop; otherwise it would
    // wait again and join would hang.
    stopping_.store(true);
    wake_.signal();
    thread_.join();
}

void LoudnessMeter::updateLoudnessLevelProc() {
    while (wake_.wait()) {
        if (stopping_.load()) break;
        measureLoudnessLevel();
    }
}

bool LoudnessMeter::pushFrames(const int16_t* frames, size_t count) {
    {
        std::unique_lock<std::mutex> lock(meteringLock_, std::try_to_lock);
        if (lock.owns_lock()) {
            // Only the newest second of audio can matter to the next measurement.
            if (count >= kFifoCapacityFrames) {
                frames += (count - kFifoCapacityFrames) * 2;
                count = kFifoCapacityFrames;
            }
            size_t tail = (head_ + count_) % kFifoCapacityFrames;
            // A block may wrap: with the tail at 44050, 512 frames split into 50 at the end of the
            // ring and 462 at its start.
            size_t first = std::min(count, kFifoCapacityFrames - tail);
            std::memcpy(ring_.data() + tail * 2, frames, first * 2 * sizeof(int16_t));
            std::memcpy(ring_.data(), frames + first * 2, (count - first) * 2 * sizeof(int16_t));
            size_t total = count_ + count;
            if (total > kFifoCapacityFrames) {
                // The copy has already overwritten the oldest frames, so head_ skips as many as
                // were lost: a total of 44200 moves it on by 100.
                head_ = (head_ + (total - kFifoCapacityFrames)) % kFifoCapacityFrames;
                total = kFifoCapacityFrames;
            }
            count_ = total;
        }
    }
    // The count is tested before this block is added. With blocks of 512, nine calls reach 4608
    // and the tenth signals. Blocks skipped for a busy lock count too.
    if (packetsSincLastLoudnessUpdate_ < kUpdateLoudnessDeltaPackets) {
        packetsSincLastLoudnessUpdate_ += uint32_t(count);
        return false;
    }
    packetsSincLastLoudnessUpdate_ = 0;
    signalMeasureLoudness();
    return true;
}

void LoudnessMeter::signalMeasureLoudness() { wake_.signal(); }

size_t LoudnessMeter::fifoFrames() const {
    std::lock_guard<std::mutex> lock(meteringLock_);
    return count_;
}

void LoudnessMeter::measureLoudnessLevel() {
    if (hooks_.canMeasure && !hooks_.canMeasure()) {
        // The frames stay for when the channel sounds again; the ring's bound keeps them in check.
        currentLoudness_.store(0.0, std::memory_order_relaxed);
        return;
    }
    size_t n;
    {
        std::lock_guard<std::mutex> lock(meteringLock_);
        n = count_;
        // With no new frames the previous loudness stands, and the RMS division below never sees
        // zero samples.
        if (n == 0) return;
        size_t first = std::min(n, kFifoCapacityFrames - head_);
        std::memcpy(scratch_.data(), ring_.data() + head_ * 2, first * 2 * sizeof(int16_t));
        std::memcpy(scratch_.data() + first * 2, ring_.data(), (n - first) * 2 * sizeof(int16_t));
        head_ = 0;
        count_ = 0;
    }
    double level;
    if (meterMode() == 1) {
        int peak = 0;
        // Widening to int first lets -32768 become 32768, which 16 bits cannot hold.
        for (size_t i = 0; i < n * 2; ++i) peak = std::max(peak, std::abs(int(scratch_[i])));
        level = peak;
    } else {
        double sum = 0.0;
        for (size_t i = 0; i < n * 2; ++i) sum += double(scratch_[i]) * double(scratch_[i]);
        // The mean runs over both channels' samples, hence 2 * n; a steady 16384 gives a loudness
        // of 0.5 in either mode.
        level = std::sqrt(sum / double(2 * n));
    }
    double loudness = level * kScale;
    currentLoudness_.store(loudness, std::memory_order_relaxed);
    if (loudness > lastMaxLoudness_.load(std::memory_order_relaxed)) {
        lastMaxLoudness_.store(loudness, std::memory_order_relaxed);
        lastMaxLoudnessHostTime_.store(hooks_.lastFetchHostTime ? hooks_.lastFetchHostTime() : 0,
                                       std::memory_order_relaxed);
    } else if (lastMaxLoudness_.load(std::memory_order_relaxed) != 0.0) {
        lastMaxLoudness_.store(0.0, std::memory_order_relaxed);
    }
}

void LoudnessMeter::setMeterMode(int mode) { meterMode_.store(mode); }
int LoudnessMeter::meterMode() { return meterMode_.load(); }
