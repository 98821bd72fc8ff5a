// BufferManager: a deck's fixed pool of frame buffers, the index from track position to buffer,
// and the orders in which buffers were filled and used up.
//
// Threads:
// - The deck's read thread fills buffers (ReadingBufferManager, ProcessingBufferManager) and
//   chooses buffers to reuse, under the manager's recursive mutex. Decoding and stretching run
//   outside it: a buffer is picked and forgotten under the lock, filled while nothing leads to
//   it, and entered and linked under the lock again.
// - The render thread reads (getFramesAtPosition). It never blocks: the last read buffer and the
//   links are followed without the lock, and the map lookup and the use bookkeeping take the
//   lock with try_lock; a busy lock counts as missing audio (silence, and a later retry).
// - Other threads (the mixer's work thread, the main thread at seeks) call reset and the
//   resetLast... operations, which take the lock.
// Nothing here waits for another thread while holding the lock. After construction nothing
// allocates except the map's nodes on the read thread (never on the render thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AudioUtils/BufferManagerDelegate.h"
#include "AudioUtils/SoundTouchSampleBuffer.h"
#include "Support/MachTimer.h"

class MixerChannelInfo;

class BufferManager {
public:
    static constexpr uint32_t audioFramesInSingleBuffer = 16384;
    static constexpr double audioDurationInSingleBuffer = 16384.0 / 44100.0;
    static constexpr uint32_t audioByteCostOfSingleBuffer = 65536;
    static constexpr uint32_t byteCostOfSingleBuffer = 65576;
    // ceil(seconds x 44100 / 16384) + 1: 45 s -> 123, 15 s -> 42.
    static uint32_t buffersNecessaryForAudioDuration(double seconds);

    // A pool of bufferCount buffers. The channel and the delegate (the deck) are not owned and
    // must outlive the manager; a null delegate allows every reuse.
    BufferManager(uint32_t bufferCount, MixerChannelInfo* channel, BufferManagerDelegate* delegate,
                  std::string debuggingName);
    virtual ~BufferManager();
    BufferManager(const BufferManager&) = delete;
    BufferManager& operator=(const BufferManager&) = delete;

    uint32_t bufferCount() const { return _mBufferCount; }
    // Element i of the pool (takes the lock; not for the render thread).
    SoundTouchSampleBuffer* getBufferAt(uint32_t i);
    const std::string& name() const { return _mName; }
    MixerChannelInfo* channel() const { return _mChannel; }

    // Any thread but the render thread (takes the lock). Holds nothing afterwards; no memory is freed.
    virtual void reset();
    void resetLastReadBuffer();
    virtual void resetLastFilledBuffer();
    virtual double processedAudioSpeedFactor() const { return 1.0; }
    virtual void setProcessedAudioSpeedFactor(double) {}

    double processingTimePerBatch() const { return _mProcessingTimePerBatch.load(); }
    double processingTimePerBuffer() const { return _mProcessingTimePerBuffer.load(); }
    double processingTimePerFrame() const { return _mProcessingTimePerFrame.load(); }

    // How much of the provider's track the pool can hold; *singleReadSpan = one buffer's span.
    double capacityForTrackFromProvider(ChannelAudioProvider* provider, double* singleReadSpan);
    // Read thread (takes the lock). Whether the buffered run from `from` reaches `to`;
    // *positionReached gets the run's far edge.
    bool isRangeCoveredFrom(double from, double to, bool reverse, double* positionReached = nullptr);

    // Render thread (also the remote-cue thread with registerReads off). The buffer holding p,
    // or null (also when the lock is busy).
    AudioFrameBuffer* getFirstBufferForReadingAt(double p, bool inReverse, bool registerReads = true);
    // Render thread. Copies up to n frames at p across linked buffers, moves p by them and
    // answers the count; the rest of the destination (all of it when nothing was found) is zeroed.
    uint32_t getFramesAtPosition(double& p, int16_t* intoBuffer, uint32_t ofSize, bool reverse,
                                 bool registerReads = true);

    // Record a use: the previous last read (processed) buffer goes to the end of the read queue.
    // registerBufferRead on the render thread is done through getFramesAtPosition (try_lock).
    void registerBufferRead(AudioFrameBuffer* buffer);
    void registerBufferProcessed(AudioFrameBuffer* buffer);

