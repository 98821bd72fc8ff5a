/*
 * Keeps a fixed pool of sample buffers circulating between the code that fills them and the code
 * that reads them. A filled buffer enters a map keyed by its start position and the written queue;
 * once reading or processing moves past it, it joins the read queue, where the search for a
 * reusable buffer looks first. The mutex guards the map, the queues and the pool. The
 * frame-copying path only tries that lock and otherwise relies on the atomic last read buffer and
 * the links between neighbours, so it never waits. Methods ending in "Locked" leave the locking to
 * their caller.
 */
#include "AudioUtils/BufferManager.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>


namespace {
constexpr double kEmpty = AudioFrameBuffer::kEmptyPosition;
}  // namespace

// --- Queue

void BufferManager::Queue::append(AudioFrameBuffer* b) {
    // The member pointer selects which set of links in the buffer this queue uses, so one buffer
    // can stand in the written and the read queue at once.
    auto& l = b->*links;
    // Appending a queued buffer moves it to the end. The removal must come before tail is read, or
    // a buffer that already was the tail would be linked to itself.
    if (l.queued) remove(b);
    l.prev = tail;
    l.next = nullptr;
    l.queued = true;
    if (tail)
        (tail->*links).next = b;
    else
        head = b;
    tail = b;
}

void BufferManager::Queue::prepend(AudioFrameBuffer* b) {
    auto& l = b->*links;
    if (l.queued) remove(b);
    l.prev = nullptr;
    l.next = head;
    l.queued = true;
    if (head)
        (head->*links).prev = b;
    else
        tail = b;
    head = b;
}

void BufferManager::Queue::remove(AudioFrameBuffer* b) {
    auto& l = b->*links;
    // Makes removal harmless for a buffer that is not queued, so cleanupBuffer() can call it on
    // both queues without asking.
    if (!l.queued) return;
    if (l.prev)
        (l.prev->*links).next = l.next;
    else
        head = l.next;
    if (l.next)
        (l.next->*links).prev = l.prev;
    else
        tail = l.prev;
    l = AudioFrameBuffer::QueueLinks{};
}

void BufferManager::Queue::clear() {
    while (head) remove(head);
}

// --- BufferManager

uint32_t BufferManager::buffersNecessaryForAudioDuration(double seconds) {
    if (!(seconds > 0)) return 1;
    // Rounds up and adds one, since a span that starts inside a buffer reaches into one more: a
    // span 2.5 buffers long gives 3 + 1 = 4.
    return uint32_t(std::ceil(seconds * 44100.0 / double(audioFramesInSingleBuffer))) + 1;
}

BufferManager::BufferManager(uint32_t bufferCount, MixerChannelInfo* channel, BufferManagerDelegate* delegate,
                             std::string debuggingName)
    : _mChannel(channel), _mDelegate(delegate), _mBufferCount(bufferCount), _mName(std::move(debuggingName)) {
    allocateBuffers();
    reset();
}

BufferManager::~BufferManager() {
    // The storage is raw bytes, so freeing it runs no destructors. Only the elements made so far
    // may be destroyed; the rest were never constructed.
    for (uint32_t i = 0; i < _mMadeBuffers; ++i) elementLocked(i)->~SoundTouchSampleBuffer();
}

