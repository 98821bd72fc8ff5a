/*
 * Keeps the waiting frames as one contiguous run from begin_ to end_, appended to at the end,
 * taken from at the start, and slid to the front only when the tail is too short.
 */
#include "AudioUtils/FrameFifo.h"

#include <algorithm>
#include <cstring>

FrameFifo::FrameFifo(uint32_t capacityFrames)
    : data_(new short[size_t(capacityFrames) * kChannels]()), capacity_(capacityFrames) {}

short* FrameFifo::ptrEnd(uint32_t frames) {
    if (frames > freeFrames()) return nullptr;
    // With capacity 100, begin_ 60 and end_ 90, a request for 20 finds 10 at the tail, so the 30
    // waiting frames move.
    if (capacity_ - end_ < frames) {
        uint32_t n = numFrames();
        std::memmove(data_.get(), ptrBegin(), size_t(n) * kChannels * sizeof(short));
        begin_ = 0;
        end_ = n;
    }
    return data_.get() + size_t(end_) * kChannels;
}

void FrameFifo::commit(uint32_t n) { end_ += std::min(n, capacity_ - end_); }

uint32_t FrameFifo::put(const short* frames, uint32_t n) {
    n = std::min(n, freeFrames());
    if (n == 0) return 0;
    short* dst = ptrEnd(n);
    std::memcpy(dst, frames, size_t(n) * kChannels * sizeof(short));
    end_ += n;
    return n;
}

uint32_t FrameFifo::receive(short* destination, uint32_t n) {
    n = std::min(n, numFrames());
    std::memcpy(destination, ptrBegin(), size_t(n) * kChannels * sizeof(short));
    return drop(n);
}

uint32_t FrameFifo::drop(uint32_t n) {
    n = std::min(n, numFrames());
    begin_ += n;
    // Rewinding an emptied queue regains the whole tail without a memmove.
    if (begin_ == end_) begin_ = end_ = 0;
    return n;
}
