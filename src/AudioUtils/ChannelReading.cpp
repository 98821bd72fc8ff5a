// Channel: the read thread's work (the read decision, the reading pass, the stretch processors)
// and every seek.
//
// The reading pass runs under the channel lock; decoding and stretching happen there, never under
// _scratchLock. What the render thread reads is handed over under _scratchLock in three short
// steps: a completed seek (the fetch position), a stream change (the fetch-set pair and the
// crossfade) and the reset of a stretched set it might still read.
#include <algorithm>
#include <cmath>

#include "AudioUtils/Channel.h"
#include "AudioUtils/ChannelAudioProvider.h"
#include "AudioUtils/MixerChannelContainer.h"
#include "AudioUtils/ProcessingBufferManager.h"
#include "AudioUtils/ReadingBufferManager.h"
#include "AudioUtils/SoundTouchBase.h"
#include "AudioUtils/SoundTouchProcessor.h"
#include "Library/Beat.h"
#include "Library/Beats.h"
#include "Library/MediaItem.h"
#include "Support/Utils.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

// --- Derived values ------------------------------------------------------------------------------

double Channel::singleBufferCapacity() const {
    BufferManager* set = mBufferManagerForPacketFetching.load();
    double factor = set ? set->processedAudioSpeedFactor() : 1.0;
    return mBufferSingleReadCapacity.load() * factor;
}

// The deck's settings judged as a stream's are (with stretching off the pitch only shows the
// tempo's): judged by the pitch, a BPM reset went through a stream of the track at its own speed
// first, and the next pass's switch to the plain track cut that change's crossfade short.
bool Channel::originalSampleTiming() const { return StreamSettings{tempo(), pitch(), timeStretchDisabled()}.original(); }

double Channel::packetFetchPositionForefront() const {
    if (mBufferManagerForPacketFetching.load() != mRawAudioBufferManager.get()) return mCompletedFileProcessPosition.load();
    return mCurrentFileReadPosition.load();
}

ProcessingBufferManager* Channel::currentStretchedAudioBufferManager() const {
    return stretched_[currentStretched_].get();
}

bool Channel::referenceForPass(ChannelAudioTimeReference& ref) const {
    ChannelAudioTimeReference t = mTargetTimeReference.load();
    if (t.isSet()) {
        ref = t;
        return true;
    }
    t = mTimeReference.load();
    if (t.isSet()) {
        ref = t;
        return true;
    }
    return false;
}

// --- Read requests -------------------------------------------------------------------------------

void Channel::signalFileRead(bool force) {
    if (_mConditionWaitThreadActive.load()) {
        if (force) _forceRead.store(true);
        {
            // Taken only to order the flag with the thread's check; the pass itself never holds it.
            std::lock_guard<std::mutex> l(_readFileConditionMutex);
            _readFromFileFlag.store(true);
        }
        _readFileCondition.notify_one();
    } else if (!stopping_.load()) {
        // Without a read thread the caller's thread stands in for it and decides the same way,
        // so a channel driven inline reads as far ahead as a threaded one and no further (a
        // stopped thread's reads are not made).
        readFromFileIfNecessaryOrForced(force);
    }
}

void Channel::signalFileRead() {
    signalFileRead(false);
    loopBack();
}

void Channel::readFromFileIfNecessaryOrForced(bool forced) {
    if (!haveValidTrack()) return;
    std::unique_lock<std::recursive_mutex> l(lock_);
    // A stream change that waited for a crossfade the deck has stopped hearing is taken up too.
    if (forced || seekPending() || (swapStretchBuffers_.load() && !streamChangeMustWait())) {
        l.unlock();
        readFromFile();
        return;
    }
    if (readStartForRepeat()) return;
    // Reading keeps to the loop's range only once playback has got there: after a seek to before
    // the loop (the cue button, a rewind) it reads on towards the loop as without one, or the deck
    // would play what was read before the seek and then stand "playing" silence.
    if (onLoop() && mCurrentPacketFetchPosition.load() >= loopSnapshot().startPos) {
        LoopSnapshot s = loopSnapshot();
        BufferManager* set = mBufferManagerForPacketFetching.load();
        double reached = s.startPos;
        bool covered = set->isRangeCoveredFrom(s.startPos, s.endPos + singleBufferCapacity(), false, &reached);
        if (covered) return;
        if (!s.positionInLoop(mCurrentFileReadPosition.load())) {
            mCurrentFileReadPosition.store(reached);
            mCurrentFileProcessPosition.store(reached);
        }
        l.unlock();
        readFromFile();
        return;
    }
    double p = originalSampleTiming() ? mCurrentFileReadPosition.load() : mCurrentFileProcessPosition.load();
    double f = std::min(1.0, std::max(mCurrentPacketFetchPosition.load(), mCurrentCueingPacketFetchPosition.load()));
    bool read = readDecision(p, f, singleBufferCapacity());
    l.unlock();
    if (read) readFromFile();
}

