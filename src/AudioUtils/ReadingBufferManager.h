// ReadingBufferManager: fills buffers from an audio provider ahead of playback ("Raw audio").
// Threads as BufferManager: the fills run on the deck's read thread, decoding outside the lock.
#pragma once

#include <memory>

#include "AudioUtils/BufferManager.h"

class ReadingBufferManager : public BufferManager {
public:
    using BufferManager::BufferManager;
    // A manager whose pool holds `seconds` of audio.
    static std::unique_ptr<ReadingBufferManager> initWithTotalDuration(double seconds, MixerChannelInfo* channel,
                                                                       BufferManagerDelegate* delegate,
                                                                       const std::string& debuggingName);

    // Read thread. One fill at p, which moves to the end of the filled (or already buffered)
    // run. Answers the provider's status, or -2 when no buffer may be reused now. Fills run
    // forwards only: reverse answers kAudioErrParam and reads nothing.
    OSStatus fillBufferAtPosition(double& position, ChannelAudioProvider* fromProvider, bool reverse = false);
    // Read thread. Up to `count` fills while p is below the target; the first failure stops.
    OSStatus fill(uint32_t count, double& buffersAtPosition, double toPosition, ChannelAudioProvider* fromProvider,
                  bool reverse = false);

    static constexpr OSStatus kNoBufferAvailable = -2;
};
