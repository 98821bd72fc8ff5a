/*
 * Turns a run of source audio buffers into tempo-changed buffers placed on the same track-position
 * scale. processBuffersFromPosition walks the linked source buffers; for each one processBuffer
 * feeds the processor, tops up the output buffer in progress, then fills fresh ones from the pool
 * and enters them in the map. The processor can take input without giving output at once, so the
 * last source buffer, the last filled buffer and a pending start position carry over between
 * calls. They tell the next call whether it continues a run or must look its place up by position.
 */
#include "AudioUtils/ProcessingBufferManager.h"

#include <cmath>

#include "AudioUtils/SoundTouchBase.h"
#include "platform/foundation/Clock.h"

namespace {
// Positions up to this count as the track's start, where a new run is not moved back for the
// overlap.
constexpr double kTrackStartEpsilon = 1.1920928955078125e-07;
}

std::unique_ptr<ProcessingBufferManager> ProcessingBufferManager::initWithTotalDuration(
    double seconds, MixerChannelInfo* channel, BufferManagerDelegate* delegate, const std::string& name) {
    return std::make_unique<ProcessingBufferManager>(buffersNecessaryForAudioDuration(seconds), channel, delegate,
                                                     name);
}

void ProcessingBufferManager::reset() {
    BufferManager::reset();
    std::lock_guard lock(_mMutex);
    _mLastProcessingSourceBuffer = nullptr;
    _mLastProcessingStartPosition = -1.0;
}

// With no last filled buffer, the next processBuffer finds its output by position instead of
// continuing the old run. The pending start is cleared too, or it could pull the new run's output
// back to the old place.
void ProcessingBufferManager::resetLastFilledBuffer() {
    std::lock_guard lock(_mMutex);
    _mLastFilledBuffer = nullptr;
    _mLastProcessingSourceBuffer = nullptr;
    _mLastProcessingStartPosition = -1.0;
}

void ProcessingBufferManager::setProcessedAudioSpeedFactor(double factor) {
    _mProcessedAudioSpeedFactor.store(factor);
    // A factor of 1.0 gives 0, 2.0 gives about 6.02 and 0.5 about -6.02; zero or less has no
    // logarithm and gives 0.
    _mInaccuracyFactor.store(factor > 0.0 ? 20.0 * std::log10(factor) : 0.0);
}

uint64_t ProcessingBufferManager::processBuffersFromPosition(double& position, double toPosition,
                                                             BufferManager& source, SoundTouchBase& processor,
                                                             double& positionReached, bool reverse) {
    if (reverse) return 0;
    const uint64_t started = platform::hostTime();
    AudioFrameBuffer* src = nullptr;
    source.lock();
    src = source.getFirstBufferForReadingAt(position, false, false);
    source.unlock();
    uint64_t total = 0;
    // The source set is filled by this same thread, so its buffers cannot change while they are
    // processed; its lock is taken only for the bookkeeping.
    for (uint32_t visits = 0; src && visits < source.bufferCount(); ++visits) {
        total += processBuffer(src, position, processor, positionReached, false);
        source.registerBufferProcessed(src);
        // Progress is counted in source audio, so position advances even when the processor has
        // kept all its input and positionReached has not moved.
        position = src->endPosition();
        if (position >= toPosition) break;
        AudioFrameBuffer* next = src->next();
        // A linked buffer that does not contain the position reached would leave a gap in the
        // processor's input, so the batch ends here.
        if (next && !next->containsPosition(position, false)) break;
        src = next;
    }
    double elapsed = platform::hostTimeToSeconds(int64_t(platform::hostTime() - started));
    _mProcessingTimePerBatch.store(elapsed);
    if (total > 0) _mProcessingTimePerFrame.store(elapsed / double(total));
    return total;
}

uint32_t ProcessingBufferManager::feedProcessor(AudioFrameBuffer* src, SoundTouchBase& processor, double offset) {
    auto* buffer = static_cast<SoundTouchSampleBuffer*>(src);
    const uint32_t count = buffer->frameCount();
    const double d = buffer->frameDuration();
    const double a = std::fabs(offset);
    const double span = buffer->endPosition() - buffer->startPosition();
    if (count == 0 || !(d > 0.0) || !(a < span)) return 0;
    // Rounding down feeds a partly covered frame whole: with 100 frames of 0.001 each and an
    // offset of 0.0255, 25 frames are skipped and 75 fed. Samples are interleaved stereo, hence
    // the factor of 2 below.
    uint32_t skip = uint32_t(std::floor(a / d));
    if (skip >= count) return 0;
    uint32_t n = count - skip;
    processor.putSamples(buffer->samples + size_t(skip) * 2, n);
    return n;
}

