// Channel: construction, threads, play state, delegates and the texts the screens read.
#include "AudioUtils/Channel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "AudioUtils/MixerChannelContainer.h"
#include "AudioUtils/ProcessingBufferManager.h"
#include "AudioUtils/ReadingBufferManager.h"
#include "AudioUtils/SoundTouchBase.h"
#include "Library/MediaItem.h"
#include "Support/StringAdditions.h"
#include "Support/Utils.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"

namespace {

std::atomic<bool> gTimeStretchDisabled{true};

}  // namespace

ChannelPtr Channel::initWithChannelNumber(int number, MixerChannelContainer* mixer, bool shouldMeter,
                                          Options options) {
    // A pass of the read thread may hold an owner of the deck for a moment (a notification it
    // posts names the deck). Where that owner is the last one (the application stopping), the
    // deck cannot end on that thread: its destructor waits for the thread to finish. It ends on
    // a thread of its own instead, which waits for the pass.
    return ChannelPtr(new Channel(number, mixer, shouldMeter, std::move(options)), [](Channel* c) {
        if (c->onReadThread()) {
            std::thread([c] {
                platform::setCurrentThreadName("deck end");
                delete c;
            }).detach();
        } else {
            delete c;
        }
    });
}

Channel::Channel(int number, MixerChannelContainer* mixer, bool shouldMeter, Options options)
    : number_(number),
      title_(number == 0 ? "Deck A" : "Deck B"),
      mixer_(mixer),
      mMeterLoudness(shouldMeter),
      options_(std::move(options)),
      mXFadeBuffer(2),
      _mScratchBuffer(6 * 4096) {
    const bool samplePlayer = number == 2;
    timeStretchWasDisabled_.store(gTimeStretchDisabled.load());
    double seconds = options_.bufferSeconds > 0 ? options_.bufferSeconds : (samplePlayer ? 15.0 : 45.0);
    mRawAudioBufferManager = ReadingBufferManager::initWithTotalDuration(seconds, this, this, "Raw audio");
    if (!samplePlayer) {
        stretched_[0] = ProcessingBufferManager::initWithTotalDuration(seconds, this, this, "stretched audio 1");
        stretched_[1] = ProcessingBufferManager::initWithTotalDuration(seconds, this, this, "stretched audio 2");
        mXFadeBuffer.setupCurve(kCrossFadeFrames, CrossFadeBuffer::kSine);
        initSoundTouch();
        eq_.initEQ();
    }
    mBufferManagerForPacketFetching.store(mRawAudioBufferManager.get());

    scratch_.setHooks({[this] { resetTrackSyncAndLoopSync(true); }, [this] { resetHeadphoneCueingPosition(); },
                       [this] { return playing(); }});
    meter_.setHooks({[this] { return isAudible() && scratch_.speed() != 0.0; },
                     [this] { return lastPacketFetchHostTime(); }});

    tempo_.store(100.0f);
    pitch_.store(0.0f);
    unloadMediaItem();
    volume_.store(1.0f);

    platform::NotificationCenter::defaultCenter().addObserver(
        this, "channelClassTimeStretchModeChanged", classObject().get(),
        [this](const platform::Notification&) { channelTimeStretchModeChanged(); });

    if (options_.startThreads) {
        readThread_ = std::thread([this] { fileReadThreadProc(); });
        // The read thread marks itself running before it waits, so a read request made right
        // after construction is not run on the caller's thread by mistake.
        while (!_mConditionWaitThreadActive.load()) std::this_thread::yield();
        if (mMeterLoudness) meter_.startThread(samplePlayer ? "meter samples" : (number == 0 ? "meter A" : "meter B"));
    }
}

Channel::~Channel() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    stopReadThread();
    meter_.stopThread();
    scratch_.cancelRamp();
}

void Channel::stopReadThread() {
    if (!readThread_.joinable() || onReadThread()) return;
    stopping_.store(true);
    {
        std::lock_guard<std::mutex> l(_readFileConditionMutex);
        _readFromFileFlag.store(true);
    }
    _readFileCondition.notify_all();
    readThread_.join();
}

void Channel::fileReadThreadProc() {
    platform::setCurrentThreadName(number_ == 2 ? "read samples" : (number_ == 0 ? "read A" : "read B"));
    _mConditionWaitThreadActive.store(true);
    for (;;) {
        {
            std::unique_lock<std::mutex> l(_readFileConditionMutex);
            _readFileCondition.wait(l, [this] { return _readFromFileFlag.load(); });
            _readFromFileFlag.store(false);
        }
        // The pass runs without the condition's lock, so a request made meanwhile sets the flag
        // again and is served by the next round instead of being lost.
        if (stopping_.load()) break;
        try {
            readFromFileIfNecessaryOrForced(_forceRead.exchange(false));
        } catch (const std::exception& e) {
            QV_ERROR("%s read thread: %s", title_.c_str(), e.what());
        } catch (...) {
            QV_ERROR("%s read thread: unknown exception", title_.c_str());
        }
    }
    _mConditionWaitThreadActive.store(false);
}

// --- Class-wide state ------------------------------------------------------------------------------

void Channel::setScratchSpringBackUnitPeriod(double seconds) { DeckScratching::setScratchSpringBackUnitPeriod(seconds); }

uint32_t Channel::writeSilenceToBuffer(short* frames, uint32_t n) {
    std::memset(frames, 0, size_t(n) * 2 * sizeof(short));
    return n;
}

const platform::ObjectPtr& Channel::classObject() {
    static const platform::ObjectPtr* object = new platform::ObjectPtr(std::make_shared<platform::Object>());
    return *object;
}

