/*
 * Keeps the doubly linked chain of audio buffers and the relative span each one covers. Placing a
 * buffer derives one edge from the other, the frame count and the duration of a frame, stores
 * both, then links the neighbour. Appending goes through the same placement, so a grown buffer is
 * relinked as well.
 */
#include "AudioUtils/AudioFrameBuffer.h"

#include <cmath>

namespace {
// A chain longer than this is a link cycle: stop walking.
constexpr uint32_t kMaxChainWalk = 1u << 20;
}  // namespace

void AudioFrameBuffer::reset() {
    setPrevious(nullptr);  // cuts both sides, keeping the neighbours' links paired
    mStartFrame.store(0);
    mStartPosition.store(kEmptyPosition);
    mEndPosition.store(kEmptyPosition);
}

double AudioFrameBuffer::frameDuration() const {
    uint32_t n = frameCount();
    if (n == 0) return 0.0;
    return (endPosition() - startPosition()) / double(n);
}

bool AudioFrameBuffer::isAtStartPosition(double p) const { return std::fabs(p - startPosition()) < kPositionEpsilon; }

bool AudioFrameBuffer::isAtEndPosition(double p) const { return std::fabs(p - endPosition()) < kPositionEpsilon; }

uint64_t AudioFrameBuffer::chainFrameCount(uint32_t* bufferCount, double* lastEnd) const {
    uint64_t frames = 0;
    uint32_t count = 0;
    double end = endPosition();
    // With a link cycle the walk ends after 1048576 buffers, and the totals then count the same
    // buffers repeatedly.
    for (const AudioFrameBuffer* b = this; b && count < kMaxChainWalk; b = b->next()) {
        frames += b->frameCount();
        end = b->endPosition();
        ++count;
    }
    if (bufferCount) *bufferCount = count;
    if (lastEnd) *lastEnd = end;
    return frames;
}

// The span is half-open on the side being travelled towards, so touching buffers never both claim
// their shared edge: with 0.2 to 0.3 and 0.3 to 0.4, position 0.3 belongs to the second going
// forward and to the first in reverse.
bool AudioFrameBuffer::containsPosition(double p, bool reverse) const {
    if (reverse) return startPosition() < p && p <= endPosition();
    return startPosition() <= p && p < endPosition();
}

void AudioFrameBuffer::setPrevious(AudioFrameBuffer* b) {
    if (b == this) return;
    AudioFrameBuffer* oldPrev = mPrevious.load();
    if (oldPrev && oldPrev->mNext.load() == this) oldPrev->mNext.store(nullptr);
    mPrevious.store(nullptr);
    AudioFrameBuffer* oldNext = mNext.load();
    if (oldNext && oldNext->mPrevious.load() == this) oldNext->mPrevious.store(nullptr);
    mNext.store(nullptr);
    if (!b) return;
    AudioFrameBuffer* bNext = b->mNext.load();
    if (bNext && bNext->mPrevious.load() == b) bNext->mPrevious.store(nullptr);
    mPrevious.store(b);
    b->mNext.store(this);  // last: publishes this buffer to readers coming from b
}

void AudioFrameBuffer::setNext(AudioFrameBuffer* b) {
    if (b == this) return;
    AudioFrameBuffer* oldNext = mNext.load();
    if (oldNext && oldNext->mPrevious.load() == this) oldNext->mPrevious.store(nullptr);
    mNext.store(nullptr);
    AudioFrameBuffer* oldPrev = mPrevious.load();
    if (oldPrev && oldPrev->mNext.load() == this) oldPrev->mNext.store(nullptr);
    mPrevious.store(nullptr);
    if (!b) return;
    AudioFrameBuffer* bPrev = b->mPrevious.load();
    if (bPrev && bPrev->mNext.load() == b) bPrev->mNext.store(nullptr);
    mNext.store(b);
    // Stored last, after this buffer's own link, for readers going backwards from b.
    b->mPrevious.store(this);
}

AudioFrameBuffer* AudioFrameBuffer::neighbourContaining(double p, bool reverse) const {
    if (!positionReached(p, reverse)) return nullptr;
    AudioFrameBuffer* n = reverse ? previous() : next();
    if (n && n->containsPosition(p, reverse)) return n;
    return nullptr;
}

double AudioFrameBuffer::placeFromStart(double start, double d, AudioFrameBuffer* link) {
    double end = start + double(frameCount()) * d;
    mStartPosition.store(start);
    mEndPosition.store(end);
    // Linked after the positions are stored, so a reader arriving through the link finds the new
    // span. This also cuts the buffer's next link.
    setPrevious(link);
    return end;
}

double AudioFrameBuffer::placeFromEnd(double end, double d, AudioFrameBuffer* link) {
    double start = end - double(frameCount()) * d;
    mEndPosition.store(end);
    mStartPosition.store(start);
    setNext(link);
    return start;
}

void AudioFrameBuffer::commitAppendedFrames(uint32_t n, bool reverse) {
    if (n == 0) return;
    // Taken before the count grows, because the old span divided by the new count would be too
    // small: 100 frames over 0.1 give 0.001 each, so 50 more widen the span to 0.15. An empty
    // buffer gives 0 and keeps no width.
    const double d = frameDuration();
    setFrameCount(frameCount() + n);
    if (reverse)
        placeFromEnd(endPosition(), d, next());
    else
        placeFromStart(startPosition(), d, previous());
}

// Left and right keep their order within a frame: for n = 3, frame 0 of dst takes src[4] and
// src[5]. The two ranges must not overlap, since early writes would replace samples still to be
// read.
uint32_t AudioFrameBuffer::copyFramesReversed(int16_t* dst, const int16_t* src, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        dst[2 * i] = src[2 * (n - 1 - i)];
        dst[2 * i + 1] = src[2 * (n - 1 - i) + 1];
    }
    return n;
}