    // Read thread (takes the lock). A buffer that may be filled now, or null.
    AudioFrameBuffer* nextAvailableBuffer();
    // Caller holds the lock. Forgets the buffer (map entry at fromPosition, both queues).
    void cleanupBuffer(AudioFrameBuffer* buffer, double fromPosition);

    void lock() { _mMutex.lock(); }
    void unlock() { _mMutex.unlock(); }
    bool try_lock() { return _mMutex.try_lock(); }

    // Diagnostics and tests (take the lock, allocate: not for the render thread).
    AudioFrameBuffer* lastFilledBuffer();
    AudioFrameBuffer* lastReadBuffer() const { return _mLastReadBuffer.load(); }
    AudioFrameBuffer* lastProcessedBuffer();
    std::vector<AudioFrameBuffer*> readQueue();
    std::vector<AudioFrameBuffer*> writtenQueue();
    std::vector<std::pair<double, AudioFrameBuffer*>> bufferMap();  // descending keys
    // True when every pool element's links are paired and join touching frame ranges.
    bool linksAreConsistent();

protected:
    using BufferMap = std::map<double, AudioFrameBuffer*, std::greater<double>>;
    // Intrusive queue of buffers (oldest first); each buffer is in a queue at most once.
    struct Queue {
        AudioFrameBuffer* head = nullptr;
        AudioFrameBuffer* tail = nullptr;
        AudioFrameBuffer::QueueLinks AudioFrameBuffer::*links;
        explicit Queue(AudioFrameBuffer::QueueLinks AudioFrameBuffer::*l) : links(l) {}
        void append(AudioFrameBuffer* b);
        void prepend(AudioFrameBuffer* b);
        void remove(AudioFrameBuffer* b);
        void clear();
        bool empty() const { return head == nullptr; }
    };

    // Caller holds the lock: the map entry with the greatest start position not above p.
    BufferMap::iterator lookupLocked(double p) { return _mBufferMap.lower_bound(p); }
    // Caller holds the lock: index the buffer at its start position, record it as filled last.
    void enterFilledBufferLocked(AudioFrameBuffer* b);
    void recordProcessingTime(const MachTimer& timer, uint32_t frames, bool batch);
    bool delegateOnLoop() { return _mDelegate ? _mDelegate->onLoop() : false; }
    bool delegateCanOverwrite(AudioFrameBuffer* b) { return _mDelegate ? _mDelegate->canOverwriteBuffer(b) : true; }

    MixerChannelInfo* _mChannel;
    BufferManagerDelegate* _mDelegate;
    const uint32_t _mBufferCount;
    // Room for _mBufferCount elements, each made (constructed) the first time it is handed out,
    // in order: the first _mMadeBuffers are made. Guarded by the lock.
    std::unique_ptr<std::byte[]> _maBuffers;
    uint32_t _mMadeBuffers = 0;
    BufferMap _mBufferMap;
    Queue _mWrittenQueue{&AudioFrameBuffer::mWrittenQueueLinks};
    Queue _mReadQueue{&AudioFrameBuffer::mReadQueueLinks};
    uint32_t _mIdxCurrentWriteBuffer = 0;
    AudioFrameBuffer* _mLastFilledBuffer = nullptr;
    std::atomic<AudioFrameBuffer*> _mLastReadBuffer{nullptr};  // set by the render thread
    AudioFrameBuffer* _mLastProcessedBuffer = nullptr;
    std::string _mName;
    std::atomic<double> _mProcessingTimePerBatch{0};   // seconds
    std::atomic<double> _mProcessingTimePerBuffer{0};  // seconds
    std::atomic<double> _mProcessingTimePerFrame{0};   // seconds
    std::recursive_mutex _mMutex;
    uint64_t _mRunMarkEpoch = 0;

private:
    void allocateBuffers();
    // Caller holds the lock: element i, made now (with any before it not yet made) if it never was.
    SoundTouchSampleBuffer* elementLocked(uint32_t i);
    // Render side of registerBufferRead: never blocks; a busy lock leaves the last read buffer
    // as it is (the next call tries again).
    void tryRegisterBufferRead(AudioFrameBuffer* buffer);
    void registerUseLocked(AudioFrameBuffer* old);
};