bool Channel::repeatWrapArmed() const {
    return number_ != 2 && repeatAtEnd_.load(std::memory_order_acquire) && !loopSnapshot().on &&
           mBufferManagerForPacketFetching.load() == mRawAudioBufferManager.get() && !mInXFade.load() &&
           !swapStretchBuffers_.load();
}

bool Channel::readStartForRepeat() {
    // Caller holds lock_. Only once everything up to the end is read and the wrap is near: the
    // start's buffers are then the newest of the set, and the played ones before the end are
    // reused first, so they are still there when playback comes round.
    if (!repeatWrapArmed() || !originalSampleTiming() || !mProvider) return false;
    const double end = std::min(1.0, audioEndPosition());
    const double single = singleBufferCapacity();
    const double fetch = mCurrentPacketFetchPosition.load();
    if (mCurrentFileReadPosition.load() < end || fetch > end || end - fetch > 8.0 * single) return false;
    const double want = std::min(end, 4.0 * single);
    if (!mRawAudioBufferManager->isRangeCoveredFrom(0.0, want, false)) {
        double at = 0.0;
        mRawAudioBufferManager->fill(4, at, want, mProvider.get(), false);
    }
    return true;
}

bool Channel::readDecision(double p, double f, double single) {
    double ahead = p - f;
    if (ahead < 0.0) return true;   // playback is past what was read
    if (p >= 1.0) return false;     // everything up to the end is read
    return 8.0 * single > ahead;    // less than eight buffers ready ahead of playback
}

// --- The reading pass ------------------------------------------------------------------------------

