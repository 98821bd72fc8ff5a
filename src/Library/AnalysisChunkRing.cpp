/*
 * Two running totals drive the ring: published_ minus released_ is the number of slots in use, and
 * each total modulo kSlots picks the slot to write or read. The lock guards the totals and flags,
 * not the samples, because a slot belongs to one side at a time.
 */
#include "Library/AnalysisChunkRing.h"

AnalysisChunkRing::AnalysisChunkRing() : slots_(kSlots) {}

AnalysisChunkRing::Chunk* AnalysisChunkRing::slotToFill() {
    std::unique_lock lock(lock_);
    if (published_ - released_ >= kSlots) {
        writerWaits_ = true;
        // With published_ at 20 and released_ at 4 all 16 slots are taken; the wait ends when
        // released_ reaches 12.
        space_.wait(lock, [&] { return stopped_ || published_ - released_ <= kSlots / 2; });
        writerWaits_ = false;
    }
    if (stopped_) return nullptr;
    Chunk* slot = &slots_[published_ % kSlots];
    lock.unlock();
    if (!slot->samples) slot->samples = std::make_unique_for_overwrite<float[]>(size_t(kChunkFrames) * 2);
    slot->frameCount = 0;
    return slot;
}

void AnalysisChunkRing::publish() {
    {
        std::lock_guard lock(lock_);
        published_ += 1;
    }
    data_.notify_one();
}

void AnalysisChunkRing::finish() {
    {
        std::lock_guard lock(lock_);
        finished_ = true;
    }
    data_.notify_one();
}

const AnalysisChunkRing::Chunk* AnalysisChunkRing::next() {
    std::unique_lock lock(lock_);
    data_.wait(lock, [&] { return stopped_ || finished_ || released_ < published_; });
    // After finish() the chunks already published are still delivered; stop() abandons them.
    if (stopped_ || released_ >= published_) return nullptr;
    return &slots_[released_ % kSlots];
}

void AnalysisChunkRing::release() {
    bool wake = false;
    {
        std::lock_guard lock(lock_);
        released_ += 1;
        wake = writerWaits_ && published_ - released_ <= kSlots / 2;
    }
    if (wake) space_.notify_one();
}

void AnalysisChunkRing::stop() {
    {
        std::lock_guard lock(lock_);
        stopped_ = true;
    }
    space_.notify_all();
    data_.notify_all();
}

bool AnalysisChunkRing::stopped() const {
    std::lock_guard lock(lock_);
    return stopped_;
}