void BufferManager::allocateBuffers() {
    // Room for the pool, not yet touched: each element is made when it is first handed out (by the
    // thread that fills it, which writes its samples next), so making a deck's pools on the main
    // thread touches none of their megabytes. Every element is 64 KiB: making them all here wrote a
    // header on a page of its own for each (hundreds of first touches of fresh memory per deck),
    // and pools are far larger than most tracks need. A buffer's samples are first written by the
    // read thread that fills it, and nothing reads a frame that was not filled.
    static_assert(alignof(SoundTouchSampleBuffer) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    // Plain new[] leaves the bytes unwritten; std::make_unique would zero them and so touch every
    // page.
    _maBuffers.reset(new std::byte[size_t(_mBufferCount) * sizeof(SoundTouchSampleBuffer)]);
}

// Elements are made in index order without gaps, so _mMadeBuffers alone tells which exist: with 2
// made, asking for index 5 makes 2 to 5. The index is not checked here; callers keep it below
// _mBufferCount.
SoundTouchSampleBuffer* BufferManager::elementLocked(uint32_t i) {
    auto at = [this](uint32_t k) { return _maBuffers.get() + size_t(k) * sizeof(SoundTouchSampleBuffer); };
    // Each element starts with links null, start frame 0 and positions -0.1, as a new buffer does.
    for (; _mMadeBuffers <= i; ++_mMadeBuffers) new (at(_mMadeBuffers)) SoundTouchSampleBuffer;
    return std::launder(reinterpret_cast<SoundTouchSampleBuffer*>(at(i)));
}

SoundTouchSampleBuffer* BufferManager::getBufferAt(uint32_t i) {
    std::lock_guard lock(_mMutex);
    return i < _mBufferCount ? elementLocked(i) : nullptr;
}

// Returns the pool to its starting state but keeps the elements already made, which are handed out
// again from index 0. The queues are emptied first because clearing them walks the links stored in
// the buffers.
void BufferManager::reset() {
    std::lock_guard lock(_mMutex);
    _mIdxCurrentWriteBuffer = 0;
    _mLastFilledBuffer = nullptr;
    _mLastReadBuffer.store(nullptr);
    _mLastProcessedBuffer = nullptr;
    _mBufferMap.clear();
    _mWrittenQueue.clear();
    _mReadQueue.clear();
    setProcessedAudioSpeedFactor(1.0);
    for (uint32_t i = 0; i < _mMadeBuffers; ++i) elementLocked(i)->reset();
}

// Forgets the buffer without putting it in the read queue, unlike a registered move to another
// buffer. The next read then has to find its buffer through the map.
void BufferManager::resetLastReadBuffer() {
    std::lock_guard lock(_mMutex);
    _mLastReadBuffer.store(nullptr);
}

void BufferManager::resetLastFilledBuffer() {
    std::lock_guard lock(_mMutex);
    _mLastFilledBuffer = nullptr;
}

double BufferManager::capacityForTrackFromProvider(ChannelAudioProvider* provider, double* singleReadSpan) {
    // The spans are whatever positions the provider gives for one buffer's and for the whole
    // pool's frame count; the caller may pass null for the first.
    if (singleReadSpan) *singleReadSpan = provider->positionOfFrame(audioFramesInSingleBuffer);
    return provider->positionOfFrame(int64_t(_mBufferCount) * audioFramesInSingleBuffer);
}

// Finds the buffer at one end of the range and follows its neighbours to see how far the unbroken
// run goes. positionReached is set even when the run falls short, but stays untouched when no
// buffer holds the starting position.
bool BufferManager::isRangeCoveredFrom(double from, double to, bool reverse, double* positionReached) {
    std::lock_guard lock(_mMutex);
    auto it = lookupLocked(from);
    if (it == _mBufferMap.end()) return false;
    AudioFrameBuffer* b = it->second;
    if (it->first != from && !b->containsPosition(from, reverse)) return false;
    // The bound ends the walk even if the links form a ring.
    for (uint32_t i = 0; i < _mBufferCount; ++i) {
        AudioFrameBuffer* n = reverse ? b->previous() : b->next();
        if (!n) break;
        b = n;
    }
    double edge = reverse ? b->startPosition() : b->endPosition();
    if (positionReached) *positionReached = edge;
    return reverse ? edge <= to : edge >= to;
}

// Tries the last read buffer and its neighbour first, which needs no lock and suits continuous
// playback; only a jump needs the map. A null answer can also mean that the lock was taken, and
// then the last read buffer is left as it was.
AudioFrameBuffer* BufferManager::getFirstBufferForReadingAt(double p, bool reverse, bool registerReads) {
    if (AudioFrameBuffer* last = _mLastReadBuffer.load()) {
        if (last->containsPosition(p, reverse)) return last;
        AudioFrameBuffer* n = reverse ? last->previous() : last->next();
        if (n && n->containsPosition(p, reverse)) return n;
    }
    std::unique_lock lock(_mMutex, std::try_to_lock);
    if (!lock.owns_lock()) return nullptr;  // the read thread is busy with the map: missing audio
    AudioFrameBuffer* result = nullptr;
    auto it = lookupLocked(p);
    if (it != _mBufferMap.end()) {
        AudioFrameBuffer* found = it->second;
        // The map runs from the largest start position to the smallest, so the next entry is the
        // buffer that starts earlier.
        auto smaller = std::next(it);
        if (found->containsPosition(p, reverse))
            result = found;
        else if (smaller != _mBufferMap.end())
            result = smaller->second->containsPosition(p, reverse) ? smaller->second : nullptr;
        else
            result = found->neighbourContaining(p, reverse);
    } else if (!_mBufferMap.empty()) {
        // p lies before every buffer: only the one-frame slack of the first buffer can hold it.
        AudioFrameBuffer* first = _mBufferMap.rbegin()->second;
        if (first->containsPosition(p, reverse)) result = first;
    }
    // Reading has left the old buffer for a place not yet filled. nextAvailableBuffer() skips the
    // last read buffer, so keeping it here would withhold it from reuse.
    if (!result && registerReads) {
        AudioFrameBuffer* old = _mLastReadBuffer.load();
        registerUseLocked(old);
        _mLastReadBuffer.store(nullptr);
    }
    return result;
}

uint32_t BufferManager::getFramesAtPosition(double& p, int16_t* dst, uint32_t n, bool reverse, bool registerReads) {
    uint32_t copied = 0;
    AudioFrameBuffer* b = getFirstBufferForReadingAt(p, reverse, registerReads);
    for (uint32_t visits = 0; b && copied < n && visits < _mBufferCount; ++visits) {
        copied += b->getFrames(p, dst + size_t(copied) * 2, n - copied, reverse);
        if (registerReads) tryRegisterBufferRead(b);
        b = reverse ? b->previous() : b->next();
    }
    // A frame is two 16-bit samples, 4 bytes. With 300 of 512 frames copied, 848 bytes from dst +
    // 600 become silence, while the return value still reports 300.
    if (copied < n) std::memset(dst + size_t(copied) * 2, 0, size_t(n - copied) * 4);
    return copied;
}

void BufferManager::registerUseLocked(AudioFrameBuffer* old) {
    if (old) _mReadQueue.append(old);  // removes an earlier occurrence first
}

void BufferManager::registerBufferRead(AudioFrameBuffer* buffer) {
    AudioFrameBuffer* old = _mLastReadBuffer.load();
    if (buffer == old) return;
    std::lock_guard lock(_mMutex);
    // Loaded again under the lock, since the value compared above may have changed before the lock
    // was obtained.
    registerUseLocked(_mLastReadBuffer.load());
    _mLastReadBuffer.store(buffer);
}

void BufferManager::tryRegisterBufferRead(AudioFrameBuffer* buffer) {
    AudioFrameBuffer* old = _mLastReadBuffer.load();
    if (buffer == old) return;
    if (!old) {
        // With no earlier buffer there is nothing to queue, so the lock is not needed.
        _mLastReadBuffer.store(buffer);
        return;
    }
    std::unique_lock lock(_mMutex, std::try_to_lock);
    // The old buffer simply stays registered, and a later read tries again.
    if (!lock.owns_lock()) return;
    registerUseLocked(_mLastReadBuffer.load());
    _mLastReadBuffer.store(buffer);
}

void BufferManager::registerBufferProcessed(AudioFrameBuffer* buffer) {
    std::lock_guard lock(_mMutex);
    if (buffer == _mLastProcessedBuffer) return;
    registerUseLocked(_mLastProcessedBuffer);
    _mLastProcessedBuffer = buffer;
}

// Chooses in order of least loss: a buffer not handed out since the reset, then one already read,
// then the oldest written one outside the run being played. The chosen buffer keeps its place in
// the map and queues; cleanupBuffer() takes it out. Null means that nothing can be given up now.
AudioFrameBuffer* BufferManager::nextAvailableBuffer() {
    std::lock_guard lock(_mMutex);
    if (_mIdxCurrentWriteBuffer < _mBufferCount) return elementLocked(_mIdxCurrentWriteBuffer++);

    // The render thread copies from the last read buffer without the lock: never hand it out.
    AudioFrameBuffer* reading = _mLastReadBuffer.load();
    for (AudioFrameBuffer* e = _mReadQueue.head; e; e = (e->*_mReadQueue.links).next) {
        // A buffer that is read a second time can still stand in this queue from its first
        // reading.
        if (e == reading) continue;
        if (e == _mLastFilledBuffer && delegateOnLoop()) return e;
        if (delegateCanOverwrite(e)) return e;
    }

    if (_mWrittenQueue.empty()) {
        // Nothing is waiting in the written queue, so handing out restarts at index 0 and the next
        // call continues at 1.
        _mIdxCurrentWriteBuffer = 1;
        return elementLocked(0);
    }

    // Mark the run being read: the last read (else last processed) buffer and what follows it.
    const uint64_t mark = ++_mRunMarkEpoch;
    AudioFrameBuffer* start = reading ? reading : _mLastProcessedBuffer;
    uint32_t walked = 0;
    for (AudioFrameBuffer* b = start; b && walked < _mBufferCount; b = b->next(), ++walked) b->mRunMark = mark;
    for (AudioFrameBuffer* e = _mWrittenQueue.head; e; e = (e->*_mWrittenQueue.links).next) {
        if (e == reading) continue;
        // Buffers outside the marked run go without a question; those inside it only with the
        // delegate's consent.
        if (e->mRunMark != mark || delegateCanOverwrite(e)) return e;
    }
    return nullptr;
}

void BufferManager::cleanupBuffer(AudioFrameBuffer* buffer, double fromPosition) {
    std::lock_guard lock(_mMutex);
    if (fromPosition != kEmpty) {
        auto it = _mBufferMap.find(fromPosition);
        // Another buffer may since have been entered at the same position. If A and then B were
        // filled at 0.25, the map holds B, and cleaning up A must not erase it.
        if (it != _mBufferMap.end() && it->second == buffer) _mBufferMap.erase(it);
    }
    _mReadQueue.remove(buffer);
    _mWrittenQueue.remove(buffer);
}

void BufferManager::enterFilledBufferLocked(AudioFrameBuffer* b) {
    // The start position must be set before this call because it is the key; an older entry at the
    // same position is replaced. Appending keeps the queue's head the oldest fill.
    _mBufferMap[b->startPosition()] = b;
    _mLastFilledBuffer = b;
    _mWrittenQueue.append(b);
}

void BufferManager::recordProcessingTime(const MachTimer& timer, uint32_t frames, bool batch) {
    const double elapsed = timer.elapsedSec();
    if (batch)
        _mProcessingTimePerBatch.store(elapsed);
    else
        _mProcessingTimePerBuffer.store(elapsed);
    // A call with 0 frames keeps the previous per-frame time and avoids a division by zero. For
    // example, 0.002 s for 4000 frames stores 0.0000005 s.
    if (frames > 0) _mProcessingTimePerFrame.store(elapsed / double(frames));
}

AudioFrameBuffer* BufferManager::lastFilledBuffer() {
    std::lock_guard lock(_mMutex);
    return _mLastFilledBuffer;
}

AudioFrameBuffer* BufferManager::lastProcessedBuffer() {
    std::lock_guard lock(_mMutex);
    return _mLastProcessedBuffer;
}

// Returns a snapshot: the order may change once the lock is released, and the buffers still belong
// to the pool.
std::vector<AudioFrameBuffer*> BufferManager::readQueue() {
    std::lock_guard lock(_mMutex);
    std::vector<AudioFrameBuffer*> out;
    for (AudioFrameBuffer* e = _mReadQueue.head; e; e = (e->*_mReadQueue.links).next) out.push_back(e);
    return out;
}

std::vector<AudioFrameBuffer*> BufferManager::writtenQueue() {
    std::lock_guard lock(_mMutex);
    std::vector<AudioFrameBuffer*> out;
    for (AudioFrameBuffer* e = _mWrittenQueue.head; e; e = (e->*_mWrittenQueue.links).next) out.push_back(e);
    return out;
}

std::vector<std::pair<double, AudioFrameBuffer*>> BufferManager::bufferMap() {
    std::lock_guard lock(_mMutex);
    return {_mBufferMap.begin(), _mBufferMap.end()};
}

bool BufferManager::linksAreConsistent() {
    std::lock_guard lock(_mMutex);
    for (uint32_t i = 0; i < _mMadeBuffers; ++i) {
        AudioFrameBuffer* b = elementLocked(i);
        if (AudioFrameBuffer* n = b->next()) {
            if (n->previous() != b) return false;
            // Linked buffers must also adjoin in the track: if this one's end frame index is 8192,
            // the next must start at frame 8192. Buffers without frames are exempt.
            if (n->frameCount() > 0 && b->frameCount() > 0 && n->startFrame() != b->endFrameIndex()) return false;
        }
        if (AudioFrameBuffer* p = b->previous())
            if (p->next() != b) return false;
    }
    return true;
}