void Channel::readFromFile() {
    std::lock_guard<std::recursive_mutex> l(lock_);
    if (!providerValid_.load() || !mProvider) return;
    const bool orig = originalSampleTiming();
    ChannelAudioTimeReference ref;
    const bool haveRef = referenceForPass(ref);
    const double length = mt_totalDuration();
    const uint64_t now = outputHostTime();
    const double single = mBufferSingleReadCapacity.load();
    const bool looping = onLoop();
    const LoopSnapshot loopNow = loopSnapshot();

    // Raw reading.
    int count = 2;
    double readPos = mCurrentFileReadPosition.load();
    if (readPos < 1.0) {
        if (haveRef) {
            double p = std::min(1.0, timeReferencePositionAtHostTime(ref, now, length));
            if (p - 0.125 * single > readPos) {
                readPos = p - 0.125 * single;
                mCurrentFileProcessPosition.store(readPos);
            }
            count = std::max(2, int(std::ceil((p - readPos) / single)) + 1);
        }
        // Forced passes (every tempo change asks for one) read on from wherever reading got to;
        // without a bound a run of them reads so far ahead that the set recycles the buffers at
        // the play position, which the next stretched run is made from.
        double fetch = std::max(mCurrentPacketFetchPosition.load(), mCurrentCueingPacketFetchPosition.load());
        double ahead = std::max(fetch, mCurrentFileProcessPosition.load()) + double(8 + count) * single;
        double target = looping ? loopNow.endPos + count * single : std::min(1.0, ahead);
        const double before = readPos;
        OSStatus st = mRawAudioBufferManager->fill(count, readPos, target, mProvider.get(), false);
        mCurrentFileReadPosition.store(readPos);
        // Nothing more decodes before the track's end (a damaged or cut-off file): the audio ends
        // here, and so does playback, so that the deck is never left playing silence.
        const bool endOfAudio = st == 0 ? readPos == before : st != ReadingBufferManager::kNoBufferAvailable;
        if (endOfAudio && readPos < target && readPos < mAudioEndPosition.load()) {
            mAudioEndPosition.store(readPos, std::memory_order_release);
            if (mCurrentFileProcessPosition.load() > readPos) mCurrentFileProcessPosition.store(readPos);
        }
    }

    // Stretching. A tempo or pitch change's request is taken before the tempo is read again: a
    // change that comes while this pass runs (a load's pass, say) asks anew and is served by the
    // next pass, instead of being cleared with the stream of the tempo before it. While the last
    // change's crossfade is heard the request waits, and the run heard goes on being made at its
    // own settings (a seek meanwhile is stretched at them).
    const bool waits = streamChangeMustWait();
    const bool swap = !waits && swapStretchBuffers_.exchange(false, std::memory_order_seq_cst);
    if (swap) stream_ = {tempo(), pitch(), timeStretchDisabled()};
    const bool origNow = swap || waits ? stream_.original() : orig;
    bool toRaw = false;
    bool stretch = true;
    if (swap) {
        resetSoundTouch();
        if (origNow) {
            stretch = false;
        } else {
            if (count > 1) --count;
            resetSoundTouch();
            swapStretchedSets();
            // The new run starts an eighth of a buffer before the play position, as a seek's does:
            // the stretcher's first output is placed up to an overlap away from where its input
            // began (after it, below normal tempo), and the run must already hold the frames at
            // the play position when playback switches over to it. The position now, not the one
            // at the change: a change that waited for a crossfade may have seen a seek since.
            double atChange = mCurrentPacketFetchPosition.load();
            if (isAudible() && atChange > 0.0 && !seekPending()) {
                double q = singleBufferCapacity() * 0.125;
                mCurrentFileProcessPosition.store(q < atChange ? atChange - q : 0.0);
            }
            // Nothing of the new run is stretched yet: what the old stream had completed says
            // nothing about it (the missing-audio check reads this as the new stream's front).
            mCompletedFileProcessPosition.store(mCurrentFileProcessPosition.load());
        }
    } else if (origNow) {
        stretch = false;
    }
    if (stretch && _pForwardSoundTouch) {
        ProcessingBufferManager* current = stretched_[currentStretched_].get();
        if (seekPending() && !swap) current->resetLastFilledBuffer();
        double processPos = mCurrentFileProcessPosition.load();
        if (haveRef) {
            // Processing catches up with the reference, an eighth of a buffer ahead of it as a
            // seek starts, so that the frames at the reference are ready when playback gets there.
            double p = timeReferencePositionAtHostTime(ref, now, length) - 0.125 * singleBufferCapacity();
            if (p > processPos) processPos = std::min(1.0, p);
        }
        if (processorFedTo_ >= 0.0 && processPos != processorFedTo_) {
            // Processing moved (a catch-up, a read for missing audio): a new run.
            resetSoundTouch();
            current->resetLastFilledBuffer();
        }
        double target = looping ? loopNow.endPos + count * singleBufferCapacity()
                                : processPos + count * singleBufferCapacity();
        double reached = mCompletedFileProcessPosition.load();
        current->processBuffersFromPosition(processPos, target, *mRawAudioBufferManager, *_pForwardSoundTouch,
                                            reached, false);
        processorFedTo_ = processPos;
        mCurrentFileProcessPosition.store(processPos);
        mCompletedFileProcessPosition.store(reached);
        if (processPos < mCurrentFileReadPosition.load()) mCurrentFileReadPosition.store(processPos);
    } else if (origNow && !swap && !waits && mBufferManagerForPacketFetching.load() != mRawAudioBufferManager.get()) {
        // Back at normal tempo and pitch: switch playback to the raw set in this same pass.
        toRaw = true;
        stream_.tempo = 100.0f;
        stream_.pitch = 0.0f;
    }

    if (seekPending()) completePendingSeek(haveRef, ref);
    if (swap || toRaw) changeStream(origNow);
}

void Channel::swapStretchedSets() {
    int next = 1 - currentStretched_;
    ProcessingBufferManager* fresh = stretched_[next].get();
    {
        // The set about to be reset may still be the one a running crossfade fades out of; the
        // fade ends there rather than reading a set that is being emptied.
        std::lock_guard<std::mutex> s(_scratchLock);
        if (mPreviousBufferManagerForPacketFetching.load() == fresh) {
            mPreviousBufferManagerForPacketFetching.store(nullptr);
            mInXFade.store(false);
        }
        if (mBufferManagerForPacketFetching.load() == fresh) mBufferManagerForPacketFetching.store(mRawAudioBufferManager.get());
        fresh->reset();
        fresh->setProcessedAudioSpeedFactor(double(stream_.tempo) / 100.0);
        fresh->setTimeStretching(!timeStretchWasDisabled_.load());
    }
    currentStretched_ = next;
    mCompletedFileProcessPosition.store(mCurrentFileProcessPosition.load());
}

