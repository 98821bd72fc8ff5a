#include "AudioUtils/ReadingBufferManager.h"

#include "Support/MachTimer.h"

std::unique_ptr<ReadingBufferManager> ReadingBufferManager::initWithTotalDuration(double seconds,
                                                                                  MixerChannelInfo* channel,
                                                                                  BufferManagerDelegate* delegate,
                                                                                  const std::string& name) {
    return std::make_unique<ReadingBufferManager>(buffersNecessaryForAudioDuration(seconds), channel, delegate, name);
}

OSStatus ReadingBufferManager::fillBufferAtPosition(double& p, ChannelAudioProvider* provider, bool reverse) {
    if (reverse || !provider) return platform::kAudioErrParam;
    const MachTimer timer;
    AudioFrameBuffer* neighbour = nullptr;
    SoundTouchSampleBuffer* buffer = nullptr;
    {
        std::lock_guard lock(_mMutex);
        auto it = lookupLocked(p);
        AudioFrameBuffer* found = it != _mBufferMap.end() ? it->second : nullptr;
        if (found && found->containsPosition(p, false)) {
            // Already buffered: move to the end of the run.
            AudioFrameBuffer* b = found;
            for (uint32_t i = 0; i < _mBufferCount && b->next(); ++i) b = b->next();
            p = b->endPosition();
            _mLastFilledBuffer = b;
            recordProcessingTime(timer, 0, false);
            return 0;
        }
        if (found && found->positionReached(p, false))
            neighbour = found;
        else if (_mLastFilledBuffer && _mLastFilledBuffer->positionReached(p, false))
            neighbour = _mLastFilledBuffer;
        // Pool elements are all SoundTouchSampleBuffers.
        buffer = static_cast<SoundTouchSampleBuffer*>(nextAvailableBuffer());
        if (!buffer) {
            recordProcessingTime(timer, 0, false);
            return kNoBufferAvailable;
        }
        // Make the buffer unreachable before its samples change: out of the map and the queues,
        // links cut on both sides, and not the one the next fill links to.
        cleanupBuffer(buffer, buffer->startPosition());
        buffer->setPrevious(nullptr);
        if (_mLastFilledBuffer == buffer) _mLastFilledBuffer = nullptr;
        if (neighbour == buffer) neighbour = nullptr;
    }

    if (provider->currentPosition() != p) provider->seekToRelativePosition(p);
    OSStatus st = buffer->readFromProvider(provider, true, audioFramesInSingleBuffer);

    {
        std::lock_guard lock(_mMutex);
        if (st == 0 && buffer->frameCount() > 0) {
            buffer->linkToNeighbour(neighbour, false);
            enterFilledBufferLocked(buffer);
            p = buffer->endPosition();
        } else {
            // Nothing usable arrived (an error, or the end of the audio): the buffer is free and
            // is offered first for the next fill.
            buffer->reset();
            buffer->setStartPosition(AudioFrameBuffer::kEmptyPosition);
            buffer->setEndPosition(AudioFrameBuffer::kEmptyPosition);
            _mReadQueue.prepend(buffer);
        }
    }
    recordProcessingTime(timer, buffer->frameCount(), false);
    return st;
}

OSStatus ReadingBufferManager::fill(uint32_t count, double& p, double target, ChannelAudioProvider* provider,
                                    bool reverse) {
    if (reverse) return platform::kAudioErrParam;
    for (uint32_t i = 0; i < count && p < target; ++i) {
        double before = p;
        OSStatus st = fillBufferAtPosition(p, provider, false);
        if (st != 0) return st;
        if (p == before) break;  // nothing more to read (past the audio's end)
    }
    return 0;
}