void Channel::setTimeStretchDisabled(bool disabled) {
    bool old = gTimeStretchDisabled.exchange(disabled);
    if (old != disabled) platform::NotificationCenter::defaultCenter().post("channelClassTimeStretchModeChanged", classObject());
}

bool Channel::timeStretchDisabled() { return gTimeStretchDisabled.load(); }

// --- Play state ---------------------------------------------------------------------------------------

void Channel::setPlaying(bool p) {
    if (p && !playing() && scratch_.scratching() && scratch_.speed() == 0.0) scratch_.stopScratching();
    if (!p) resetTrackSyncAndLoopSync(true);
    playWhenSeekDone_.store(false, std::memory_order_release);
    if (p) {
        stopWhenFaded_.store(false, std::memory_order_release);
        stopFadeLeft_.store(-1, std::memory_order_release);
        endReported_.store(false);
        startedReported_.store(false);
        endedWhilePlaying_.store(false);
        if (!playing()) {
            syncStartPending_.store(true, std::memory_order_release);
            startFadePending_.store(true, std::memory_order_release);
        }
    }
    playing_.store(p, std::memory_order_release);
    if (scratch_.scratching()) {
        std::weak_ptr<Channel> weak = std::static_pointer_cast<Channel>(shared_from_this());
        auto spring = [weak] {
            if (auto c = weak.lock()) c->springScratchToNormal();
        };
        if (mixer_) mixer_->performOnMixerThread(spring);
    }
}

void Channel::play(bool p) {
    setPlaying(p);
    if (mixer_)
        mixer_->sendNotificationOnMixerThread({"trackPlaybackStateChanged", self(), std::nullopt});
    else
        platform::NotificationCenter::defaultCenter().post("trackPlaybackStateChanged", self());
}

bool Channel::isAudible() const {
    return playing() || (scratch_.scratching() && scratch_.speed() != 0.0);
}

void Channel::interruptAudio() {
    // The state at the start of an interruption is what comes back at its end, exactly; a second
    // interruption that begins before the first ended keeps the first one's state.
    bool expected = false;
    if (interrupted_.compare_exchange_strong(expected, true)) _preInterruptionPlayState.store(playing());
    play(false);
}

void Channel::resumeAudioAfterInterruption() {
    interrupted_.store(false);
    bool saved = _preInterruptionPlayState.load();
    if (saved != playing()) play(saved);
}

void Channel::setVolume(float v) {
    volume_.store(v, std::memory_order_relaxed);
    Utils::sendNotification("volumeChanged", self());
}

// --- Delegates and events -------------------------------------------------------------------------

void Channel::addDelegate(const ChannelEventsDelegatePtr& d) {
    std::lock_guard<std::recursive_mutex> l(lock_);
    for (auto& x : delegates_)
        if (x == d) return;
    delegates_.push_back(d);
}

void Channel::removeDelegate(const ChannelEventsDelegatePtr& d) {
    std::lock_guard<std::recursive_mutex> l(lock_);
    for (auto it = delegates_.begin(); it != delegates_.end(); ++it)
        if (*it == d) {
            delegates_.erase(it);
            return;
        }
}

std::vector<ChannelEventsDelegatePtr> Channel::delegates() const {
    std::lock_guard<std::recursive_mutex> l(lock_);
    return delegates_;
}

// Delegates are called on a copy taken under the channel lock and outside it, so a delegate may
// load, seek or remove itself without deadlocking against the read thread.
void Channel::fireTrackPositionReady() {
    auto list = delegates();
    MediaItemPtr item = mediaItem();
    double p = getPlaybackPositionPercent();
    for (auto& d : list) d->channelTrackReadyAtPosition(this, item, p);
}

void Channel::fireTrackPlaybackStarted(const MediaItemPtr& item) {
    for (auto& d : delegates()) d->channelPlaybackStartedOnTrack(this, item);
}

void Channel::fireTrackPlaybackEnded(const MediaItemPtr& item) {
    for (auto& d : delegates()) d->channelPlaybackEndedOnTrack(this, item);
}

void Channel::onPlaybackEnded() {
    if (playing()) {
        endedOnLoad_.store(loadCount(), std::memory_order_release);
        endedWhilePlaying_.store(true, std::memory_order_release);
    }
    resetTrackSyncAndLoopSync(true);
    mTargetTimeReference.store({});
    if (mixer_)
        mixer_->playPause(number_, false);
    else
        play(false);
    if (mixer_ && mixer_->autoMixOn()) return;
    if (mTargetPacketFetchPosition.load() != 0.0) setPlaybackPositionPercent(0.0);
}

// --- Texts --------------------------------------------------------------------------------------------

std::string Channel::getName() const {
    switch (number_) {
    case 0: return "Channel 1";
    case 1: return "Channel 2";
    case 2: return "Channel 3";
    case 100: return "Mixer";
    case 101: return "Main Menu";
    default: return "Unknown";
    }
}

std::string Channel::trackDisplay() const {
    MediaItemPtr item = mediaItem();
    if (!item) return MediaItem::emptyItemTitle;
    return item->title() + " - " + item->artist();
}

double Channel::timeLeftInterval() {
    double len = mt_totalDuration();
    if (len == 0.0) return 0.0;
    // A synced deck's clock may run a little past the end before the deck stops.
    return std::max(0.0, len - currTime());
}

// Both through the one clock text of the application: a time past the end (a synced deck that
// ran over its length by a fraction of a second) reads 00:00 left, never a negative zero.
std::string Channel::currentTimeWithPrecision(int precision) {
    return NSStringAdditions::stringForTime(currTime(), precision);
}

std::string Channel::timeLeftWithPrecision(int precision) {
    return "-" + NSStringAdditions::stringForTime(timeLeftInterval(), precision);
}