uint32_t ProcessingBufferManager::receiveFromProcessor(SoundTouchSampleBuffer* buffer, SoundTouchBase& processor) {
    buffer->reset();  // frame count 0; positions are set when the buffer is placed
    const uint32_t cap = buffer->capacity();
    uint32_t got = 0;
    int emptyPasses = 0;
    // Empty passes are counted in total, not in a row: the second one ends the loop even if frames
    // came in between.
    while (got < cap && emptyPasses < 2) {
        uint32_t r = processor.receiveSamples(buffer->samples + size_t(got) * 2, cap - got);
        if (r == 0)
            ++emptyPasses;
        else
            got += r;
    }
    if (got > 0) buffer->commitAppendedFrames(got, false);
    return got;
}

uint32_t ProcessingBufferManager::appendFromProcessor(SoundTouchSampleBuffer* buffer, SoundTouchBase& processor) {
    const uint32_t cap = buffer->capacity();
    const uint32_t have = buffer->frameCount();
    uint32_t got = 0;
    int emptyPasses = 0;
    // The new frames go after the counted ones, where a concurrent reader does not look until
    // the count grows.
    while (have + got < cap && emptyPasses < 2) {
        uint32_t r = processor.receiveSamples(buffer->samples + size_t(have + got) * 2, cap - have - got);
        if (r == 0)
            ++emptyPasses;
        else
            got += r;
    }
    buffer->commitAppendedFrames(got, false);
    return got;
}

