#include "Library/AnalysisChunkRing.h"

AnalysisChunkRing::AnalysisChunkRing() : slots_(kSlots) {
    for (auto& slot : slots_) slot.samples.resize(size_t(kChunkFrames) * 2);
}

AnalysisChunkRing::Chunk* AnalysisChunkRing::slotToFill() {
    std::unique_lock lock(lock_);
    space_.wait(lock, [&] { return stopped_ || published_ - released_ < kSlots; });
    if (stopped_) return nullptr;
    Chunk* slot = &slots_[published_ % kSlots];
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
    if (stopped_ || released_ >= published_) return nullptr;
    return &slots_[released_ % kSlots];
}

void AnalysisChunkRing::release() {
    {
        std::lock_guard lock(lock_);
        released_ += 1;
    }
    space_.notify_one();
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