void Channel::completePendingSeek(bool haveRef, const ChannelAudioTimeReference& ref) {
    double target = mTargetPacketFetchPosition.load();
    if (haveRef) {
        double p = timeReferencePositionAtHostTime(ref, outputHostTime(), mt_totalDuration());
        if (p > target) target = std::min(1.0, p);
    }
    {
        std::lock_guard<std::mutex> s(_scratchLock);
        mCurrentPacketFetchPosition.store(target);
    }
    ChannelAudioTimeReference t = mTargetTimeReference.load();
    if (t.isSet()) {
        mTimeReference.store(t);
        mTargetTimeReference.store({});
    }
    mTargetPacketFetchPosition.store(kNoPosition);
    syncStartPending_.store(true, std::memory_order_release);
    endReported_.store(false);
    resetPlaybackDisplayPosition();
    // The deck may be let go while this pass runs (the application stopping: its destructor
    // waits for this thread): the pass holds no owner of its own, which could be the last one and
    // end the deck on this very thread, and asks for none it may no longer have. Whoever is told
    // takes the deck from a weak reference.
    const std::weak_ptr<platform::Object> weak = weak_from_this();
    platform::performOnMainThread([weak] {
        if (platform::ObjectPtr c = weak.lock()) platform::NotificationCenter::defaultCenter().post("positionChanged", c);
    }, false);
    resetHeadphoneCueingPosition();
    // A start that waited for this seek (a track given to a playing deck) is made now.
    const bool start = playWhenSeekDone_.exchange(false, std::memory_order_acq_rel);
    auto ready = [weak, start] {
        auto c = std::static_pointer_cast<Channel>(weak.lock());
        if (!c) return;
        if (start) c->play(true);
        c->fireTrackPositionReady();
    };
    if (mixer_) mixer_->performOnMixerThread(ready);
}

void Channel::changeStream(bool orig) {
    BufferManager* next = orig ? static_cast<BufferManager*>(mRawAudioBufferManager.get())
                               : static_cast<BufferManager*>(stretched_[currentStretched_].get());
    {
        std::lock_guard<std::mutex> s(_scratchLock);
        BufferManager* prev = mBufferManagerForPacketFetching.load();
        mBufferManagerForPacketFetching.store(next);
        if (prev != next) {
            mPreviousBufferManagerForPacketFetching.store(prev);
            prev->resetLastReadBuffer();
            // The stream faded out goes on from where the last cycle left it, even when a seek
            // completed in this same pass (Sync changes the tempo and moves the deck at once):
            // the render thread then moves it to the new place with a jump fade of its own.
            const double at = mCurrentPacketFetchPosition.load();
            const double lastEnd = lastEndPos_.load(std::memory_order_relaxed);
            const bool goesOn = lastEnd >= 0.0 && lastEndSet_ == prev && lastEndLoad_ == loadCount();
            xfadeOldStreamPosition_ = goesOn ? lastEnd : at;
            xfadeOldLast_[0] = goesOn ? lastOut_[0] : 0;
            xfadeOldLast_[1] = goesOn ? lastOut_[1] : 0;
            xfadeOldTail_.done = kJumpFadeFrames;
            xfadeOldRunOut_ = false;
            xfadeOldFadeDone_ = 0;
            xfadeStarting_ = true;
            mXFadeBuffer.restart();
            mInXFade.store(true);
        }
    }
    notifyMixer(4);
    if (timeStretchDisabled()) pitch_.store(float(12.0 * std::log2(tempoScale())));
    notifyMixer(5);
    resetHeadphoneCueingPosition();
}

// --- Processors ---------------------------------------------------------------------------------------