uint64_t ProcessingBufferManager::processBuffer(AudioFrameBuffer* src, double p, SoundTouchBase& processor,
                                                double& reached, bool reverse) {
    if (reverse || !src || src->frameCount() == 0) return 0;
    const uint64_t started = platform::hostTime();
    const double nearEdge = src->startPosition();
    const double farEdge = src->endPosition();
    const double srcD = src->frameDuration();
    double offset = p - nearEdge;

    // Already covered up to the source's end: account for the frames without processing.
    double coveredTo = reached;
    // The check writes to a copy, so reached keeps its value when the range turns out not to be
    // covered.
    if (isRangeCoveredFrom(p, farEdge, false, &coveredTo)) {
        reached = coveredTo;
        std::lock_guard lock(_mMutex);
        _mLastProcessingSourceBuffer = src;
        // Only the part from p onwards counts, rounded up: 0.125 of track left at 0.01 a frame
        // gives 13.
        return uint64_t(std::ceil(((farEdge - nearEdge) - offset) / srcD));
    }

    // The output buffer this call continues, if any.
    SoundTouchSampleBuffer* cont = nullptr;
    {
        std::lock_guard lock(_mMutex);
        // When the previous source buffer reaches p, the input is continuous and its output
        // belongs after the last filled buffer, wherever that ends.
        if (_mLastFilledBuffer && _mLastProcessingSourceBuffer && _mLastProcessingSourceBuffer->positionReached(p, false)) {
            cont = static_cast<SoundTouchSampleBuffer*>(_mLastFilledBuffer);
        } else {
            auto it = lookupLocked(p);
            AudioFrameBuffer* found = it != _mBufferMap.end() ? it->second : nullptr;
            if (found && found->containsPosition(p, false)) {
                cont = static_cast<SoundTouchSampleBuffer*>(found);
                // The output here already runs past p, so feeding starts at its end: for a source
                // buffer from 0.25 and output ending at 0.30, offset becomes 0.05 and that much
                // input is skipped.
                p = found->endPosition();
                offset = p - nearEdge;
            } else if (found && found->positionReached(p, false)) {
                cont = static_cast<SoundTouchSampleBuffer*>(found);
            }
        }
        _mLastProcessingSourceBuffer = src;
    }

    const uint32_t fed = feedProcessor(src, processor, offset);
    if (farEdge >= 1.0) processor.flush();  // the track's last buffer: push the tail through

    bool produced = false;
    if (cont && !cont->isFull()) {
        uint32_t added = appendFromProcessor(cont, processor);
        if (added > 0) {
            produced = true;
            // Fresh buffers filled below follow on from the topped-up one.
            p = cont->endPosition();
            reached = p;
            std::lock_guard lock(_mMutex);
            _mLastFilledBuffer = cont;
        }
    }

    // Fresh output buffers.
    SoundTouchSampleBuffer* fresh[kMaxFreshBuffers];
    int freshCount = 0;
    int emptyAttempts = 0;
    while (emptyAttempts < 2 && freshCount < kMaxFreshBuffers) {
        auto* b = static_cast<SoundTouchSampleBuffer*>(nextAvailableBuffer());
        // The pool may offer the very buffer being continued; refilling it would destroy frames
        // that are already placed.
        if (!b || b == cont) break;
        {
            // Unreachable before its samples change: out of the map and queues, links cut.
            std::lock_guard lock(_mMutex);
            cleanupBuffer(b, b->startPosition());
            b->setPrevious(nullptr);
            // A later call must not continue or link to a buffer whose contents are about to be
            // replaced.
            if (_mLastFilledBuffer == b) _mLastFilledBuffer = nullptr;
            if (_mLastProcessedBuffer == b) _mLastProcessedBuffer = nullptr;
        }
        uint32_t got = receiveFromProcessor(b, processor);
        if (got == 0) {
            ++emptyAttempts;
            std::lock_guard lock(_mMutex);
            b->setStartPosition(AudioFrameBuffer::kEmptyPosition);
            b->setEndPosition(AudioFrameBuffer::kEmptyPosition);
            _mReadQueue.prepend(b);  // offered first next time
            break;
        }
        fresh[freshCount++] = b;
        if (got < b->capacity()) break;  // the processor is drained
    }

    if (freshCount > 0) {
        produced = true;
        // Output that arrives late belongs to the earliest input still waiting. If a source buffer
        // from 0.10 gave nothing and the next, from 0.12, gives the first output, that output is
        // placed from 0.10.
        if (_mLastProcessingStartPosition >= 0.0 && _mLastProcessingStartPosition < p) p = _mLastProcessingStartPosition;
        // Track span of one output frame: a source frame of 0.001 at factor 2.0 makes it 0.002.
        const double d = srcD * processedAudioSpeedFactor();
        // For example, an overlap of 400 frames with d 0.00001 at factor 2.0 moves the start back
        // by about 0.024; at factor 1.0 the inaccuracy is 0 and nothing moves.
        if (!cont || !cont->positionReached(p, false)) {
            // A new run: the stretcher's first output overlaps the input it was fed by the
            // overlap length, scaled by how inaccurate placement is at this speed.
            if (p > kTrackStartEpsilon && timeStretching())
                p -= double(processor.getOverlapLength()) * d * inaccuracyFactor();
        }
        // Tested again because p may have moved since; without a link the first fresh buffer
        // starts a separate run.
        AudioFrameBuffer* link = cont && cont->positionReached(p, false) ? cont : nullptr;
        for (int i = 0; i < freshCount; ++i) {
            SoundTouchSampleBuffer* b = fresh[i];
            std::lock_guard lock(_mMutex);
            // Each buffer starts where the one before ended and gets its positions before it
            // enters the map, so a lookup there cannot meet it with old ones.
            double end = b->placeFromStart(p, d, link);
            enterFilledBufferLocked(b);
            reached = end;
            p = end;
            link = b;
        }
    }

    double elapsed = platform::hostTimeToSeconds(int64_t(platform::hostTime() - started));
    _mProcessingTimePerBuffer.store(elapsed);
    if (fed > 0) _mProcessingTimePerFrame.store(elapsed / double(fed));
    {
        std::lock_guard lock(_mMutex);
        if (!produced) {
            // Only the first call without output sets this, so several in a row keep the earliest
            // start; any output clears it.
            if (_mLastProcessingStartPosition < 0.0) _mLastProcessingStartPosition = nearEdge + offset;
        } else {
            _mLastProcessingStartPosition = -1.0;
        }
    }
    return fed;
}