void Channel::initSoundTouch() {
    auto make = [this]() -> std::unique_ptr<SoundTouchBase> {
        if (options_.processorFactory) return options_.processorFactory();
        auto p = std::make_unique<SoundTouchProcessor>();
        p->setChannels(2);
        p->setSampleRate(44100);
        return p;
    };
    for (auto* slot : {&_pForwardSoundTouch, &_pReverseSoundTouch}) {
        *slot = make();
        (*slot)->setSetting(SoundTouchBase::kSettingUseQuickSeek, 1);
        (*slot)->setSetting(SoundTouchBase::kSettingUseAntiAliasFilter, 0);
    }
}

void Channel::destroySoundTouch() {
    std::lock_guard<std::recursive_mutex> l(lock_);
    _pForwardSoundTouch.reset();
    _pReverseSoundTouch.reset();
}

void Channel::resetSoundTouch() {
    std::lock_guard<std::recursive_mutex> l(lock_);
    // At the settings of the run being made (a seek while a stream change waits stretches the
    // run heard, at its own tempo).
    const bool disabled = stream_.stretchDisabled;
    const bool wasDisabled = timeStretchWasDisabled_.load();
    const float scale = float(double(stream_.tempo) / 100.0);
    for (SoundTouchBase* p : {_pForwardSoundTouch.get(), _pReverseSoundTouch.get()}) {
        if (!p) continue;
        if (!disabled) {
            p->setTempo(scale);
            p->setPitchSemiTones(stream_.pitch);
            if (wasDisabled) p->setRate(1.0f);
        } else {
            p->setRate(scale);
            if (!wasDisabled) {
                p->setTempo(1.0f);
                p->setPitchSemiTones(0.0f);
            }
        }
        p->clear();
    }
    processorFedTo_ = -1.0;
    if (wasDisabled != disabled) {
        // During construction there is no shared owner yet and nobody to tell.
        if (auto me = weak_from_this().lock(); me && mixer_)
            mixer_->sendNotificationOnMixerThread({"timeStretchModeChanged", me, std::nullopt});
        timeStretchWasDisabled_.store(disabled);
    }
}

// --- Seeks ------------------------------------------------------------------------------------------------

void Channel::setPlaybackPositionPercent(double position, bool readFile, bool resetSyncReference) {
    if (std::isnan(position)) return;
    position = std::clamp(position, 0.0, 1.0);
    if (resetSyncReference) resetTrackSyncAndLoopSync(true);
    std::lock_guard<std::recursive_mutex> l(lock_);
    mTargetPacketFetchPosition.store(position);
    endReported_.store(false);
    endedWhilePlaying_.store(false);
    setReadProcessingPosition(position, readFile);
}

void Channel::setReadProcessingPosition(double position, bool readFile) {
    std::lock_guard<std::recursive_mutex> l(lock_);
    double q = singleBufferCapacity() * 0.125;
    double start = q < position ? position - q : 0.0;
    mCurrentFileReadPosition.store(start);
    mCurrentFileProcessPosition.store(start);
    resetSoundTouch();
    if (readFile) signalFileRead(true);
}

void Channel::changePlaybackPositionBySeconds(double seconds) {
    if (!isAudioFileValid()) return;
    double length = mt_totalDuration();
    if (!(length > 0.0)) return;
    double t = currTime() + seconds;
    if (t < 0.0)
        t = length + t;
    else if (t >= length)
        t = t - length;
    setPlaybackPositionPercent(t / length, true, true);
}

void Channel::setPlaybackPositionOnBeat(double position) {
    MediaItemPtr item = mediaItem();
    BeatsPtr beats = item ? item->getBeats() : nullptr;
    BeatPtr bar = beats ? beats->getBarAtPosition(position) : nullptr;
    if (bar && std::fabs(position * mt_totalDuration() - bar->startTime() / tempoScale()) <= 3.0)
        setPlaybackPositionPercent(bar->startPosition());
    else
        setPlaybackPositionPercent(position);
}

void Channel::findMissingPacketsForFetchPosition() {
    {
        std::lock_guard<std::recursive_mutex> l(lock_);
        if (seekPending()) return;  // the seek's own pass reads what is needed
        double q = singleBufferCapacity() * 0.125;
        double fetch = mCurrentPacketFetchPosition.load();
        double start = fetch > q ? fetch - q : 0.0;
        mCurrentFileReadPosition.store(start);
        mCurrentFileProcessPosition.store(start);
    }
    signalFileRead(true);
}
